// The pieces of URL pattern compilation that the url_pattern*.cpp files share:
// code point helpers, the tokenizer, the pattern-string parser and its part list,
// regular-expression generation, the ECMAScript-to-PCRE2 translation, the
// canonicalisation callbacks and the constructor-string parser.
#pragma once

#include "platform/text.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/url.hpp"
#include "platform/url_pattern.hpp"

namespace platform::url_pattern_detail {

// --- Code points ------------------------------------------------------------------

// Decodes UTF-8 into code points; each ill-formed sequence becomes U+FFFD (as a
// USVString conversion would make it).
bool is_ascii(std::string_view text);

// The identifier code points of ECMAScript (IdentifierStart / IdentifierPart).
bool is_valid_name_code_point(char32_t cp, bool first);

// --- Tokens -----------------------------------------------------------------------

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
    TokenType type = TokenType::InvalidChar;
    std::size_t index = 0;  // code point index of the token's first code point in the input
    std::string value;      // UTF-8
};

enum class TokenizePolicy { Strict, Lenient };

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy);
// The same for text known to be ASCII, where code point indices are byte indices.
Result<std::vector<Token>> tokenize_ascii(std::string_view input, TokenizePolicy policy);
// UTF-8 text (ill-formed sequences read as U+FFFD).
Result<std::vector<Token>> tokenize_utf8(std::string_view input, TokenizePolicy policy);

// --- Parts --------------------------------------------------------------------------

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class PartModifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type = PartType::FixedText;
    std::string value;
    PartModifier modifier = PartModifier::None;
    std::string name;
    std::string prefix;
    std::string suffix;
};

// The options of one component: delimiter and prefix code points ('\0' for none).
struct PatternOptions {
    char delimiter = '\0';
    char prefix = '\0';
    bool ignore_case = false;
};

constexpr PatternOptions kDefaultOptions{};
constexpr PatternOptions kHostnameOptions{'.', '\0', false};
constexpr PatternOptions kPathnameOptions{'/', '/', false};

// Validates and encodes one fixed-text piece of a pattern string.
using EncodingCallback = Result<std::string> (*)(std::string_view);

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const PatternOptions& options,
                                               EncodingCallback encode);
// True when the text holds none of the characters that pattern syntax gives a
// meaning to (and is well-formed UTF-8): its part list is its encoded self.
bool is_plain_pattern_text(std::string_view input);

std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);
std::string generate_segment_wildcard_regexp(const PatternOptions& options);

struct RegexAndNames {
    std::string regex;                 // ECMAScript syntax, as the standard writes it
    std::vector<std::string> names;    // the group name list
    std::vector<std::uint32_t> groups; // for each name, the number of the capture that belongs to its part
};

RegexAndNames generate_regex_and_name_list(const std::vector<Part>& parts, const PatternOptions& options);
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);

// --- ECMAScript regular expressions on PCRE2 ------------------------------------------

struct Translation {
    std::string pattern;                         // PCRE2 syntax
    std::vector<std::uint32_t> capture_numbers;  // ECMAScript capture n is PCRE2 capture capture_numbers[n - 1]
};

// Translates an ECMAScript pattern (Unicode sets mode, the "v" flag) into a PCRE2
// pattern with the same meaning, or an error for a pattern that ECMAScript
// rejects or that PCRE2 cannot express.
Result<Translation> translate_ecmascript_regexp(std::string_view pattern);

// The number of capturing groups in an ECMAScript pattern fragment.
std::uint32_t count_capturing_groups(std::string_view fragment);

// --- Components ----------------------------------------------------------------------

// One compiled component: its pattern string, its PCRE2 program and its groups.
class Component {
public:
    static Result<Component> compile(std::string_view input, EncodingCallback encode, const PatternOptions& options);

    const std::string& pattern_string() const { return pattern_string_; }
    bool has_regexp_groups() const { return has_regexp_groups_; }

    bool matches(std::string_view input) const;
    // The match with its groups, or nothing.
    std::optional<UrlPatternComponentResult> exec(std::string_view input) const;
    // A component that is exactly "*": it admits every input without a line terminator.
    bool is_full_wildcard() const { return shape_ == Shape::FullWildcard; }

    struct Program;  // the compiled PCRE2 program

    Component(Component&&) noexcept;
    Component& operator=(Component&&) noexcept;
    ~Component();

private:
    enum class Shape { General, Exact, FullWildcard };

    Component();

    std::string pattern_string_;
    std::vector<std::string> names_;
    std::vector<std::uint32_t> groups_;
    bool has_regexp_groups_ = false;
    Shape shape_ = Shape::General;
    std::string exact_;  // the one input that an Exact component admits
    std::unique_ptr<Program> program_;
};

// True when text holds a code point that ECMAScript's "." does not match.
bool has_line_terminator(std::string_view text);

// --- Canonicalisation ---------------------------------------------------------------

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value);
Result<std::string> canonicalize_port_for(std::string_view value, std::optional<std::string_view> protocol);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

// The protocol, hostname and port callbacks take short cuts for the common texts
// (a plain scheme, a plain ASCII domain, digits); these run the URL parser on
// every text, and give the same results.
Result<std::string> canonicalize_protocol_by_url_parser(std::string_view value);
Result<std::string> canonicalize_hostname_by_url_parser(std::string_view value);
Result<std::string> canonicalize_port_by_url_parser(std::string_view value, std::optional<std::string_view> protocol);

bool hostname_pattern_is_ipv6(std::string_view pattern);
bool protocol_component_matches_special_scheme(const Component& protocol);

// --- URLPatternInit -----------------------------------------------------------------

// The component strings that the constructor-string parser finds; absent ones
// are std::nullopt.
Result<UrlPatternInit> parse_constructor_string(std::string_view input);

enum class InitMode { Pattern, Url };

// "process a URLPatternInit" with all of the defaults null (pattern mode) or
// empty (url mode).
Result<UrlPatternInit> process_init(UrlPatternInit init, InitMode mode);

}  // namespace platform::url_pattern_detail
