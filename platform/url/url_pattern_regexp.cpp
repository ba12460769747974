// ECMAScript regular expressions (Unicode sets mode, the "v" flag, which URL
// patterns compile with) on PCRE2. The two dialects share most syntax but not all
// of its meaning, so the pattern is parsed by ECMAScript's grammar, with its early
// errors, and written out again in PCRE2 terms:
//   - "^" and "$" are input start and end (no multiline flag): \A and \z;
//   - "." excludes the four ECMAScript line terminators;
//   - \d, \w and \b are ASCII (PCRE2 runs without PCRE2_UCP); \s is ECMAScript's
//     white space and line terminators;
//   - every capture is numbered; named groups become plain captures and \k<name>
//     a numbered back-reference (PCRE2's rules for names are narrower);
//   - escapes are written as \x{...}; \v is a vertical tab, \0 a NUL;
//   - classes follow the "v" flag's set notation: nested classes (so "[[:alpha:]]"
//     is the set of ":alph", never a POSIX class), "--" (subtraction) and "&&"
//     (intersection), written with lookaheads;
//   - an optional iteration of a group that matched nothing fails, as in
//     ECMAScript, so "(.*)?" leaves its capture undefined;
//   - PCRE2-only syntax ((?R), (?>...), \Q, \h, \K, possessive quantifiers, ...)
//     is rejected as ECMAScript rejects it.
// Not supported, with an error: quantifier bounds above 65535, properties of
// strings (\p{RGI_Emoji} ...), strings of more than one code point in a set
// operation, lookbehinds that PCRE2 cannot bound, modifier groups ((?i:...)), one
// group name used in two alternatives, and groups and classes nested more than 64
// levels deep. Matching differs from ECMAScript in
// three corners: captures inside a repeated group keep the value of their last
// successful iteration; an empty iteration past a quantifier's minimum (as in
// "(a|)+") is not refused; under ignoreCase \w and \b do not take in U+017F and
// U+212A. Property names are checked by PCRE2, whose rules are looser than
// ECMAScript's.
#include <algorithm>
#include <cstdio>
#include <map>

#include "url_pattern_internal.hpp"

namespace platform::url_pattern_detail {
namespace {

constexpr std::string_view kWhiteSpaceItems =
    "\\x{9}\\x{A}\\x{B}\\x{C}\\x{D}\\p{Zs}\\x{2028}\\x{2029}\\x{FEFF}";
constexpr std::string_view kNotLineTerminator = "[^\\x{A}\\x{D}\\x{2028}\\x{2029}]";
constexpr std::string_view kAnyCodePoint = "(?s:.)";
constexpr std::string_view kNothing = "(?!)";
constexpr std::uint32_t kMaxRepeat = 65535;
// Groups, lookarounds and classes nest at most this deep. The translation
// recurses once for each level, and PCRE2 takes at most 250 nested parentheses,
// of which the translation may write three for one level.
constexpr std::size_t kMaxNesting = 64;

std::string hex_escape(char32_t cp) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(cp));
    return buffer;
}

bool is_surrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char32_t c) {
    if (is_digit(c)) return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return static_cast<int>(c - 'A' + 10);
}
bool is_syntax_character(char32_t c) {
    return c == '^' || c == '$' || c == '\\' || c == '.' || c == '*' || c == '+' || c == '?' || c == '(' ||
           c == ')' || c == '[' || c == ']' || c == '{' || c == '}' || c == '|';
}
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ECMAScript's general category values, long name → the short name PCRE2 knows.
const std::map<std::string, std::string, std::less<>>& general_categories() {
    static const std::map<std::string, std::string, std::less<>> table = [] {
        std::map<std::string, std::string, std::less<>> t;
        const char* pairs[][2] = {
            {"C", "Other"}, {"Cc", "Control"}, {"Cf", "Format"}, {"Cn", "Unassigned"}, {"Co", "Private_Use"},
            {"Cs", "Surrogate"}, {"L", "Letter"}, {"LC", "Cased_Letter"}, {"Ll", "Lowercase_Letter"},
            {"Lm", "Modifier_Letter"}, {"Lo", "Other_Letter"}, {"Lt", "Titlecase_Letter"},
            {"Lu", "Uppercase_Letter"}, {"M", "Mark"}, {"Mc", "Spacing_Mark"}, {"Me", "Enclosing_Mark"},
            {"Mn", "Nonspacing_Mark"}, {"N", "Number"}, {"Nd", "Decimal_Number"}, {"Nl", "Letter_Number"},
            {"No", "Other_Number"}, {"P", "Punctuation"}, {"Pc", "Connector_Punctuation"},
            {"Pd", "Dash_Punctuation"}, {"Pe", "Close_Punctuation"}, {"Pf", "Final_Punctuation"},
            {"Pi", "Initial_Punctuation"}, {"Po", "Other_Punctuation"}, {"Ps", "Open_Punctuation"},
            {"S", "Symbol"}, {"Sc", "Currency_Symbol"}, {"Sk", "Modifier_Symbol"}, {"Sm", "Math_Symbol"},
            {"So", "Other_Symbol"}, {"Z", "Separator"}, {"Zl", "Line_Separator"}, {"Zp", "Paragraph_Separator"},
            {"Zs", "Space_Separator"},
        };
        for (const auto& pair : pairs) {
            std::string pcre_name = std::string(pair[0]) == "LC" ? "L&" : pair[0];
            t.emplace(pair[0], pcre_name);
            t.emplace(pair[1], pcre_name);
        }
        t.emplace("Combining_Mark", "M");
        t.emplace("digit", "Nd");
        t.emplace("punct", "P");
        t.emplace("cntrl", "Cc");
        return t;
    }();
    return table;
}

bool is_property_of_strings(std::string_view name) {
    return name == "Basic_Emoji" || name == "Emoji_Keycap_Sequence" || name == "RGI_Emoji_Modifier_Sequence" ||
           name == "RGI_Emoji_Flag_Sequence" || name == "RGI_Emoji_Tag_Sequence" ||
           name == "RGI_Emoji_ZWJ_Sequence" || name == "RGI_Emoji";
}

// A set of code points (and, from \q{...}, strings) on its way to PCRE2.
struct ClassSet {
    std::vector<std::string> items;     // pieces that can stand inside a PCRE2 [...]
    std::vector<std::string> matchers;  // regexps that each match one code point
    std::vector<std::u32string> strings;  // strings of other lengths than one

    bool may_contain_strings() const { return !strings.empty(); }
};

class Translator {
public:
    explicit Translator(std::string_view pattern) : source_(decode_utf8(pattern)) {}

    Result<Translation> run() {
        if (!prescan()) return error_;
        out_.clear();
        pos_ = 0;
        bool nullable = false;
        if (!parse_disjunction(nullable)) return error_;
        if (pos_ < source_.size()) {
            fail(source_[pos_] == ')' ? "unmatched \")\"" : "unexpected character");
            return error_;
        }
        return resolve();
    }

    // Counts captures and records group names; also run alone for fragments.
    bool prescan() {
        std::size_t i = 0;
        while (i < source_.size()) {
            char32_t c = source_[i];
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '[') {
                i = skip_class(i);
                continue;
            }
            if (c == '(') {
                if (i + 1 < source_.size() && source_[i + 1] == '?') {
                    if (i + 2 < source_.size() && source_[i + 2] == '<' && i + 3 < source_.size() &&
                        source_[i + 3] != '=' && source_[i + 3] != '!') {
                        ++total_groups_;
                        std::size_t at = i + 2;
                        std::u32string name;
                        if (!parse_group_name_at(at, name)) return false;
                        if (names_.contains(name)) return fail("duplicate capture group name");
                        names_.emplace(std::move(name), total_groups_);
                        i = at;
                        continue;
                    }
                } else {
                    ++total_groups_;
                }
            }
            ++i;
        }
        return true;
    }

    std::uint32_t total_groups() const { return total_groups_; }

private:
    // The index just past the class that opens at i (nested classes included).
    std::size_t skip_class(std::size_t i) const {
        std::size_t depth = 0;
        while (i < source_.size()) {
            char32_t c = source_[i];
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '[') ++depth;
            else if (c == ']' && --depth == 0) return i + 1;
            ++i;
        }
        return i;
    }

    bool fail(std::string message) {
        if (error_.message.empty()) error_ = make_error("invalid regular expression: " + std::move(message));
        return false;
    }

    // A group, lookaround or class opens (and, with leave, closes); a failure ends
    // the whole translation, so only the successful paths leave.
    bool enter() {
        if (++depth_ > kMaxNesting)
            return fail("groups and classes nested more than " + std::to_string(kMaxNesting) + " levels deep");
        return true;
    }
    void leave() { --depth_; }

    bool at_end() const { return pos_ >= source_.size(); }
    char32_t peek(std::size_t ahead = 0) const {
        return pos_ + ahead < source_.size() ? source_[pos_ + ahead] : char32_t(0xFFFFFFFF);
    }
    bool lookahead(std::u32string_view text) const {
        return source_.size() - std::min(pos_, source_.size()) >= text.size() &&
               std::u32string_view(source_).substr(pos_, text.size()) == text;
    }

    // <name>, with pos at "<"; on success pos is past ">".
    bool parse_group_name_at(std::size_t& at, std::u32string& name) {
        if (at >= source_.size() || source_[at] != '<') return fail("invalid group name");
        ++at;
        bool first = true;
        while (true) {
            if (at >= source_.size()) return fail("invalid group name");
            char32_t c = source_[at];
            if (c == '>') break;
            if (c == '\\') {
                // \uXXXX, \u{...} (and surrogate pairs written as two escapes).
                std::size_t p = at + 1;
                char32_t cp = 0;
                if (!read_unicode_escape(p, cp)) return fail("invalid group name");
                c = cp;
                at = p;
            } else {
                ++at;
            }
            if (!is_valid_name_code_point(c, first)) return fail("invalid group name");
            name.push_back(c);
            first = false;
        }
        if (name.empty()) return fail("invalid group name");
        ++at;
        return true;
    }

    // After "\" at p: "u" and the digits; p ends past the escape. Joins surrogate pairs.
    bool read_unicode_escape(std::size_t& p, char32_t& cp) const {
        if (p >= source_.size() || source_[p] != 'u') return false;
        ++p;
        if (p < source_.size() && source_[p] == '{') {
            ++p;
            std::uint64_t value = 0;
            std::size_t digits = 0;
            while (p < source_.size() && is_hex_digit(source_[p])) {
                value = value * 16 + static_cast<std::uint64_t>(hex_value(source_[p]));
                if (value > 0x10FFFF) return false;
                ++p;
                ++digits;
            }
            if (digits == 0 || p >= source_.size() || source_[p] != '}') return false;
            ++p;
            cp = static_cast<char32_t>(value);
            return true;
        }
        auto read4 = [&](std::size_t at, char32_t& out) {
            if (at + 4 > source_.size()) return false;
            char32_t v = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                if (!is_hex_digit(source_[at + k])) return false;
                v = v * 16 + static_cast<char32_t>(hex_value(source_[at + k]));
            }
            out = v;
            return true;
        };
        char32_t lead = 0;
        if (!read4(p, lead)) return false;
        p += 4;
        cp = lead;
        if (lead >= 0xD800 && lead <= 0xDBFF && p + 1 < source_.size() && source_[p] == '\\' &&
            source_[p + 1] == 'u') {
            char32_t trail = 0;
            if (read4(p + 2, trail) && trail >= 0xDC00 && trail <= 0xDFFF) {
                cp = 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00);
                p += 6;
            }
        }
        return true;
    }

    // One literal code point, as PCRE2 text outside a class.
    static std::string literal(char32_t cp) {
        if (is_surrogate(cp)) return std::string(kNothing);  // UTF-8 text holds no surrogates
        if (cp < 0x80 && (is_ascii_letter(cp) || is_digit(cp))) return std::string(1, static_cast<char>(cp));
        return hex_escape(cp);
    }

    // Output markers, resolved once the whole pattern is written (captures that a
    // guard adds shift the numbers of the captures after it):
    //   "(" kJsCapture            a capture of the ECMAScript pattern
    //   "(" kHelper id kEnd       a capture that a guard adds
    //   kJsReference n kEnd       a back-reference to ECMAScript capture n
    //   kHelperReference id kEnd  a back-reference to a guard's capture
    // Literal text never holds these bytes: it is written as \x{...}.
    static constexpr char kJsReference = '\x01';
    static constexpr char kEnd = '\x02';
    static constexpr char kJsCapture = '\x03';
    static constexpr char kHelper = '\x04';
    static constexpr char kHelperReference = '\x05';

    bool parse_disjunction(bool& nullable) {
        if (!parse_alternative(nullable)) return false;
        while (peek() == '|') {
            ++pos_;
            out_ += '|';
            bool alternative_nullable = false;
            if (!parse_alternative(alternative_nullable)) return false;
            nullable = nullable || alternative_nullable;
        }
        return true;
    }

    bool parse_alternative(bool& nullable) {
        nullable = true;
        while (!at_end() && peek() != '|' && peek() != ')') {
            bool term_nullable = false;
            if (!parse_term(term_nullable)) return false;
            nullable = nullable && term_nullable;
        }
        return true;
    }

    bool parse_term(bool& nullable) {
        char32_t c = peek();
        nullable = true;
        // Assertions: never quantified in Unicode mode.
        if (c == '^') {
            ++pos_;
            out_ += "\\A";
            return no_quantifier();
        }
        if (c == '$') {
            ++pos_;
            out_ += "\\z";
            return no_quantifier();
        }
        if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
            out_ += '\\';
            out_ += static_cast<char>(peek(1));
            pos_ += 2;
            return no_quantifier();
        }
        if (lookahead(U"(?=") || lookahead(U"(?!") || lookahead(U"(?<=") || lookahead(U"(?<!")) {
            if (!enter()) return false;
            std::size_t opener = lookahead(U"(?<") ? 4 : 3;
            out_ += encode_utf8(std::u32string_view(source_).substr(pos_, opener));
            pos_ += opener;
            bool ignored = false;
            if (!parse_disjunction(ignored)) return false;
            if (peek() != ')') return fail("unterminated group");
            ++pos_;
            out_ += ')';
            leave();
            return no_quantifier();
        }
        std::size_t atom_start = out_.size();
        bool is_group = c == '(';
        if (!parse_atom(nullable)) return false;
        return parse_quantifier(atom_start, is_group, nullable);
    }

    bool no_quantifier() {
        char32_t c = peek();
        if (c == '*' || c == '+' || c == '?' || (c == '{' && quantifier_braces_ahead()))
            return fail("nothing to repeat");
        return true;
    }

    bool quantifier_braces_ahead() const {
        std::size_t p = pos_ + 1;
        std::size_t digits = 0;
        while (p < source_.size() && is_digit(source_[p])) ++p, ++digits;
        if (digits == 0) return false;
        if (p < source_.size() && source_[p] == ',') {
            ++p;
            while (p < source_.size() && is_digit(source_[p])) ++p;
        }
        return p < source_.size() && source_[p] == '}';
    }

    bool read_number(std::uint64_t& value) {
        value = 0;
        std::size_t digits = 0;
        while (is_digit(peek())) {
            value = std::min<std::uint64_t>(value * 10 + (peek() - '0'), std::uint64_t(1) << 53);
            ++pos_;
            ++digits;
        }
        return digits > 0;
    }

    // The quantifier after the atom written from atom_start, if any.
    bool parse_quantifier(std::size_t atom_start, bool is_group, bool& nullable) {
        char32_t c = peek();
        std::string quantifier;
        std::uint64_t low = 0;
        if (c == '*' || c == '+' || c == '?') {
            ++pos_;
            quantifier = static_cast<char>(c);
            low = c == '+' ? 1 : 0;
        } else if (c == '{') {
            if (!quantifier_braces_ahead()) return fail("lone \"{\"");
            ++pos_;
            read_number(low);
            std::optional<std::uint64_t> high = low;
            if (peek() == ',') {
                ++pos_;
                std::uint64_t value = 0;
                if (read_number(value)) high = value;
                else high.reset();
            }
            ++pos_;  // "}"
            if (high && *high < low) return fail("numbers out of order in {} quantifier");
            if (low > kMaxRepeat || (high && *high > kMaxRepeat))
                return fail("quantifier bounds above 65535 are not supported");
            quantifier = "{" + std::to_string(low);
            if (!high) quantifier += ",";
            else if (*high != low) quantifier += "," + std::to_string(*high);
            quantifier += "}";
        } else {
            return true;
        }
        if (peek() == '?') {
            ++pos_;
            quantifier += '?';
        }
        c = peek();
        if (c == '*' || c == '+' || c == '?' || (c == '{' && quantifier_braces_ahead()))
            return fail("nothing to repeat");
        if (is_group && nullable && low == 0) {
            // ECMAScript fails an optional iteration that matches nothing (so its
            // captures stay undefined); PCRE2 accepts it. The guard captures the rest
            // of the input before the iteration and refuses the same rest after it.
            std::string id = std::to_string(helpers_++);
            std::string atom = out_.substr(atom_start);
            out_.resize(atom_start);
            out_ += "(?:(?=(";
            out_ += kHelper;
            out_ += id;
            out_ += kEnd;
            out_ += "(?s:.*)))";
            out_ += atom;
            out_ += "(?!\\g{";
            out_ += kHelperReference;
            out_ += id;
            out_ += kEnd;
            out_ += "}\\z))";
        }
        out_ += quantifier;
        if (low == 0) nullable = true;
        return true;
    }

    bool parse_atom(bool& nullable) {
        char32_t c = peek();
        nullable = false;
        switch (c) {
            case '.':
                ++pos_;
                out_ += kNotLineTerminator;
                return true;
            case '(': return parse_group(nullable);
            case '[': {
                ++pos_;
                std::string text;
                if (!parse_class(text, nullable)) return false;
                out_ += text;
                return true;
            }
            case '\\': return parse_atom_escape(nullable);
            case '*': case '+': case '?': return fail("nothing to repeat");
            case '{': return fail(quantifier_braces_ahead() ? "nothing to repeat" : "lone \"{\"");
            case '}': return fail("lone \"}\"");
            case ']': return fail("lone \"]\"");
            case ')': case '|': return fail("unexpected character");
            default: break;
        }
        ++pos_;
        out_ += literal(c);
        return true;
    }

    bool parse_group(bool& nullable) {
        if (!enter()) return false;
        ++pos_;  // "("
        if (peek() == '?') {
            if (peek(1) == ':') {
                pos_ += 2;
                out_ += "(?:";
            } else if (peek(1) == '<') {
                ++pos_;
                std::u32string name;
                if (!parse_group_name_at(pos_, name)) return false;
                out_ += '(';
                out_ += kJsCapture;
            } else {
                return fail("invalid group");
            }
        } else {
            out_ += '(';
            out_ += kJsCapture;
        }
        if (!parse_disjunction(nullable)) return false;
        if (peek() != ')') return fail("unterminated group");
        ++pos_;
        out_ += ')';
        leave();
        return true;
    }

    void reference(std::uint64_t number) {
        out_ += "(?:\\g{";
        out_ += kJsReference;
        out_ += std::to_string(number);
        out_ += kEnd;
        out_ += "})";
    }

    bool parse_atom_escape(bool& nullable) {
        ++pos_;  // "\"
        if (at_end()) return fail("\\ at end of pattern");
        char32_t c = peek();
        if (c >= '1' && c <= '9') {
            std::uint64_t number = 0;
            read_number(number);
            if (number > total_groups_) return fail("invalid escape");
            reference(number);
            nullable = true;
            return true;
        }
        if (c == 'k') {
            ++pos_;
            std::u32string name;
            if (peek() != '<') return fail("invalid named reference");
            if (!parse_group_name_at(pos_, name)) return false;
            auto it = names_.find(name);
            if (it == names_.end()) return fail("invalid named capture referenced");
            reference(it->second);
            nullable = true;
            return true;
        }
        ClassSet set;
        bool is_class = false;
        if (!parse_class_escape(set, is_class)) return false;
        if (is_class) {
            out_ += emit_class(set, false);
            return true;
        }
        char32_t cp = 0;
        if (!parse_character_escape(cp, false)) return false;
        out_ += literal(cp);
        return true;
    }

    // Numbers the captures in order and writes out the back-references.
    Translation resolve() const {
        Translation result;
        std::vector<std::uint32_t> helper_numbers(helpers_, 0);
        std::uint32_t captures = 0;
        auto read_until_end = [&](std::size_t& i) {
            std::size_t end = out_.find(kEnd, i);
            std::uint32_t value = static_cast<std::uint32_t>(std::stoul(out_.substr(i, end - i)));
            i = end + 1;
            return value;
        };
        std::string stripped;
        stripped.reserve(out_.size());
        for (std::size_t i = 0; i < out_.size();) {
            char c = out_[i];
            if (c == kJsCapture) {
                result.capture_numbers.push_back(++captures);
                ++i;
            } else if (c == kHelper) {
                ++i;
                helper_numbers[read_until_end(i)] = ++captures;
            } else {
                stripped += c;
                ++i;
            }
        }
        for (std::size_t i = 0; i < stripped.size();) {
            char c = stripped[i];
            if (c == kJsReference || c == kHelperReference) {
                ++i;
                std::size_t end = stripped.find(kEnd, i);
                std::uint32_t value = static_cast<std::uint32_t>(std::stoul(stripped.substr(i, end - i)));
                i = end + 1;
                std::uint32_t number = c == kHelperReference ? helper_numbers[value]
                                                             : result.capture_numbers[value - 1];
                result.pattern += std::to_string(number);
            } else {
                result.pattern += c;
                ++i;
            }
        }
        return result;
    }

    // \d \D \w \W \s \S \p{..} \P{..} at pos (after "\"); is_class false when the
    // escape is something else (pos unchanged then).
    bool parse_class_escape(ClassSet& set, bool& is_class) {
        char32_t c = peek();
        is_class = true;
        switch (c) {
            case 'd': case 'D': case 'w': case 'W':
                ++pos_;
                set.items.push_back(std::string("\\") + static_cast<char>(c));
                return true;
            case 's':
                ++pos_;
                set.items.emplace_back(kWhiteSpaceItems);
                return true;
            case 'S':
                ++pos_;
                set.matchers.push_back("[^" + std::string(kWhiteSpaceItems) + "]");
                return true;
            case 'p': case 'P': {
                ++pos_;
                std::string item;
                if (!parse_property(c == 'P', item)) return false;
                set.items.push_back(std::move(item));
                return true;
            }
            default: is_class = false; return true;
        }
    }

    bool parse_property(bool negated, std::string& item) {
        if (peek() != '{') return fail("invalid property name");
        ++pos_;
        std::string name, value;
        bool has_value = false;
        while (!at_end() && peek() != '}') {
            char32_t c = peek();
            if (c == '=' && !has_value) {
                has_value = true;
            } else if (is_ascii_letter(c) || is_digit(c) || c == '_') {
                (has_value ? value : name) += static_cast<char>(c);
            } else {
                return fail("invalid property name");
            }
            ++pos_;
        }
        if (at_end()) return fail("invalid property name");
        ++pos_;  // "}"
        if (name.empty() || (has_value && value.empty())) return fail("invalid property name");
        std::string pcre;
        if (has_value) {
            if (name == "General_Category" || name == "gc") {
                auto it = general_categories().find(value);
                if (it == general_categories().end()) return fail("invalid property name");
                pcre = it->second;
            } else if (name == "Script" || name == "sc") {
                pcre = "sc:" + value;
            } else if (name == "Script_Extensions" || name == "scx") {
                pcre = "scx:" + value;
            } else {
                return fail("invalid property name");
            }
        } else if (auto it = general_categories().find(name); it != general_categories().end()) {
            pcre = it->second;
        } else if (is_property_of_strings(name)) {
            return fail("properties of strings are not supported");
        } else if (name == "Assigned") {
            pcre = "Cn";
            negated = !negated;
        } else {
            pcre = name;  // a binary property; PCRE2 checks the name
        }
        item = std::string(negated ? "\\P{" : "\\p{") + pcre + "}";
        return true;
    }

    // CharacterEscape (Unicode mode) at pos, after "\". In a class, \b is a backspace
    // and \- and the reserved punctuators are literal.
    bool parse_character_escape(char32_t& cp, bool in_class) {
        char32_t c = peek();
        switch (c) {
            case 'f': ++pos_; cp = 0x0C; return true;
            case 'n': ++pos_; cp = 0x0A; return true;
            case 'r': ++pos_; cp = 0x0D; return true;
            case 't': ++pos_; cp = 0x09; return true;
            case 'v': ++pos_; cp = 0x0B; return true;
            case 'c':
                if (is_ascii_letter(peek(1))) {
                    cp = peek(1) % 32;
                    pos_ += 2;
                    return true;
                }
                return fail("invalid unicode escape");
            case '0':
                if (is_digit(peek(1))) return fail("invalid decimal escape");
                ++pos_;
                cp = 0;
                return true;
            case 'x':
                if (is_hex_digit(peek(1)) && is_hex_digit(peek(2))) {
                    cp = static_cast<char32_t>(hex_value(peek(1)) * 16 + hex_value(peek(2)));
                    pos_ += 3;
                    return true;
                }
                return fail("invalid escape");
            case 'u': {
                std::size_t p = pos_;
                if (!read_unicode_escape(p, cp)) return fail("invalid unicode escape");
                pos_ = p;
                return true;
            }
            default: break;
        }
        if (is_syntax_character(c) || c == '/') {
            ++pos_;
            cp = c;
            return true;
        }
        if (in_class) {
            if (c == 'b') {
                ++pos_;
                cp = 0x08;
                return true;
            }
            // ClassSetReservedPunctuator (and "-").
            if (std::u32string_view(U"&-!#%,:;<=>@`~").find(c) != std::u32string_view::npos) {
                ++pos_;
                cp = c;
                return true;
            }
        }
        return fail("invalid escape");
    }

    // --- Classes ("v" mode) ----------------------------------------------------------

    // After "[": the class up to and including its "]", as one PCRE2 atom.
    bool parse_class(std::string& text, bool& nullable) {
        if (!enter()) return false;
        bool negated = false;
        if (peek() == '^') {
            negated = true;
            ++pos_;
        }
        ClassSet set;
        if (!parse_class_contents(set)) return false;
        if (peek() != ']') return fail("unterminated character class");
        ++pos_;
        if (negated && set.may_contain_strings()) return fail("negated character class may contain strings");
        nullable = std::find(set.strings.begin(), set.strings.end(), std::u32string()) != set.strings.end();
        text = emit_class(set, negated);
        leave();
        return true;
    }

    static bool is_reserved_double_punctuator(char32_t a, char32_t b) {
        return a == b && std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(a) != std::u32string_view::npos;
    }

    bool parse_class_contents(ClassSet& set) {
        if (peek() == ']') return true;  // the empty class
        // The first operand decides: a union, an intersection or a subtraction.
        ClassSet first;
        bool first_is_range = false;
        if (!parse_class_union_item(first, first_is_range)) return false;
        if (lookahead(U"&&") || lookahead(U"--")) {
            if (first_is_range) return fail("invalid set operation in character class");
            bool intersection = lookahead(U"&&");
            std::vector<ClassSet> operands;
            operands.push_back(std::move(first));
            while (lookahead(intersection ? U"&&" : U"--")) {
                pos_ += 2;
                if (intersection && peek() == '&') return fail("invalid set operation in character class");
                ClassSet operand;
                if (!parse_class_set_operand(operand)) return false;
                operands.push_back(std::move(operand));
            }
            if (peek() != ']') return fail("invalid set operation in character class");
            for (const auto& operand : operands) {
                if (operand.may_contain_strings())
                    return fail("strings in a character class set operation are not supported");
            }
            // Each operand matches one code point: intersection keeps what all
            // admit, subtraction what the first admits and the others do not.
            std::string text = "(?:";
            for (std::size_t i = intersection ? 0 : 1; i < operands.size(); ++i) {
                if (intersection && i + 1 == operands.size()) break;
                text += intersection ? "(?=" : "(?!";
                text += emit_class(operands[i], false);
                text += ")";
            }
            text += emit_class(intersection ? operands.back() : operands.front(), false);
            text += ")";
            set.matchers.push_back(std::move(text));
            return true;
        }
        merge(set, std::move(first));
        while (!at_end() && peek() != ']') {
            if (lookahead(U"&&") || lookahead(U"--")) return fail("invalid set operation in character class");
            ClassSet item;
            bool is_range = false;
            if (!parse_class_union_item(item, is_range)) return false;
            merge(set, std::move(item));
        }
        return true;
    }

    static void merge(ClassSet& into, ClassSet&& from) {
        for (auto& item : from.items) into.items.push_back(std::move(item));
        for (auto& matcher : from.matchers) into.matchers.push_back(std::move(matcher));
        for (auto& string : from.strings) into.strings.push_back(std::move(string));
    }

    // A ClassSetRange or a ClassSetOperand.
    bool parse_class_union_item(ClassSet& set, bool& is_range) {
        is_range = false;
        std::size_t start = pos_;
        char32_t low = 0;
        bool is_character = false;
        if (!parse_class_set_character(low, is_character)) return false;
        if (!is_character) {
            pos_ = start;
            return parse_class_set_operand(set);
        }
        if (peek() == '-' && peek(1) != '-') {
            ++pos_;
            char32_t high = 0;
            bool high_is_character = false;
            if (!parse_class_set_character(high, high_is_character)) return false;
            if (!high_is_character) return fail("invalid character class range");
            if (high < low) return fail("range out of order in character class");
            is_range = true;
            add_range(set, low, high);
            return true;
        }
        add_code_point(set, low);
        return true;
    }

    static void add_code_point(ClassSet& set, char32_t cp) {
        if (is_surrogate(cp)) return;  // UTF-8 text holds no surrogates
        set.items.push_back(hex_escape(cp));
    }

    static void add_range(ClassSet& set, char32_t low, char32_t high) {
        // Surrogates cannot appear in the input; cut them out of the range.
        if (low < 0xD800 && high > 0xDFFF) {
            set.items.push_back(hex_escape(low) + "-" + hex_escape(0xD7FF));
            set.items.push_back(hex_escape(0xE000) + "-" + hex_escape(high));
            return;
        }
        if (is_surrogate(low)) low = 0xE000;
        if (is_surrogate(high)) high = 0xD7FF;
        if (low > high) return;
        set.items.push_back(low == high ? hex_escape(low) : hex_escape(low) + "-" + hex_escape(high));
    }

    // A ClassSetCharacter at pos; is_character false (pos unchanged) when the next
    // thing is an operand of another kind.
    bool parse_class_set_character(char32_t& cp, bool& is_character) {
        is_character = false;
        if (at_end()) return fail("unterminated character class");
        char32_t c = peek();
        if (c == '[') return true;
        if (c == '\\') {
            char32_t next = peek(1);
            if (next == 'd' || next == 'D' || next == 'w' || next == 'W' || next == 's' || next == 'S' ||
                next == 'p' || next == 'P' || next == 'q')
                return true;
            ++pos_;
            if (at_end()) return fail("\\ at end of pattern");
            if (!parse_character_escape(cp, true)) return false;
            is_character = true;
            return true;
        }
        if (is_reserved_double_punctuator(c, peek(1))) return fail("invalid character in character class");
        if (std::u32string_view(U"()[]{}/-|").find(c) != std::u32string_view::npos)
            return fail("invalid character in character class");
        ++pos_;
        cp = c;
        is_character = true;
        return true;
    }

    // A ClassSetOperand: a nested class, a class escape, \q{...} or a character.
    bool parse_class_set_operand(ClassSet& set) {
        if (at_end()) return fail("unterminated character class");
        if (peek() == '[') {
            if (!enter()) return false;
            ++pos_;
            bool negated = false;
            if (peek() == '^') {
                negated = true;
                ++pos_;
            }
            ClassSet nested;
            if (!parse_class_contents(nested)) return false;
            if (peek() != ']') return fail("unterminated character class");
            ++pos_;
            if (negated && nested.may_contain_strings())
                return fail("negated character class may contain strings");
            if (!negated) merge(set, std::move(nested));
            else set.matchers.push_back(emit_class(nested, true));
            leave();
            return true;
        }
        if (peek() == '\\') {
            ++pos_;
            if (peek() == 'q') return parse_class_string_disjunction(set);
            bool is_class = false;
            if (!parse_class_escape(set, is_class)) return false;
            if (is_class) return true;
            --pos_;
        }
        char32_t cp = 0;
        bool is_character = false;
        if (!parse_class_set_character(cp, is_character)) return false;
        if (!is_character) return fail("invalid character class");
        add_code_point(set, cp);
        return true;
    }

    // After "\": q{a|bc|...}.
    bool parse_class_string_disjunction(ClassSet& set) {
        ++pos_;  // "q"
        if (peek() != '{') return fail("invalid escape");
        ++pos_;
        std::u32string current;
        auto finish = [&] {
            if (current.size() == 1) add_code_point(set, current[0]);
            else set.strings.push_back(current);
            current.clear();
        };
        while (true) {
            if (at_end()) return fail("unterminated class string disjunction");
            char32_t c = peek();
            if (c == '}') {
                ++pos_;
                finish();
                return true;
            }
            if (c == '|') {
                ++pos_;
                finish();
                continue;
            }
            char32_t cp = 0;
            if (c == '\\') {
                ++pos_;
                if (!parse_character_escape(cp, true)) return false;
            } else {
                if (is_reserved_double_punctuator(c, peek(1)) ||
                    std::u32string_view(U"()[]{}/-|").find(c) != std::u32string_view::npos)
                    return fail("invalid character in class string disjunction");
                ++pos_;
                cp = c;
            }
            current.push_back(cp);
        }
    }

    // One PCRE2 atom for the set (negated: its complement among code points).
    static std::string emit_class(const ClassSet& set, bool negated) {
        std::string bracket;
        if (!set.items.empty()) {
            bracket = negated && set.matchers.empty() ? "[^" : "[";
            for (const auto& item : set.items) bracket += item;
            bracket += "]";
        }
        if (set.matchers.empty() && set.strings.empty()) {
            if (set.items.empty()) return std::string(negated ? kAnyCodePoint : kNothing);
            return bracket;
        }
        std::vector<std::string> alternatives;
        // Strings first, longest first, as ECMAScript tries them.
        std::vector<std::u32string> strings = set.strings;
        std::stable_sort(strings.begin(), strings.end(),
                         [](const std::u32string& a, const std::u32string& b) { return a.size() > b.size(); });
        bool has_empty_string = false;
        for (const auto& string : strings) {
            if (string.empty()) {
                has_empty_string = true;
                continue;
            }
            std::string text;
            for (char32_t cp : string) text += literal(cp);
            alternatives.push_back(std::move(text));
        }
        if (!bracket.empty()) alternatives.push_back(bracket);
        for (const auto& matcher : set.matchers) alternatives.push_back(matcher);
        if (has_empty_string) alternatives.emplace_back();
        std::string joined = "(?:";
        for (std::size_t i = 0; i < alternatives.size(); ++i) {
            if (i > 0) joined += "|";
            joined += alternatives[i];
        }
        joined += ")";
        if (!negated) return joined;
        return "(?:(?!" + joined + ")" + std::string(kAnyCodePoint) + ")";
    }

    std::u32string source_;
    std::size_t pos_ = 0;
    std::string out_;
    std::uint32_t total_groups_ = 0;
    std::map<std::u32string, std::uint32_t> names_;
    std::uint32_t helpers_ = 0;
    std::size_t depth_ = 0;  // groups, lookarounds and classes open at pos_
    Error error_;
};

}  // namespace

Result<Translation> translate_ecmascript_regexp(std::string_view pattern) {
    return Translator(pattern).run();
}

std::uint32_t count_capturing_groups(std::string_view fragment) {
    Translator translator(fragment);
    (void)translator.prescan();
    return translator.total_groups();
}

}  // namespace platform::url_pattern_detail
