// What the fuzz targets share: an input cut into fields, and the check that ends
// the run with a report when a property does not hold (libFuzzer then keeps the
// input; the corpus replay names it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The fields of an input: its bytes cut at each unit separator (0x1F), so that a
// target can take several texts from one input and the corpus files stay readable.
class Fields {
public:
    static constexpr char kSeparator = '\x1f';

    Fields(const std::uint8_t* data, std::size_t size) {
        std::string_view rest(reinterpret_cast<const char*>(data), data ? size : 0);
        while (true) {
            std::size_t end = rest.find(kSeparator);
            fields_.push_back(rest.substr(0, end));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }

    std::size_t size() const { return fields_.size(); }
    bool has(std::size_t i) const { return i < fields_.size(); }
    // The field, or the empty text past the last one.
    std::string_view operator[](std::size_t i) const { return has(i) ? fields_[i] : std::string_view(); }
    // The first byte of the field as a small number (0 for an empty or missing field).
    unsigned choice(std::size_t i) const {
        return has(i) && !fields_[i].empty() ? static_cast<unsigned char>(fields_[i][0]) : 0u;
    }

private:
    std::vector<std::string_view> fields_;
};

// Ends the run when the property does not hold, with the property and its place.
inline void check(bool holds, std::string_view property, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE()) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed at %s:%d: %.*s\n", file, line, static_cast<int>(property.size()),
                 property.data());
    std::abort();
}

// The text with every byte outside printable ASCII written as \xNN, for reports.
inline std::string printable(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
    }
    return out;
}

}  // namespace fuzz
