// The host parser (domains, IPv4 in all its number forms, IPv6, opaque hosts)
// and the host serializer.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/url.hpp"
#include "url_internal.hpp"

namespace platform {

using namespace url_internal;

namespace {

Error ipv4_error() { return make_error("invalid IPv4 address"); }
Error ipv6_error() { return make_error("invalid IPv6 address"); }

// Always returns at least one part, empty ones included: "" gives [""], "a." gives ["a", ""], so
// callers may use back() without checking for emptiness.
std::vector<std::string_view> split_on_dots(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// The IPv4 number parser: decimal, octal ("0" prefix) or hexadecimal ("0x").
// Values beyond 32 bits saturate; the callers reject them anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // An empty part is rejected here, so "1..2" fails in parse_ipv4, whereas a bare "0x" or a lone
    // "0" yields zero.
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    // The prefix is checked only when at least two characters remain, so "0" alone stays decimal
    // zero; "010" becomes octal 8 and "0x1F" hexadecimal 31.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return 0;
    // Clamping at 2^40 keeps the value above any valid 32-bit result, so the callers' range checks
    // still fail, and the 64-bit accumulator can never overflow however many digits arrive.
    constexpr std::uint64_t kCeiling = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (char c : input) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (radix == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (radix == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        // This catches '8' and '9' in octal input, which pass the digit test above.
        if (digit >= radix) return std::nullopt;
        value = std::min(value * radix + digit, kCeiling);
    }
    return value;
}

// Whether a domain's last label is a number, which makes it an IPv4 address (or
// an invalid one) rather than a domain.
bool ends_in_a_number(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    // One trailing dot is ignored ("1.2.3.4." still counts), but an input that is only empty, such
    // as "", is a domain.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    // All-digit labels count even when parse_ipv4_number would reject them, so "09" is routed to
    // parse_ipv4 and fails there instead of becoming a domain.
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    return parse_ipv4_number(last).has_value();
}

Result<Host> parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    // As in ends_in_a_number, a single trailing dot is dropped before counting parts.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return ipv4_error();
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return ipv4_error();
        numbers.push_back(*number);
    }
    // Every number except the last is one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return ipv4_error();
    // The last number fills the remaining bytes: 256^(5 - count).
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return ipv4_error();
    // Example: "1.2.3" gives numbers [1, 2, 3]; the last must be below 256^2, and the address is 3
    // + (1 << 24) + (2 << 16) = 0x01020003.
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return Host(Host::Ipv4{static_cast<std::uint32_t>(address)});
}

Result<Host> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t pointer = 0;
    // Returns -1 past the end, so every lookahead doubles as an end-of-input test without separate
    // bounds checks.
    auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
    auto is_digit = [](int c) { return c >= '0' && c <= '9'; };
    auto hex = [](int c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };

    // A leading colon is valid only as "::"; it starts compression at piece 1 with piece_index
    // also 1.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return ipv6_error();
        pointer += 2;
        compress = ++piece_index;
    }
    while (at(pointer) != -1) {
        if (piece_index == 8) return ipv6_error();
        // Reached only for the second colon of "::" in the middle, since the colon after each
        // piece is consumed below; a second "::" is rejected.
        if (at(pointer) == ':') {
            if (compress != -1) return ipv6_error();
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits are read; a fifth is left in place and rejected as an unexpected
        // character further down.
        while (length < 4 && hex(at(pointer)) >= 0) {
            value = value * 0x10 + static_cast<unsigned>(hex(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return ipv6_error();
            // The digits just read as hex are re-read as decimal, and two pieces must still be
            // free for the four bytes.
            pointer -= length;
            if (piece_index > 6) return ipv6_error();
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return ipv6_error();
                }
                if (!is_digit(at(pointer))) return ipv6_error();
                while (is_digit(at(pointer))) {
                    int number = at(pointer) - '0';
                    // A multi-digit octet with a leading zero, such as "01", is rejected; "0"
                    // alone is allowed.
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return ipv6_error();
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return ipv6_error();
                    ++pointer;
                }
                // Each piece holds two octets, the first shifted into the high byte, so "1.2"
                // lands as 0x0102.
                address[static_cast<std::size_t>(piece_index)] =
                    static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return ipv6_error();
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A trailing single colon, as in "1:", is invalid.
            if (at(pointer) == -1) return ipv6_error();
        } else if (at(pointer) != -1) {
            return ipv6_error();
        }
        address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // Pieces written after the "::" are moved to the end. Example: "1::2" leaves [1, 2, 0, …] with
    // compress 1 and piece_index 2; one swap exchanges indexes 7 and 1, giving [1, 0, 0, 0, 0, 0,
    // 0, 2].
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece_index)],
                      address[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return ipv6_error();
    }
    return Host(Host::Ipv6{address});
}

bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// Forbidden code points reject the whole host; everything else is kept and only characters in the
// C0 control set are percent-encoded.
Result<Host> parse_opaque_host(std::string_view input) {
    std::u32string code_points = decode_utf8(input);
    for (char32_t c : code_points)
        if (is_forbidden_host_code_point(c)) return make_error("invalid host: forbidden code point in host");
    std::string encoded;
    for (char32_t c : code_points) percent_encode_into(encoded, c, PercentEncodeSet::C0Control);
    return Host(Host::Opaque{std::move(encoded)});
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
    // The first longest run of two or more zero pieces is compressed to "::".
    int compress = -1;
    // Starting at 1 means a lone zero piece is never compressed, and the strict comparison below
    // keeps the first of equally long runs.
    int best_length = 1;
    for (int i = 0; i < 8;) {
        if (pieces[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
        // Example: [1, 0, 0, 2, 0, 0, 0, 3] finds runs of length 2 at index 1 and 3 at index 4, so
        // compress becomes 4 and the output is "1:0:0:2::3".
        if (j - i > best_length) {
            best_length = j - i;
            compress = i;
        }
        i = j;
    }
    std::string out;
    bool ignore_zero = false;
    for (int i = 0; i < 8; ++i) {
        std::uint16_t piece = pieces[static_cast<std::size_t>(i)];
        if (ignore_zero && piece == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            // At index 0 both colons are needed; otherwise the previous piece already appended
            // one.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        char text[8];
        // Lowercase hex without leading zeros; at most four digits, which fit the buffer.
        std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(piece));
        out += text;
        if (i != 7) out.push_back(':');
    }
    return out;
}

}  // namespace

Result<Host> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        // "[" alone or a missing closing bracket is an IPv6 error, not a domain.
        if (input.size() < 2 || input.back() != ']') return ipv6_error();
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Opaque hosts skip percent-decoding, domain conversion and IPv4 detection.
    if (is_opaque) return parse_opaque_host(input);
    // Percent-decoded bytes, read as UTF-8 (ill-formed sequences become U+FFFD,
    // which domain to ASCII rejects).
    std::string domain = encode_utf8(decode_utf8(percent_decode(input)));
    auto ascii_domain = domain_to_ascii(domain, false);
    if (!ascii_domain) return ascii_domain.error();
    // A numeric last label commits to IPv4, so a malformed number yields an IPv4 error rather than
    // a domain.
    if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
    return Host(Host::Domain{std::move(*ascii_domain)});
}

std::string Host::serialize() const {
    struct Serializer {
        std::string operator()(const Domain& domain) const { return domain.ascii; }
        std::string operator()(const Ipv4& ipv4) const {
            // Bytes are printed most significant first, matching how parse_ipv4 packs them.
            std::uint32_t a = ipv4.address;
            return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
                   std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
        }
        std::string operator()(const Ipv6& ipv6) const { return "[" + serialize_ipv6(ipv6.pieces) + "]"; }
        std::string operator()(const Opaque& opaque) const { return opaque.text; }
        std::string operator()(const Empty&) const { return {}; }
    };
    return std::visit(Serializer{}, value_);
}

}  // namespace platform
