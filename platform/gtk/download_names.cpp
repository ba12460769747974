#include "download_names.hpp"

#include <algorithm>

#include "platform/text.hpp"

namespace platform::gtk {
namespace {

constexpr std::string_view kNoName = "download";

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest prefix of valid UTF-8 text that holds at most limit bytes.
std::string_view cut_to(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && is_continuation_byte(text[end])) --end;
    return text.substr(0, end);
}

// Where the extension begins: at the last ".", unless that is the first byte
// (".bashrc" is a name, not an extension); the end when there is none.
std::size_t extension_start(std::string_view name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// The stem shortened so that stem, marker (" (n)" or nothing) and extension fit
// the limit. An extension that leaves no room for a character of the stem is
// shortened with it instead, and the marker kept whole.
std::string fit(std::string_view stem, std::string_view marker, std::string_view extension, std::size_t limit) {
    std::string out;
    if (stem.size() + marker.size() + extension.size() <= limit) {
        out.append(stem).append(marker).append(extension);
    } else if (marker.size() + extension.size() + 4 <= limit) {  // 4: the longest UTF-8 character
        out.append(cut_to(stem, limit - marker.size() - extension.size())).append(marker).append(extension);
    } else {
        std::string whole = std::string(stem) + std::string(extension);
        out.append(cut_to(whole, limit - marker.size())).append(marker);
    }
    return out;
}

}  // namespace

std::string download_file_name(std::string_view suggested_name, std::size_t name_limit) {
    name_limit = std::max(name_limit, kShortestNameLimit);
    if (std::size_t slash = suggested_name.rfind('/'); slash != std::string_view::npos)
        suggested_name.remove_prefix(slash + 1);
    std::string name = lossy_utf8(suggested_name);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    if (name.empty() || name == "." || name == "..") name = kNoName;
    std::string_view whole = name;
    std::size_t dot = extension_start(whole);
    return fit(whole.substr(0, dot), "", whole.substr(dot), name_limit);
}

std::string numbered_file_name(std::string_view file_name, unsigned n, std::size_t name_limit) {
    name_limit = std::max(name_limit, kShortestNameLimit);
    std::string base = download_file_name(file_name, name_limit);
    std::string_view whole = base;
    std::size_t dot = extension_start(whole);
    std::string marker = " (" + std::to_string(n) + ")";
    return fit(whole.substr(0, dot), marker, whole.substr(dot), name_limit);
}

}  // namespace platform::gtk
