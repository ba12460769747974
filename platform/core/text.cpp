#include "platform/text.hpp"

#include <cstdint>

namespace platform {
namespace {

// Length of the well-formed UTF-8 sequence at the start of bytes, or 0 when the
// first bytes are ill-formed (Unicode's table of well-formed byte sequences).
std::size_t sequence_length(std::string_view bytes) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    auto in = [&](std::size_t i, std::uint8_t lo, std::uint8_t hi) {
        return i < bytes.size() && byte(i) >= lo && byte(i) <= hi;
    };
    if (bytes.empty()) return 0;
    std::uint8_t b0 = byte(0);
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
    if (b0 == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF)
        return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (b0 == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (b0 == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (b0 >= 0xF1 && b0 <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (b0 == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

// The length of the maximal prefix of an ill-formed sequence (at least 1), which
// becomes one U+FFFD.
std::size_t maximal_ill_formed_prefix(std::string_view bytes) {
    auto b0 = static_cast<std::uint8_t>(bytes[0]);
    std::size_t expected = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : 1;
    std::size_t n = 1;
    while (n < expected && n < bytes.size()) {
        // Extend while the prefix could still start a well-formed sequence.
        std::string_view candidate = bytes.substr(0, n + 1);
        std::string padded(candidate);
        padded.append(expected - candidate.size(), '\x80');
        if (sequence_length(padded) != expected) break;
        ++n;
    }
    return n;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t n = sequence_length(bytes);
        if (n == 0) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

std::string take_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    while (count > 0 && end < text.size()) {
        std::size_t n = sequence_length(text.substr(end));
        end += n == 0 ? 1 : n;
        --count;
    }
    return std::string(text.substr(0, end));
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        // Each well-formed run goes in at once.
        std::size_t run = 0;
        while (run < bytes.size()) {
            std::size_t n = sequence_length(bytes.substr(run));
            if (n == 0) break;
            run += n;
        }
        out.append(bytes.substr(0, run));
        bytes.remove_prefix(run);
        if (bytes.empty()) break;
        out += "\xEF\xBF\xBD";
        bytes.remove_prefix(maximal_ill_formed_prefix(bytes));
    }
    return out;
}

}  // namespace platform
