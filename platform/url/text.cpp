/*
 * Validates, truncates, repairs and converts UTF-8 under Unicode's table of well-formed byte
 * sequences, which sequence_length encodes and the decoder mirrors. lossy_utf8 and decode_utf8
 * both turn each maximal ill-formed prefix into one U+FFFD, so they agree on how many replacements
 * a broken input yields. take_chars counts each ill-formed byte as a character of its own.
 * append_utf8 and encode_utf8 go the other way, from code points to bytes.
 */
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
    // An empty view yields 0; no caller here passes one. The second byte's ranges reject overlong
    // forms (E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and values past U+10FFFF (F4 90..BF).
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
    // Callers pass a non-empty view. Because n starts at 1, every candidate holds the second byte,
    // and the padding fills only positions 2 and 3, where 0x80 is always allowed, so a failure
    // comes only from bytes already seen. Example: E2 82 41 pads to E2 82 80 (valid, n = 2), then
    // E2 82 41 fails, so the prefix is two bytes and 41 is read afresh.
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

// Stops after count characters, always on a sequence boundary, so a well-formed sequence is never
// cut; a count of 0 gives an empty string.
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
        // One U+FFFD stands for the whole maximal prefix: F0 9F 98 followed by "A" gives one
        // U+FFFD, then "A".
        out += "\xEF\xBF\xBD";
        bytes.remove_prefix(maximal_ill_formed_prefix(bytes));
    }
    return out;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    auto cont = [&](std::size_t k, std::uint8_t lo = 0x80, std::uint8_t hi = 0xBF) {
        return k < text.size() && byte(k) >= lo && byte(k) <= hi;
    };
    while (i < text.size()) {
        std::uint8_t b0 = byte(i);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        // Well-formed sequences per Unicode's table; anything else is one U+FFFD for
        // each maximal ill-formed prefix.
        std::size_t length = 0;
        // lo and hi bound only the second byte, as in sequence_length; later continuation bytes
        // take the default 80..BF.
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
        else if (b0 == 0xE0) length = 3, lo = 0xA0;
        else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) length = 3;
        else if (b0 == 0xED) length = 3, hi = 0x9F;
        else if (b0 == 0xF0) length = 4, lo = 0x90;
        else if (b0 >= 0xF1 && b0 <= 0xF3) length = 4;
        else if (b0 == 0xF4) length = 4, hi = 0x8F;
        if (length == 0) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // n counts the maximal prefix. E0 9F 80 fails E0's A0..BF rule, so n = 1; E0, 9F and 80
        // each become U+FFFD, three in all, as in lossy_utf8. A trailing E2 82 gives n = 2 and one
        // U+FFFD.
        std::size_t n = 1;
        if (cont(i + 1, lo, hi)) {
            ++n;
            while (n < length && cont(i + n)) ++n;
        }
        if (n < length) {
            out.push_back(0xFFFD);
            i += n;
            continue;
        }
        char32_t cp = b0 & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
        out.push_back(cp);
        i += length;
    }
    return out;
}

// The magnitude picks the byte count: U+00E9 is below 0x800, so it becomes 0xC0 | 3 and 0x80 |
// 0x29, i.e. C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) append_utf8(out, cp);
    return out;
}

}  // namespace platform
