#include "platform_core/installed_package.hpp"

#include <fstream>
#include <system_error>

namespace platform::detail {
namespace {

// Lower-case letters, digits, "+", "-" and "."; two characters at least, the
// first a letter or digit (Debian policy). It also keeps the name inside the folder.
bool is_debian_package_name(std::string_view name) {
    if (name.size() < 2) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!alnum(name[0])) return false;
    for (char c : name)
        if (!alnum(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

}  // namespace

std::optional<std::string> dpkg_bundle_type(const std::filesystem::path& dpkg_info_dir, std::string_view package,
                                            const std::filesystem::path& executable) {
    if (!is_debian_package_name(package) || executable.empty()) return std::nullopt;
    std::ifstream list(dpkg_info_dir / (std::string(package) + ".list"));
    if (!list) return std::nullopt;
    for (std::string line; std::getline(list, line);) {
        if (line.empty()) continue;
        if (line == executable.native()) return "deb";
        // The list names files as the package shipped them; the program may run
        // through another path to the same file (/bin and /usr/bin merged).
        std::error_code error;
        std::filesystem::path resolved = std::filesystem::canonical(line, error);
        if (!error && resolved == executable) return "deb";
    }
    return std::nullopt;
}

}  // namespace platform::detail
