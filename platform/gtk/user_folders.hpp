// The user's base folders by the XDG rules, as the program uses them for its own
// files: a variable that holds a relative path is ignored, as if unset, so that
// where the program keeps its files never depends on the folder it was started in.
#pragma once

#include <filesystem>

namespace platform::gtk {

// The home folder: $HOME when it is an absolute path, else the home folder of the
// user's account; "" when neither is one.
std::filesystem::path home_folder(const char* home);

// $XDG_CACHE_HOME when it is an absolute path, else .cache in the home folder.
std::filesystem::path user_cache_folder(const char* xdg_cache_home, const char* home);
// $XDG_DATA_HOME when it is an absolute path, else .local/share in the home folder.
std::filesystem::path user_data_folder(const char* xdg_data_home, const char* home);

// The same, read from this process's environment.
std::filesystem::path user_cache_folder();
std::filesystem::path user_data_folder();

}  // namespace platform::gtk
