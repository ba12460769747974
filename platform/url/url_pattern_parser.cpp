// The pattern-string parser (pattern string → part list), and the two ways back
// out of a part list: the regular expression with its group names, and the
// normalised pattern string that the getters show.
#include "platform/text.hpp"
#include "url_pattern_internal.hpp"

namespace platform::url_pattern_detail {
namespace {

// Serves two roles: it is the regexp written for a "*" token, and add_part compares a custom
// regexp against it so that "(.*)" is stored as a full wildcard rather than as a Regexp part.
constexpr std::string_view kFullWildcardRegexpValue = ".*";

// A one-shot parser. run sets tokens_ and walks them with index_, collecting plain text in
// pending_fixed_value_ until a group part needs it flushed. Helpers report failure by storing
// error_ and returning false, and run then returns that error.
class PatternParser {
public:
    PatternParser(const PatternOptions& options, EncodingCallback encoding_callback)
        : options_(options), encode_(encoding_callback), segment_wildcard_regexp_(generate_segment_wildcard_regexp(options)) {}

    // Each iteration tries these forms in order: an optional char followed by a name, regexp or
    // wildcard group; then a lone char or escaped char as plain text; then a "{...}" group;
    // otherwise the remaining token must be End. For example, "/:id" with pathname options gives
    // one SegmentWildcard part named "id" with prefix "/".
    Result<std::vector<Part>> run(std::string_view input) {
        auto tokens = tokenize_utf8(input, TokenizePolicy::Strict);
        if (!tokens) return tokens.error();
        tokens_ = std::move(*tokens);
        while (index_ < tokens_.size()) {
            const Token* char_token = try_consume_token(TokenType::Char);
            const Token* name_token = try_consume_token(TokenType::Name);
            // The name is consumed first so that a following "(...)" becomes its regexp. A "*"
            // counts as a wildcard only when there is no name, so in ":foo*" the "*" is left to be
            // read as a modifier.
            const Token* regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
            if (name_token || regexp_or_wildcard_token) {
                std::string prefix = char_token ? char_token->value : std::string();
                // A lone char is kept as a prefix only when it is exactly the options' prefix code
                // point. For hostname options (prefix '\0'), the "/" in "/:id" instead joins the
                // pending fixed text.
                if (!prefix.empty() && !is_prefix_code_point(prefix)) {
                    pending_fixed_value_ += prefix;
                    prefix.clear();
                }
                // The pending text is flushed before the group part is added, which keeps the
                // parts in input order.
                if (!maybe_add_part_from_pending_fixed_value()) return error_;
                const Token* modifier_token = try_consume_modifier_token();
                if (!add_part(prefix, name_token, regexp_or_wildcard_token, "", modifier_token)) return error_;
                continue;
            }
            // A char token consumed above that no group followed is still plain text, so it is
            // reused here instead of being consumed again.
            const Token* fixed_token = char_token;
            if (!fixed_token) fixed_token = try_consume_token(TokenType::EscapedChar);
            if (fixed_token) {
                pending_fixed_value_ += fixed_token->value;
                continue;
            }
            // Braces hold leading text, an optional name and/or regexp or wildcard, and trailing
            // text. The closing brace is required and may be followed by a modifier.
            const Token* open_token = try_consume_token(TokenType::Open);
            if (open_token) {
                std::string prefix = consume_text();
                name_token = try_consume_token(TokenType::Name);
                regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
                std::string suffix = consume_text();
                if (!consume_required_token(TokenType::Close)) return error_;
                const Token* modifier_token = try_consume_modifier_token();
                if (!add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token)) return error_;
                continue;
            }
            // No other form matched, so anything but End (a stray close brace or modifier, for
            // example) fails with that token's code point index.
            if (!maybe_add_part_from_pending_fixed_value()) return error_;
            if (!consume_required_token(TokenType::End)) return error_;
        }
        return std::move(parts_);
    }

private:
    bool is_prefix_code_point(std::string_view text) const {
        return options_.prefix != '\0' && text.size() == 1 && text[0] == options_.prefix;
    }

    // Requires index_ to be inside tokens_. The returned pointer points into tokens_, which is not
    // changed again after run fills it, so the token stays valid until the part is built.
    const Token* try_consume_token(TokenType type) {
        const Token& next = tokens_[index_];
        if (next.type != type) return nullptr;
        ++index_;
        return &next;
    }

    // add_part maps the token values "?", "*" and "+" to the three modifiers; "*" arrives as an
    // Asterisk token, the others as OtherModifier.
    const Token* try_consume_modifier_token() {
        if (const Token* token = try_consume_token(TokenType::OtherModifier)) return token;
        return try_consume_token(TokenType::Asterisk);
    }

    const Token* try_consume_regexp_or_wildcard_token(const Token* name_token) {
        const Token* token = try_consume_token(TokenType::Regexp);
        if (!name_token && !token) token = try_consume_token(TokenType::Asterisk);
        return token;
    }

    bool consume_required_token(TokenType type) {
        if (try_consume_token(type)) return true;
        const Token& found = tokens_[index_];
        error_ = make_error("invalid URL pattern syntax at code point " + std::to_string(found.index));
        return false;
    }

    // Gathers the run of char and escaped-char tokens inside braces. It stops at the first other
    // token, so the text before a name or regexp becomes the prefix and the text after it the
    // suffix.
    std::string consume_text() {
        std::string result;
        while (true) {
            const Token* token = try_consume_token(TokenType::Char);
            if (!token) token = try_consume_token(TokenType::EscapedChar);
            if (!token) break;
            result += token->value;
        }
        return result;
    }

    // out is written only on success. On failure the callback's error is kept in error_ for run to
    // return.
    bool encode_text(std::string_view text, std::string& out) {
        auto encoded = encode_(text);
        if (!encoded) {
            error_ = encoded.error();
            return false;
        }
        out = std::move(*encoded);
        return true;
    }

    // All the accumulated text goes through the callback in one call, and it is cleared only after
    // encoding succeeds.
    bool maybe_add_part_from_pending_fixed_value() {
        if (pending_fixed_value_.empty()) return true;
        Part part;
        if (!encode_text(pending_fixed_value_, part.value)) return false;
        pending_fixed_value_.clear();
        part.type = PartType::FixedText;
        part.modifier = PartModifier::None;
        parts_.push_back(std::move(part));
        return true;
    }

    // Builds one part from a group. The cases are: text in braces with no modifier (merged into
    // the pending text), text in braces with a modifier (its own fixed-text part), or a named,
    // regexp or wildcard part with prefix and suffix.
    bool add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard_token,
                  const std::string& suffix, const Token* modifier_token) {
        PartModifier modifier = PartModifier::None;
        if (modifier_token) {
            if (modifier_token->value == "?") modifier = PartModifier::Optional;
            else if (modifier_token->value == "*") modifier = PartModifier::ZeroOrMore;
            else if (modifier_token->value == "+") modifier = PartModifier::OneOrMore;
        }
        // Here the whole brace content has already gone into prefix, and suffix is empty. So
        // "/a{bc}d" yields a single fixed-text part "/abcd".
        if (!name_token && !regexp_or_wildcard_token && modifier == PartModifier::None) {
            // A "{foo}" grouping: plain text that joins the text around it.
            pending_fixed_value_ += prefix;
            return true;
        }
        if (!maybe_add_part_from_pending_fixed_value()) return false;
        if (!name_token && !regexp_or_wildcard_token) {
            // A "{foo}?" grouping: text with a modifier, a part of its own.
            if (prefix.empty()) return true;
            Part part;
            if (!encode_text(prefix, part.value)) return false;
            part.type = PartType::FixedText;
            part.modifier = modifier;
            parts_.push_back(std::move(part));
            return true;
        }
        std::string regexp_value;
        // A name with no regexp, as in ":id", matches one segment.
        if (!regexp_or_wildcard_token) regexp_value = segment_wildcard_regexp_;
        else if (regexp_or_wildcard_token->type == TokenType::Asterisk) regexp_value = kFullWildcardRegexpValue;
        else regexp_value = regexp_or_wildcard_token->value;
        PartType type = PartType::Regexp;
        // A custom regexp that spells out the segment wildcard or ".*" is normalised to the
        // matching wildcard type. Its value is cleared because regex and pattern generation
        // rebuild it from options.
        if (regexp_value == segment_wildcard_regexp_) {
            type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == kFullWildcardRegexpValue) {
            type = PartType::FullWildcard;
            regexp_value.clear();
        }
        std::string name;
        if (name_token) {
            name = name_token->value;
        } else if (regexp_or_wildcard_token) {
            name = std::to_string(next_numeric_name_);
            ++next_numeric_name_;
        }
        // Checks each earlier part, so a name repeated anywhere in the pattern, numeric or custom,
        // is rejected.
        for (const Part& part : parts_) {
            if (part.name == name) {
                error_ = make_error("duplicate group name \"" + name + "\" in URL pattern");
                return false;
            }
        }
        Part part;
        // Prefix and suffix are each passed through the encoding callback on their own, even when
        // empty.
        if (!encode_text(prefix, part.prefix)) return false;
        if (!encode_text(suffix, part.suffix)) return false;
        part.type = type;
        part.value = std::move(regexp_value);
        part.modifier = modifier;
        part.name = std::move(name);
        parts_.push_back(std::move(part));
        return true;
    }

    PatternOptions options_;
    EncodingCallback encode_;
    std::string segment_wildcard_regexp_;
    std::vector<Token> tokens_;
    std::vector<Part> parts_;
    std::string pending_fixed_value_;
    std::size_t index_ = 0;
    // The next numeric name for an unnamed group. It is shared across the whole pattern.
    std::size_t next_numeric_name_ = 0;
    // Holds the error that the most recent failing helper stored.
    Error error_;
};

// None maps to the empty string, so callers can append the result without checking.
std::string_view modifier_to_string(PartModifier modifier) {
    switch (modifier) {
        case PartModifier::ZeroOrMore: return "*";
        case PartModifier::Optional: return "?";
        case PartModifier::OneOrMore: return "+";
        case PartModifier::None: break;
    }
    return "";
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Returns 0 for empty text.
char32_t first_code_point(std::string_view text) {
    std::u32string decoded = decode_utf8(text);
    return decoded.empty() ? 0 : decoded.front();
}

}  // namespace

// Two shortcuts avoid the tokenizer and the parser: text with no pattern syntax, and a lone "*".
// Every other input is parsed in full.
Result<std::vector<Part>> parse_pattern_string(std::string_view input, const PatternOptions& options,
                                               EncodingCallback encode) {
    if (is_plain_pattern_text(input)) {
        // Nothing but character tokens: their text is one fixed-text part, or no
        // part at all when there is none.
        std::vector<Part> parts;
        // Empty input gives an empty part list without calling the callback.
        if (input.empty()) return parts;
        auto encoded = encode(input);
        if (!encoded) return encoded.error();
        Part& part = parts.emplace_back();
        part.type = PartType::FixedText;
        part.value = std::move(*encoded);
        part.modifier = PartModifier::None;
        return parts;
    }
    // Mirrors what the parser builds for "*": the first numeric name, no modifier, and an encoded
    // empty prefix and suffix.
    if (input == "*") {
        // A lone "*": one full wildcard, the first unnamed group, with the
        // (empty) prefix and suffix encoded as the parser would encode them.
        auto prefix = encode("");
        if (!prefix) return prefix.error();
        auto suffix = encode("");
        if (!suffix) return suffix.error();
        std::vector<Part> parts;
        Part& part = parts.emplace_back();
        part.type = PartType::FullWildcard;
        part.modifier = PartModifier::None;
        part.name = "0";
        part.prefix = std::move(*prefix);
        part.suffix = std::move(*suffix);
        return parts;
    }
    return PatternParser(options, encode).run(input);
}

// Works on bytes. Any of the eight listed syntax characters rules out the shortcut; other ASCII,
// such as "/" or ".", is plain text.
bool is_plain_pattern_text(std::string_view input) {
    bool ascii = true;
    for (char c : input) {
        switch (c) {
            case '*': case '+': case '?': case '\\': case '{': case '}': case ':': case '(':
                return false;
            default:
                // Non-ASCII bytes defer the decision to UTF-8 validation after the scan.
                if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
                break;
        }
    }
    // Ill-formed UTF-8 reads as U+FFFD, so only well-formed text is its own token text.
    return ascii || is_valid_utf8(input);
}

// Puts a backslash before each ASCII regexp metacharacter; for example, "a.b" becomes "a\\.b".
// Bytes at or above 0x80 pass through, so multi-byte UTF-8 stays intact.
std::string escape_regexp_string(std::string_view input) {
    std::string result;
    result.reserve(input.size());
    for (char c : input) {
        switch (c) {
            case '.': case '+': case '*': case '?': case '^': case '$': case '{': case '}':
            case '(': case ')': case '[': case ']': case '|': case '/': case '\\':
                result.push_back('\\');
                break;
            default: break;
        }
        result.push_back(c);
    }
    return result;
}

namespace {

// Escapes the characters that pattern syntax reads specially, including ':' and ')'. Unlike the
// regexp escaping, it does not escape '.', '/', '[' or '^'.
void append_escaped_pattern_string(std::string& out, std::string_view input) {
    for (char c : input) {
        switch (c) {
            case '+': case '*': case '?': case ':': case '{': case '}': case '(': case ')': case '\\':
                out.push_back('\\');
                break;
            default: break;
        }
        out.push_back(c);
    }
}

}  // namespace

std::string escape_pattern_string(std::string_view input) {
    std::string result;
    result.reserve(input.size());
    append_escaped_pattern_string(result, input);
    return result;
}

// The pathname delimiter '/' gives "[^\\/]+?" and the hostname delimiter '.' gives "[^\\.]+?".
// With no delimiter the result is "[^]+?", and ECMAScript's "[^]" matches any character.
std::string generate_segment_wildcard_regexp(const PatternOptions& options) {
    std::string result = "[^";
    if (options.delimiter != '\0') result += escape_regexp_string(std::string_view(&options.delimiter, 1));
    result += "]+?";
    return result;
}

// The regex is anchored with "^" and "$". Only non-fixed parts add a name and a capture, and their
// names and capture numbers stay index-aligned.
RegexAndNames generate_regex_and_name_list(const std::vector<Part>& parts, const PatternOptions& options) {
    RegexAndNames out;
    std::string& result = out.regex;
    result = "^";
    // Captures so far: one per named part, plus those inside custom regexps. Each
    // name is tied to its own part's capture, so a regexp with inner groups does not
    // shift the names of the parts after it.
    std::uint32_t captures = 0;
    for (const Part& part : parts) {
        if (part.type == PartType::FixedText) {
            if (part.modifier == PartModifier::None) {
                result += escape_regexp_string(part.value);
            } else {
                // The non-capturing group makes the modifier apply to the whole text, not just its
                // last character.
                result += "(?:";
                result += escape_regexp_string(part.value);
                result += ")";
                result += modifier_to_string(part.modifier);
            }
            continue;
        }
        out.names.push_back(part.name);
        // The part's own group is numbered before any groups inside its regexp are counted. For
        // example, a custom "(a)(b)" gets capture 1, and a following ":id" gets 4.
        out.groups.push_back(++captures);
        std::string regexp_value = part.value;
        if (part.type == PartType::SegmentWildcard) regexp_value = generate_segment_wildcard_regexp(options);
        else if (part.type == PartType::FullWildcard) regexp_value = kFullWildcardRegexpValue;
        else captures += count_capturing_groups(regexp_value);
        // For a repeated part, the modifier goes inside the capture so that the capture holds
        // every repetition, as in "((?:[^\\/]+?)+)".
        if (part.prefix.empty() && part.suffix.empty()) {
            if (part.modifier == PartModifier::None || part.modifier == PartModifier::Optional) {
                result += "(" + regexp_value + ")";
                result += modifier_to_string(part.modifier);
            } else {
                result += "((?:" + regexp_value + ")";
                result += modifier_to_string(part.modifier);
                result += ")";
            }
            continue;
        }
        // Prefix and suffix sit outside the capture but inside the optional group. For example,
        // pathname ":id?" becomes "(?:\\/([^\\/]+?))?".
        if (part.modifier == PartModifier::None || part.modifier == PartModifier::Optional) {
            result += "(?:";
            result += escape_regexp_string(part.prefix);
            result += "(" + regexp_value + ")";
            result += escape_regexp_string(part.suffix);
            result += ")";
            result += modifier_to_string(part.modifier);
            continue;
        }
        // A repeated part with a prefix or suffix: the first repetition without the
        // prefix, the later ones with suffix and prefix between them.
        result += "(?:";
        result += escape_regexp_string(part.prefix);
        result += "((?:" + regexp_value + ")(?:";
        result += escape_regexp_string(part.suffix);
        result += escape_regexp_string(part.prefix);
        result += "(?:" + regexp_value + "))*)";
        result += escape_regexp_string(part.suffix);
        result += ")";
        if (part.modifier == PartModifier::ZeroOrMore) result += "?";
        // The repeated copy of the regexp holds its inner captures a second time.
        if (part.type == PartType::Regexp) captures += count_capturing_groups(regexp_value);
    }
    result += "$";
    return out;
}

// Writes each part back in pattern syntax. Most of the work is deciding when braces or an escape
// are needed so that the text is not read differently, such as a name growing or a neighbouring
// char becoming a prefix.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
    std::string result;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous_part = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next_part = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == PartModifier::None) {
                append_escaped_pattern_string(result, part.value);
                continue;
            }
            result += "{";
            append_escaped_pattern_string(result, part.value);
            result += "}";
            result += modifier_to_string(part.modifier);
            continue;
        }
        // Numeric names come only from unnamed groups, so they are not written out; any name
        // starting with a non-digit is written as ":name".
        bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
        // Braces are needed for any suffix, or for a prefix other than the single options prefix
        // code point.
        bool needs_grouping = !part.suffix.empty() ||
                              (!part.prefix.empty() && !(part.prefix.size() == 1 && part.prefix[0] == options.prefix));
        // A bare ":foo" could absorb what follows. Fixed text "bar" would extend the name, and a
        // following unnamed "(x)" or "*" would become its regexp or modifier. For example, ":foo"
        // then fixed "bar" is written "{:foo}bar".
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
            part.modifier == PartModifier::None && next_part && next_part->prefix.empty() &&
            next_part->suffix.empty()) {
            if (next_part->type == PartType::FixedText) {
                needs_grouping = is_valid_name_code_point(first_code_point(next_part->value), false);
            } else {
                needs_grouping = !next_part->name.empty() && is_ascii_digit(next_part->name[0]);
            }
        }
        // If a prefix-less part follows fixed text ending in the prefix code point, as in "/" then
        // ":id", writing "/{:id}" keeps that "/" from being read as the part's prefix.
        if (!needs_grouping && part.prefix.empty() && previous_part && previous_part->type == PartType::FixedText &&
            !previous_part->value.empty() && options.prefix != '\0' && previous_part->value.back() == options.prefix) {
            needs_grouping = true;
        }
        if (needs_grouping) result += "{";
        append_escaped_pattern_string(result, part.prefix);
        if (custom_name) {
            result += ":";
            result += part.name;
        }
        // An unnamed segment wildcard has no ":name" to stand for it, so its regexp is written out
        // in parentheses.
        if (part.type == PartType::Regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            result += "(" + generate_segment_wildcard_regexp(options) + ")";
        } else if (part.type == PartType::FullWildcard) {
            // An unnamed full wildcard is written as "*" only where it cannot be read as the
            // previous part's modifier. Otherwise, and for any custom name, it is written "(.*)",
            // as in ":foo(.*)".
            if (!custom_name && (!previous_part || previous_part->type == PartType::FixedText ||
                                 previous_part->modifier != PartModifier::None || needs_grouping ||
                                 !part.prefix.empty())) {
                result += "*";
            } else {
                result += "(";
                result += kFullWildcardRegexpValue;
                result += ")";
            }
        }
        // A suffix starting with a name code point would extend the name, so it is escaped. Since
        // the suffix is non-empty, the part is already inside braces, as in "{:foo\\bar}".
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false)) {
            result += "\\";
        }
        append_escaped_pattern_string(result, part.suffix);
        if (needs_grouping) result += "}";
        // The modifier follows the closing brace when there is one, otherwise it follows the part
        // directly.
        result += modifier_to_string(part.modifier);
    }
    return result;
}

}  // namespace platform::url_pattern_detail
