// The file name that a download is saved under, made from the name that the web
// engine suggests for it. Pure text work, so that it can be tested (and fed
// arbitrary input) without a display or a file system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::gtk {

// The web engine writes a download under its destination's name followed by this
// suffix until the download is complete, then renames it: the temporary name must
// fit the file system as well.
inline constexpr std::string_view kEngineTemporarySuffix = ".wkdownload";

// The smallest limit that the name functions work to; a smaller one is raised to it.
inline constexpr std::size_t kShortestNameLimit = 32;

// The file name for a suggested name, at most name_limit bytes long (raised to
// kShortestNameLimit), valid UTF-8, without "/" and without control characters,
// and never "", "." or "..":
// - only what follows the last "/" counts;
// - each sequence that is not UTF-8 becomes U+FFFD, each control character
//   (U+0000 to U+001F and U+007F: NUL, line breaks, tabs, …) becomes "_";
// - a name that is then empty, "." or ".." becomes "download";
// - a longer name is shortened at its end, between two characters, keeping its
//   extension (the last "." and what follows, unless the name begins with it)
//   when that leaves room for a character of the rest.
std::string download_file_name(std::string_view suggested_name, std::size_t name_limit);

// The n-th alternative to a file name that is taken: "stem (n).ext" (the
// extension as above), with the stem shortened so that it fits name_limit.
std::string numbered_file_name(std::string_view file_name, unsigned n, std::size_t name_limit);

}  // namespace platform::gtk
