#include "platform_core/installed_package.hpp"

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

std::optional<std::string> packaged_bundle_type(const std::filesystem::path& bin_dir, std::string_view package,
                                                const std::filesystem::path& executable) {
    if (!is_debian_package_name(package) || executable.empty()) return std::nullopt;
    std::error_code error;
    std::filesystem::path installed = std::filesystem::canonical(bin_dir / package, error);
    if (error || installed != executable) return std::nullopt;
    return "deb";
}

}  // namespace platform::detail
