// Whether the running program is the one its Debian package installed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::detail {

// "deb" when the running executable (a resolved path) is the program that the
// package installs, <bin_dir>/<package>: the package puts its program there and
// nothing else of ours does. Both are compared resolved, so that a program
// started through another path to the same file (/bin and /usr/bin merged)
// still counts. None when the executable is another file (a build folder, a
// prefix of the user's own), when no such program is installed, or when the
// name is not a Debian package name. dpkg's own records are not read: they are
// its private database.
std::optional<std::string> packaged_bundle_type(const std::filesystem::path& bin_dir, std::string_view package,
                                                const std::filesystem::path& executable);

}  // namespace platform::detail
