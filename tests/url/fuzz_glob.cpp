// Label globs against the C library's fnmatch, on the text that both read alike:
// ASCII without NUL, without "[^" (fnmatch's other negation) and without
// character classes, equivalence classes and collating symbols ("[:", "[=", "[.")
// inside a set. Where the glob parses, it matches a label exactly when fnmatch
// does; a pattern that fnmatch reads but the glob refuses must be one of the
// glob's documented errors (an unclosed set, a lone "\" at the end, a range that
// runs backwards).
// Input: the pattern, then (after 0x1F) labels to match, one per field.
#include <fnmatch.h>

#include <string>

#include "fuzz/fuzz_support.hpp"
#include "platform/url_pattern.hpp"

namespace {

// Whether fnmatch and the glob read the pattern alike.
bool both_understand(std::string_view pattern) {
    for (char c : pattern)
        if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) return false;
    bool in_set = false;
    bool set_start = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (!in_set) {
            if (c == '\\') {
                ++i;
            } else if (c == '[') {
                in_set = true;
                set_start = true;
                if (i + 1 < pattern.size() && pattern[i + 1] == '^') return false;
                if (i + 1 < pattern.size() && pattern[i + 1] == '!') ++i;
            }
            continue;
        }
        if (c == '[' && i + 1 < pattern.size() &&
            (pattern[i + 1] == ':' || pattern[i + 1] == '=' || pattern[i + 1] == '.'))
            return false;
        if (c == '\\') {
            ++i;
        } else if (c == ']' && !set_start) {
            in_set = false;
        }
        set_start = false;
    }
    return true;
}

bool plain_label(std::string_view label) {
    for (char c : label)
        if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Fields fields(data, size);
    const std::string pattern(fields[0]);
    platform::Result<platform::LabelPattern> glob = platform::parse_glob(pattern);
    // Whatever the text, matching never fails.
    if (glob) {
        for (std::size_t i = 1; i < fields.size(); ++i) (void)glob->matches(fields[i]);
        fuzz::check(glob->text() == pattern, "a glob keeps its text");
    }
    if (!both_understand(pattern)) return 0;
    if (!glob) {
        const std::string& message = glob.error().message;
        fuzz::check(message.find("is never closed") != std::string::npos ||
                        message.find("ends with a lone") != std::string::npos ||
                        message.find("runs backwards") != std::string::npos,
                    "a glob error is one of the documented three: " + message);
        return 0;
    }
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const std::string label(fields[i]);
        if (!plain_label(label)) continue;
        const bool expected = ::fnmatch(pattern.c_str(), label.c_str(), 0) == 0;
        fuzz::check(glob->matches(label) == expected,
                    "the glob \"" + fuzz::printable(pattern) + "\" and fnmatch agree on \"" +
                        fuzz::printable(label) + "\"");
    }
    return 0;
}
