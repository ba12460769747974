// Which package installed the running program, as the system's package manager
// records it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::detail {

// "deb" when dpkg lists the executable (a resolved path) among the files of the
// package (<dpkg_info_dir>/<package>.list, one path a line); none when it does not,
// when the package is not installed, or when the name is not a Debian package name.
std::optional<std::string> dpkg_bundle_type(const std::filesystem::path& dpkg_info_dir, std::string_view package,
                                            const std::filesystem::path& executable);

}  // namespace platform::detail
