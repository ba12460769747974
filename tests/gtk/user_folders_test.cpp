// The user's cache and data folders: a variable with a relative path counts as
// unset, and so does a relative HOME.
#include "user_folders.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform::gtk {
namespace {

namespace fs = std::filesystem;

TEST(UserFolders, FollowTheXdgRules) {
    // Without an absolute HOME, the home folder of the user's account.
    passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    const fs::path account_home = account->pw_dir;
    struct Case {
        const char* variable;  // XDG_CACHE_HOME, or XDG_DATA_HOME
        const char* home;
        fs::path cache;
        fs::path data;
    };
    const std::vector<Case> cases = {
        {"/var/ada", "/home/ada", "/var/ada", "/var/ada"},
        {"relative/folder", "/home/ada", "/home/ada/.cache", "/home/ada/.local/share"},
        {"./folder", "/home/ada", "/home/ada/.cache", "/home/ada/.local/share"},
        {"~/folder", "/home/ada", "/home/ada/.cache", "/home/ada/.local/share"},
        {"", "/home/ada", "/home/ada/.cache", "/home/ada/.local/share"},
        {nullptr, "/home/ada", "/home/ada/.cache", "/home/ada/.local/share"},
        {nullptr, "relative-home", account_home / ".cache", account_home / ".local/share"},
        {"relative/folder", "", account_home / ".cache", account_home / ".local/share"},
        {nullptr, nullptr, account_home / ".cache", account_home / ".local/share"},
    };
    for (const auto& c : cases) {
        std::string label = std::string(c.variable ? c.variable : "(unset)") + ", " + (c.home ? c.home : "(unset)");
        EXPECT_EQ(user_cache_folder(c.variable, c.home), c.cache) << label;
        EXPECT_EQ(user_data_folder(c.variable, c.home), c.data) << label;
    }
}

}  // namespace
}  // namespace platform::gtk
