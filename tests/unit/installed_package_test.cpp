// Whether the running program came from its Debian package.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform_core/installed_package.hpp"

namespace {

namespace fs = std::filesystem;

TEST(InstalledPackage, DebOnlyWhenTheRunningExecutableIsThePackagedProgram) {
    const fs::path dir = fs::temp_directory_path() / ("installed-package-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // A system of its own: usr/bin with the program, bin a link to it (merged
    // /usr), and copies of the program elsewhere.
    const fs::path bin = dir / "usr" / "bin";
    fs::create_directories(bin);
    fs::create_directories(dir / "build");
    fs::create_directories(dir / "home" / "bin");
    const fs::path program = bin / "quellmarch-desktop";
    const fs::path built = dir / "build" / "quellmarch-desktop";
    const fs::path own_prefix = dir / "home" / "bin" / "quellmarch-desktop";
    // Programs in the folder whose names no package could have.
    const fs::path capitals = bin / "Quellmarch";
    const fs::path short_name = bin / "q";
    for (const auto& file : {program, built, own_prefix, capitals, short_name}) std::ofstream(file) << "program";
    fs::create_directory_symlink(bin, dir / "bin");

    struct Case {
        fs::path bin_dir;
        std::string package;
        fs::path executable;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {bin, "quellmarch-desktop", program, "deb"},
        {dir / "bin", "quellmarch-desktop", program, "deb"},  // the packaged folder through a link
        // The same program elsewhere: a build folder, a prefix of the user's own.
        {bin, "quellmarch-desktop", built, std::nullopt},
        {bin, "quellmarch-desktop", own_prefix, std::nullopt},
        {bin, "not-installed", program, std::nullopt},
        {bin, "quellmarch-desktop", {}, std::nullopt},
        {dir / "missing", "quellmarch-desktop", program, std::nullopt},
        // Not package names: the name would leave the folder, or could not be a package's.
        {dir / "build", "../usr/bin/quellmarch-desktop", program, std::nullopt},
        {bin, "Quellmarch", capitals, std::nullopt},
        {bin, "q", short_name, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::detail::packaged_bundle_type(c.bin_dir, c.package, c.executable), c.expected)
            << c.bin_dir << " " << c.package << " " << c.executable;
    fs::remove_all(dir);
}

}  // namespace
