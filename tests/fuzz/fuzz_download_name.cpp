// The name that a web server or a page's "download" attribute suggests for a
// download, made into the file name it is saved under, and the numbered
// alternatives to it when that name is taken. Whatever is suggested, the name is
// one that the folder can hold: not empty, not "." or "..", UTF-8, without "/"
// and control characters, at most the limit long (raised to the shortest one).
// It is the suggestion's last part, cleaned, and shortened no more than needed
// (keeping the extension when there is room for it); a name made of it is its own
// name again; the numbered one holds " (n)" before the extension.
// Input: fields cut at 0x1F: the limit (its first byte, 0 to 255); the number n
// (its decimal digits; 1 without any); the suggested name, all the rest (0x1F in
// it too).
#include <algorithm>
#include <string>

#include "download_names.hpp"
#include "fuzz_support.hpp"
#include "platform/text.hpp"

namespace {

using platform::gtk::kShortestNameLimit;

// The suggestion as a name before any shortening: its last part, each sequence
// that is not UTF-8 as U+FFFD, each control character as "_", nothing or a place
// as "download".
std::string cleaned(std::string_view suggested) {
    if (auto slash = suggested.rfind('/'); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    std::string name = platform::lossy_utf8(suggested);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '_');
    if (name.empty() || name == "." || name == "..") return "download";
    return name;
}

// The extension: from the last "." on, unless the name begins with it.
std::string_view extension_of(std::string_view name) {
    auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

void check_is_a_file_name(const std::string& name, std::size_t limit) {
    fuzz::check(!name.empty() && name != "." && name != "..", "a name that is not empty, \".\" or \"..\": " + name);
    fuzz::check(platform::is_valid_utf8(name), "a name in UTF-8: " + fuzz::printable(name));
    fuzz::check(name.size() <= limit, "a name within the limit: " + fuzz::printable(name));
    const bool clean = std::none_of(name.begin(), name.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return c == '/' || byte < 0x20 || byte == 0x7F;
    });
    fuzz::check(clean, "no \"/\" and no control character in a name: " + fuzz::printable(name));
    // A name is its own file name: nothing in it is cleaned or shortened again.
    fuzz::check(platform::gtk::download_file_name(name, limit) == name,
                "a file name is its own file name: " + fuzz::printable(name));
}

// `shorter` is `whole` shortened at its end between two characters, no more than
// needed to fit `room` bytes.
bool is_cut_of(std::string_view shorter, std::string_view whole, std::size_t room) {
    if (whole.size() <= room) return shorter == whole;
    // The longest UTF-8 character is 4 bytes: a longer cut leaves out a character that fits.
    return whole.starts_with(shorter) && shorter.size() <= room && shorter.size() + 4 > room;
}

unsigned number_from(std::string_view digits) {
    unsigned n = 0;
    bool any = false;
    for (char c : digits) {
        if (c < '0' || c > '9') break;
        any = true;
        n = n * 10 + static_cast<unsigned>(c - '0');  // wraps around: any unsigned number will do
    }
    return any ? n : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Fields fields(data, size);
    const std::size_t asked_limit = fields.choice(0);
    const unsigned n = number_from(fields[1]);
    const std::string_view input(reinterpret_cast<const char*>(data), data ? size : 0);
    const std::string_view suggested =
        fields.has(2) ? input.substr(fields[0].size() + fields[1].size() + 2) : std::string_view();
    const std::size_t limit = std::max(asked_limit, kShortestNameLimit);

    const std::string name = platform::gtk::download_file_name(suggested, asked_limit);
    fuzz::check(name == platform::gtk::download_file_name(suggested, asked_limit), "the same name each time");
    check_is_a_file_name(name, limit);

    // Shortened at the end of the stem, keeping the extension where there is room
    // for it and a character of the stem, or else at the end of the whole name.
    const std::string whole = cleaned(suggested);
    const std::string_view extension = extension_of(whole);
    if (extension.size() + 4 <= limit) {
        const std::string_view stem = std::string_view(whole).substr(0, whole.size() - extension.size());
        fuzz::check(name.ends_with(extension) &&
                        is_cut_of(std::string_view(name).substr(0, name.size() - extension.size()), stem,
                                  limit - extension.size()),
                    "the stem shortened, the extension kept: " + fuzz::printable(name));
    } else {
        fuzz::check(is_cut_of(name, whole, limit), "the whole name shortened: " + fuzz::printable(name));
    }

    const std::string numbered = platform::gtk::numbered_file_name(suggested, n, asked_limit);
    fuzz::check(numbered == platform::gtk::numbered_file_name(suggested, n, asked_limit),
                "the same numbered name each time");
    check_is_a_file_name(numbered, limit);
    // Each number gives another alternative (a cut name may end in " (n)" itself,
    // so one of them may be the name again; the next one is not).
    fuzz::check(numbered != platform::gtk::numbered_file_name(suggested, n + 1, asked_limit),
                "another number, another name: " + fuzz::printable(numbered));
    // " (n)" before the name's extension when all fits or when there is room for
    // them and a character of the stem, else at the end of the shortened name.
    const std::string marker = " (" + std::to_string(n) + ")";
    const std::string_view name_extension = extension_of(name);
    if (name.size() + marker.size() <= limit || marker.size() + name_extension.size() + 4 <= limit) {
        const std::string_view name_stem = std::string_view(name).substr(0, name.size() - name_extension.size());
        const std::string tail = marker + std::string(name_extension);
        fuzz::check(numbered.ends_with(tail) &&
                        is_cut_of(std::string_view(numbered).substr(0, numbered.size() - tail.size()), name_stem,
                                  limit - tail.size()),
                    "the number before the extension: " + fuzz::printable(numbered));
    } else {
        fuzz::check(numbered.ends_with(marker) &&
                        is_cut_of(std::string_view(numbered).substr(0, numbered.size() - marker.size()), name,
                                  limit - marker.size()),
                    "the number at the end: " + fuzz::printable(numbered));
    }
    return 0;
}
