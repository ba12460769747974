/*
 * Finds the user's home, cache and data folders: an XDG variable counts only when it holds an
 * absolute path, else the folder falls under the home folder, taken from $HOME or the account
 * entry. The no-argument forms read the environment.
 */
#include "user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform::gtk {
namespace {

// A null pointer, meaning an unset variable, counts as not absolute.
bool is_absolute(const char* path) { return path && path[0] == '/'; }

std::filesystem::path base_folder(const char* variable, const char* home, const char* under_home) {
    if (is_absolute(variable)) return variable;
    std::filesystem::path folder = home_folder(home);
    // No home gives "" rather than a relative path such as ".cache".
    return folder.empty() ? folder : folder / under_home;
}

}  // namespace

std::filesystem::path home_folder(const char* home) {
    if (is_absolute(home)) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it knows no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        is_absolute(found->pw_dir))
        return found->pw_dir;
    return {};
}

std::filesystem::path user_cache_folder(const char* xdg_cache_home, const char* home) {
    return base_folder(xdg_cache_home, home, ".cache");
}

std::filesystem::path user_data_folder(const char* xdg_data_home, const char* home) {
    return base_folder(xdg_data_home, home, ".local/share");
}

std::filesystem::path user_cache_folder() {
    return user_cache_folder(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
}

std::filesystem::path user_data_folder() {
    return user_data_folder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

}  // namespace platform::gtk
