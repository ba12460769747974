// domain to ASCII: UTS #46 processing with the URL Standard's settings
// (non-transitional, CheckBidi and CheckJoiners on; CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength only when strict), then the standard's
// own checks.
//
// libidn2 holds the UTS #46 mapping table and the joiner rules, but its lookup
// always applies IDNA2008's stricter rules as well: hyphen positions, label
// and domain lengths, and IDNA2008's DISALLOWED class, which rejects symbols
// that UTS #46 accepts ("♥", "†"). So libidn2 is asked questions it answers the
// UTS #46 way:
//   - mapping: transitional lookups, which skip the IDNA2008 label tests, on
//     short padded pieces of the domain; the four deviation characters, which
//     transitional processing would map, are kept by hand;
//   - validity: a non-transitional lookup of each mapped label, with hyphens
//     and IDNA2008-only DISALLOWED characters replaced by stand-ins of the same
//     bidirectional class, so only the joiner, combining-mark and bidi rules
//     decide; a "too long" answer means the label passed every test;
//   - the bidi rule over the whole domain, with PCRE2's Unicode properties;
//   - Punycode here, without DNS length limits.
#include <idn2.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/url.hpp"
#include "url_idna_table.hpp"
#include "url_internal.hpp"

namespace platform {

using namespace url_internal;

namespace url_internal {

// --- Punycode (RFC 3492) ----------------------------------------------------------

namespace {

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72,
                        kInitialN = 128;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t num_points, bool first_time) {
    delta = first_time ? delta / kDamp : delta / 2;
    delta += delta / num_points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

int decode_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0' + 26;
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return -1;
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view input) {
    constexpr std::uint32_t kMax = 0xFFFFFFFF;
    std::string output;
    for (char32_t c : input)
        if (c < 0x80) output.push_back(static_cast<char>(c));
    const auto basic_count = static_cast<std::uint32_t>(output.size());
    std::uint32_t handled = basic_count;
    if (basic_count > 0) output.push_back('-');
    std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
    const auto length = static_cast<std::uint32_t>(input.size());
    while (handled < length) {
        std::uint32_t m = kMax;
        for (char32_t c : input)
            if (c >= n && c < m) m = c;
        if (m - n > (kMax - delta) / (handled + 1)) return std::nullopt;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n && ++delta == 0) return std::nullopt;
            if (c == n) {
                std::uint32_t q = delta;
                for (std::uint32_t k = kBase;; k += kBase) {
                    std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
                    if (q < t) break;
                    output.push_back(encode_digit(t + (q - t) % (kBase - t)));
                    q = (q - t) / (kBase - t);
                }
                output.push_back(encode_digit(q));
                bias = adapt(delta, handled + 1, handled == basic_count);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return output;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
    constexpr std::uint32_t kMax = 0xFFFFFFFF;
    std::u32string output;
    std::size_t basic_end = input.rfind('-');
    if (basic_end == std::string_view::npos) basic_end = 0;
    for (std::size_t i = 0; i < basic_end; ++i) {
        if (static_cast<unsigned char>(input[i]) >= 0x80) return std::nullopt;
        output.push_back(static_cast<unsigned char>(input[i]));
    }
    std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
    for (std::size_t in = basic_end > 0 ? basic_end + 1 : 0; in < input.size();) {
        std::uint32_t old_i = i, w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            if (in >= input.size()) return std::nullopt;
            int digit = decode_digit(input[in++]);
            if (digit < 0) return std::nullopt;
            auto d = static_cast<std::uint32_t>(digit);
            if (d > (kMax - i) / w) return std::nullopt;
            i += d * w;
            std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
            if (d < t) break;
            if (w > kMax / (kBase - t)) return std::nullopt;
            w *= kBase - t;
        }
        const auto count = static_cast<std::uint32_t>(output.size() + 1);
        bias = adapt(i - old_i, count, old_i == 0);
        if (i / count > kMax - n) return std::nullopt;
        n += i / count;
        i %= count;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF) || n < 0x80) return std::nullopt;
        output.insert(output.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return output;
}

}  // namespace url_internal

namespace {

Error domain_error(std::string_view why) { return make_error("invalid host: " + std::string(why)); }

struct IdnString {
    std::uint8_t* text = nullptr;
    ~IdnString() { idn2_free(text); }
};

// --- Bidirectional classes (PCRE2's Unicode tables) --------------------------------

enum class Bidi { L, R, AL, EN, ES, ET, AN, CS, NSM, BN, B, S, WS, ON, Other };

class BidiClassifier {
public:
    BidiClassifier() {
        static constexpr const char* kPattern =
            "^(?:(\\p{bc=L})|(\\p{bc=R})|(\\p{bc=AL})|(\\p{bc=EN})|(\\p{bc=ES})|(\\p{bc=ET})|(\\p{bc=AN})|"
            "(\\p{bc=CS})|(\\p{bc=NSM})|(\\p{bc=BN})|(\\p{bc=B})|(\\p{bc=S})|(\\p{bc=WS})|(\\p{bc=ON}))";
        int error_code = 0;
        PCRE2_SIZE error_offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP,
                              &error_code, &error_offset, nullptr);
    }
    ~BidiClassifier() { pcre2_code_free(code_); }
    BidiClassifier(const BidiClassifier&) = delete;
    BidiClassifier& operator=(const BidiClassifier&) = delete;

    Bidi classify(char32_t c) const {
        if (!code_) return Bidi::Other;
        std::string text;
        append_utf8(text, c);
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
            pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
        if (!match) return Bidi::Other;
        int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match.get(), nullptr);
        if (rc < 2) return Bidi::Other;
        return static_cast<Bidi>(rc - 2);  // the highest group that matched, counted from L
    }

private:
    pcre2_code* code_ = nullptr;
};

Bidi bidi_class(char32_t c) {
    static const BidiClassifier classifier;
    if (c < 0x80) {
        // The common case without a regular expression.
        if (is_ascii_alpha(c)) return Bidi::L;
        if (is_ascii_digit(c)) return Bidi::EN;
    }
    return classifier.classify(c);
}

bool is_rtl_class(Bidi b) { return b == Bidi::R || b == Bidi::AL || b == Bidi::AN; }

// The bidi rule (RFC 5893, section 2) for one label of a domain that has
// right-to-left labels.
bool satisfies_bidi_rule(std::u32string_view label) {
    if (label.empty()) return true;
    std::vector<Bidi> classes;
    classes.reserve(label.size());
    for (char32_t c : label) classes.push_back(bidi_class(c));
    auto last_non_nsm = [&]() -> Bidi {
        for (auto it = classes.rbegin(); it != classes.rend(); ++it)
            if (*it != Bidi::NSM) return *it;
        return Bidi::NSM;
    };
    Bidi first = classes.front();
    if (first == Bidi::R || first == Bidi::AL) {
        bool has_en = false, has_an = false;
        for (Bidi b : classes) {
            switch (b) {
            case Bidi::R: case Bidi::AL: case Bidi::ES: case Bidi::CS: case Bidi::ET: case Bidi::ON: case Bidi::BN:
            case Bidi::NSM:
                break;
            case Bidi::EN: has_en = true; break;
            case Bidi::AN: has_an = true; break;
            default: return false;
            }
        }
        if (has_en && has_an) return false;
        Bidi end = last_non_nsm();
        return end == Bidi::R || end == Bidi::AL || end == Bidi::EN || end == Bidi::AN;
    }
    if (first == Bidi::L) {
        for (Bidi b : classes) {
            switch (b) {
            case Bidi::L: case Bidi::EN: case Bidi::ES: case Bidi::CS: case Bidi::ET: case Bidi::ON: case Bidi::BN:
            case Bidi::NSM:
                break;
            default: return false;
            }
        }
        Bidi end = last_non_nsm();
        return end == Bidi::L || end == Bidi::EN;
    }
    return false;
}

// --- Mapping -----------------------------------------------------------------------

// The deviation characters: kept as they are by non-transitional processing.
bool is_deviation(char32_t c) { return c == 0x00DF || c == 0x03C2 || c == 0x200C || c == 0x200D; }

// Full stops that UTS #46 maps to ".".
bool is_label_separator(char32_t c) { return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

// ASCII characters that start a canonical composition (a letter with an accent,
// "<", "=" or ">" with U+0338), so they stay with the code points that follow.
bool may_compose(char32_t c) { return is_ascii_alpha(c) || c == '<' || c == '=' || c == '>'; }

// libidn2's answer (an ASCII domain) read back as code points.
std::optional<std::u32string> decode_lookup_result(std::string_view ascii) {
    std::u32string out;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = ascii.find('.', start);
        std::string_view label = ascii.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.size() >= 4 && label.substr(0, 4) == "xn--") {
            auto decoded = punycode_decode(label.substr(4));
            if (!decoded) return std::nullopt;
            out += *decoded;
        } else {
            for (char c : label) out.push_back(static_cast<unsigned char>(c));
        }
        if (dot == std::string_view::npos) return out;
        out.push_back('.');
        start = dot + 1;
    }
}

// The UTS #46 mapping (and NFC) of a piece that holds no deviation character,
// no full stop, and no ASCII character except maybe a first one that composes.
// The piece is padded with digits, which compose with nothing, so that libidn2's
// hyphen and leading-mark tests never see its edges.
Result<std::u32string> map_piece(std::u32string_view piece, bool use_std3_rules) {
    std::string probe = "0000" + encode_utf8(piece) + "0";
    IdnString out;
    int flags = IDN2_TRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP | (use_std3_rules ? IDN2_USE_STD3_ASCII_RULES : 0);
    int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(probe.c_str()), &out.text, flags);
    if (rc == IDN2_TOO_BIG_LABEL || rc == IDN2_TOO_BIG_DOMAIN || rc == IDN2_PUNYCODE_BIG_OUTPUT)
        return domain_error("a run of non-ASCII characters in a domain is too long");
    if (rc != IDN2_OK) return domain_error("a character is not allowed in a domain");
    auto mapped = decode_lookup_result(reinterpret_cast<const char*>(out.text));
    if (!mapped || mapped->size() < 5 || mapped->substr(0, 4) != U"0000" || mapped->back() != U'0')
        return domain_error("a character is not allowed in a domain");
    return mapped->substr(4, mapped->size() - 5);
}

const IdnaTableChange* find_table_change(char32_t c) {
    auto it = std::upper_bound(kIdnaTableChanges.begin(), kIdnaTableChanges.end(), c,
                               [](char32_t value, const IdnaTableChange& change) { return value < change.first; });
    if (it == kIdnaTableChanges.begin()) return nullptr;
    --it;
    return c <= it->last ? &*it : nullptr;
}

// Maps the whole domain: case folding, compatibility mappings, ignored code
// points removed, NFC. Fails on disallowed code points.
Result<std::u32string> map_domain(std::u32string_view domain, bool use_std3_rules) {
    std::u32string out;
    std::u32string piece;
    auto flush = [&]() -> Status {
        if (piece.empty()) return {};
        if (piece.size() == 1 && piece[0] < 0x80) {
            out += piece;
        } else {
            auto mapped = map_piece(piece, use_std3_rules);
            if (!mapped) return mapped.error();
            out += *mapped;
        }
        piece.clear();
        return {};
    };
    auto take = [&](auto& self, char32_t c) -> Status {
        if (const IdnaTableChange* change = find_table_change(c)) {
            switch (change->change) {
            case Change::Ignored: return {};
            case Change::Mapped: return self(self, change->target + (c - change->first));
            case Change::Valid:
                // Unknown to libidn2: kept as it is.
                if (auto status = flush(); !status) return status;
                out.push_back(c);
                return {};
            }
        }
        if (c < 0x80 || is_deviation(c) || is_label_separator(c)) {
            if (auto status = flush(); !status) return status;
            if (is_label_separator(c))
                out.push_back('.');
            else if (c < 0x80 && may_compose(c))
                piece.push_back(ascii_lower(c));
            else
                out.push_back(ascii_lower(c));
            return {};
        }
        piece.push_back(c);
        return {};
    };
    for (char32_t c : domain)
        if (auto status = take(take, c); !status) return status.error();
    if (auto status = flush(); !status) return status.error();
    return out;
}

// --- Validity ----------------------------------------------------------------------

// The STD3 rules are not asked for here: the mapping has applied them already,
// and the stand-ins below are ASCII punctuation.
int lookup_nontransitional(std::u32string_view label) {
    std::string text = encode_utf8(label);
    return idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(text.c_str()), nullptr,
                          IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
}

bool lookup_passed(int rc) {
    // The length checks come after every label test.
    return rc == IDN2_OK || rc == IDN2_TOO_BIG_LABEL || rc == IDN2_PUNYCODE_BIG_OUTPUT;
}

// A stand-in of the same bidirectional class that IDNA2008 allows, composes with
// nothing and joins nothing.
char32_t stand_in_for(char32_t c) {
    switch (bidi_class(c)) {
    case Bidi::L: return 'q';
    case Bidi::R: return 0x05D0;   // HEBREW LETTER ALEF
    case Bidi::AL: return 0x0621;  // ARABIC LETTER HAMZA
    case Bidi::EN: return '0';
    case Bidi::ES: return '+';
    case Bidi::ET: return '#';
    case Bidi::AN: return 0x0660;   // ARABIC-INDIC DIGIT ZERO
    case Bidi::CS: return ',';
    case Bidi::NSM: return 0x0E31;  // THAI CHARACTER MAI HAN-AKAT
    case Bidi::B: return '\n';
    case Bidi::S: return '\t';
    case Bidi::WS: return ' ';
    default: return '_';
    }
}

// UTS #46's validity criteria for one mapped, non-ASCII label, apart from the
// bidi rule: NFC, no leading combining mark, allowed code points, joiners in
// their contexts, and the hyphen rules when asked for.
bool label_is_valid(std::u32string_view label, bool check_hyphens) {
    std::u32string proxy(label);
    // Without CheckHyphens, hyphens may stand anywhere: "+" has the same
    // bidirectional class and no rule of its own.
    if (!check_hyphens)
        for (char32_t& c : proxy)
            if (c == '-') c = '+';
    int rc = lookup_nontransitional(proxy);
    // The bidi test comes last; the bidi rule is checked over the whole domain.
    if (lookup_passed(rc) || rc == IDN2_BIDI) return true;
    if (rc != IDN2_DISALLOWED && rc != IDN2_UNASSIGNED) return false;
    // IDNA2008 disallows some code points that UTS #46 maps as valid (symbols
    // and punctuation): put stand-ins in their place.
    bool replaced = false;
    for (char32_t& c : proxy) {
        if (c < 0x80) continue;
        std::u32string alone = U"0000";
        alone.push_back(c);
        alone.push_back(U'0');
        int alone_rc = lookup_nontransitional(alone);
        if (alone_rc == IDN2_DISALLOWED || alone_rc == IDN2_UNASSIGNED) {
            c = stand_in_for(c);
            replaced = true;
        }
    }
    if (!replaced) return false;
    rc = lookup_nontransitional(proxy);
    return lookup_passed(rc) || rc == IDN2_BIDI;
}

bool is_ascii(std::u32string_view text) {
    for (char32_t c : text)
        if (c >= 0x80) return false;
    return true;
}

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool is_forbidden_domain_code_point(unsigned char c) {
    switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\': case ']':
    case '^': case '|': case ' ': case 0x7F:
        return true;
    default:
        return c <= 0x1F;
    }
}

bool is_ldh(char c) { return is_ascii_alphanumeric(static_cast<unsigned char>(c)) || c == '-'; }

Result<std::string> unicode_to_ascii(std::string_view domain, bool be_strict) {
    if (is_ascii(domain)) {
        // ASCII needs no mapping beyond lower-casing.
        std::string lowered(domain);
        for (char& c : lowered) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
        return lowered;
    }
    auto mapped = map_domain(decode_utf8(domain), be_strict);
    if (!mapped) return mapped.error();

    // Split into labels; A-labels are checked in their Unicode form.
    std::vector<std::u32string> labels;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = mapped->find(U'.', start);
        labels.push_back(mapped->substr(start, dot == std::u32string::npos ? std::u32string::npos : dot - start));
        if (dot == std::u32string::npos) break;
        start = dot + 1;
    }
    std::vector<std::u32string> unicode_labels;
    for (const auto& label : labels) {
        if (label.size() >= 4 && label.substr(0, 4) == U"xn--") {
            if (!is_ascii(label)) return domain_error("invalid Punycode label");
            std::string encoded = encode_utf8(label.substr(4));
            auto decoded = punycode_decode(encoded);
            if (!decoded || decoded->empty() || is_ascii(*decoded)) return domain_error("invalid Punycode label");
            // Its code points must already be in mapped form.
            auto remapped = map_domain(*decoded, be_strict);
            if (!remapped || *remapped != *decoded || decoded->substr(0, 4) == U"xn--")
                return domain_error("invalid Punycode label");
            if (!label_is_valid(*decoded, be_strict)) return domain_error("invalid Punycode label");
            unicode_labels.push_back(*decoded);
        } else {
            if (!is_ascii(label) && !label_is_valid(label, be_strict))
                return domain_error("a domain label breaks the IDNA rules");
            unicode_labels.push_back(label);
        }
    }

    bool has_rtl_label = false;
    for (const auto& label : unicode_labels)
        for (char32_t c : label)
            if (c >= 0x80 && is_rtl_class(bidi_class(c))) has_rtl_label = true;
    if (has_rtl_label)
        for (const auto& label : unicode_labels)
            if (!satisfies_bidi_rule(label)) return domain_error("a domain label breaks the bidi rule");

    std::string result;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) result.push_back('.');
        if (is_ascii(labels[i])) {
            result += encode_utf8(labels[i]);
        } else {
            auto encoded = punycode_encode(labels[i]);
            if (!encoded) return domain_error("a domain label is too long");
            result += "xn--" + *encoded;
        }
    }
    return result;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    auto result = unicode_to_ascii(domain, be_strict);
    if (!result) return result;
    if (be_strict) {
        // UseSTD3ASCIIRules and VerifyDnsLength: letters, digits and hyphens,
        // labels of 1 to 63 and a name of at most 253 characters (the root
        // label's empty text and dot aside).
        std::string_view name = *result;
        if (!name.empty() && name.back() == '.') name.remove_suffix(1);
        if (name.empty() || name.size() > 253) return domain_error("domain name length out of range");
        std::size_t start = 0;
        for (;;) {
            std::size_t dot = name.find('.', start);
            std::string_view label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
            if (label.empty() || label.size() > 63) return domain_error("domain label length out of range");
            for (char c : label)
                if (!is_ldh(c)) return domain_error("a domain may only hold letters, digits and hyphens");
            // CheckHyphens (A-labels were checked in their Unicode form).
            if (label.front() == '-' || label.back() == '-' ||
                (label.size() >= 4 && label.substr(2, 2) == "--" && label.substr(0, 4) != "xn--"))
                return domain_error("a domain label has hyphens where they are not allowed");
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        return result;
    }
    if (result->empty()) return make_error("invalid URL: empty host");
    for (char c : *result)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return domain_error("forbidden code point in domain");
    return result;
}

}  // namespace platform
