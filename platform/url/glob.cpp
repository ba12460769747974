// Label globs: "*" any run, "?" one code point, "[...]" a set (ranges, "[!...]"
// negated), "\" quotes the next code point. A label matches only as a whole.
#include <cstdint>
#include <utility>

#include "platform/url_pattern.hpp"

namespace platform {

struct LabelPattern::Token {
    enum class Kind { Literal, AnyRun, AnyOne, Set };
    Kind kind = Kind::Literal;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // for Set: inclusive code point ranges

    bool matches_one(char32_t cp) const {
        switch (kind) {
            case Kind::Literal: return cp == literal;
            case Kind::AnyOne: return true;
            case Kind::Set: {
                bool in = false;
                for (const auto& [low, high] : ranges) {
                    if (cp >= low && cp <= high) {
                        in = true;
                        break;
                    }
                }
                return in != negated;
            }
            case Kind::AnyRun: break;
        }
        return false;
    }
};

namespace {

// The code point at pos (advancing pos); an ill-formed byte reads as U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t b0 = byte(pos);
    std::size_t length = b0 < 0x80 ? 1 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3
                                     : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 0;
    if (length == 1) {
        ++pos;
        return b0;
    }
    if (length == 0 || pos + length > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    char32_t cp = b0 & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(pos + k) & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(pos + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not scalar values.
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        ++pos;
        return 0xFFFD;
    }
    pos += length;
    return cp;
}

Error glob_error(std::string_view text, const std::string& what) {
    return make_error("invalid label pattern \"" + std::string(text) + "\": " + what);
}

}  // namespace

Result<LabelPattern> parse_glob(std::string_view text) {
    std::vector<LabelPattern::Token> tokens;
    tokens.reserve(text.size());  // one token at most for each byte
    using Kind = LabelPattern::Token::Kind;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = next_code_point(text, pos);
        LabelPattern::Token token;
        if (c == '*') {
            // Runs of "*" are one "*".
            if (tokens.empty() || tokens.back().kind != Kind::AnyRun) {
                token.kind = Kind::AnyRun;
                tokens.push_back(std::move(token));
            }
            continue;
        }
        if (c == '?') {
            token.kind = Kind::AnyOne;
            tokens.push_back(std::move(token));
            continue;
        }
        if (c == '\\') {
            if (pos >= text.size()) return glob_error(text, "it ends with a lone \"\\\"");
            token.literal = next_code_point(text, pos);
            tokens.push_back(std::move(token));
            continue;
        }
        if (c != '[') {
            token.literal = c;
            tokens.push_back(std::move(token));
            continue;
        }
        token.kind = Kind::Set;
        auto unclosed = [&] {
            return glob_error(text, "the \"[\" at position " + std::to_string(start) + " is never closed by \"]\"");
        };
        if (pos < text.size() && text[pos] == '!') {
            token.negated = true;
            ++pos;
        }
        // A "]" right after "[" or "[!" is a member, not the end.
        bool first = true;
        while (true) {
            if (pos >= text.size()) return unclosed();
            char32_t low = next_code_point(text, pos);
            if (low == ']' && !first) break;
            first = false;
            if (low == '\\') {
                if (pos >= text.size()) return unclosed();
                low = next_code_point(text, pos);
            }
            char32_t high = low;
            if (pos + 1 < text.size() && text[pos] == '-' && text[pos + 1] != ']') {
                ++pos;
                high = next_code_point(text, pos);
                if (high == '\\') {
                    if (pos >= text.size()) return unclosed();
                    high = next_code_point(text, pos);
                }
                if (high < low) {
                    std::string range(text.substr(start, pos - start));
                    return glob_error(text, "the range in \"" + range + "\" runs backwards");
                }
            }
            token.ranges.emplace_back(low, high);
        }
        tokens.push_back(std::move(token));
    }
    LabelPattern pattern;
    pattern.text_ = std::string(text);
    pattern.tokens_ = std::make_shared<const std::vector<LabelPattern::Token>>(std::move(tokens));
    return pattern;
}

bool LabelPattern::matches(std::string_view label) const {
    using Kind = Token::Kind;
    if (!tokens_) return label.empty();  // a default-made pattern is the empty glob
    const std::vector<Token>& tokens = *tokens_;
    // One pass with a single resume point, the last "*": each "*" only moves that
    // point forward, so the work is at most the product of the two lengths.
    std::size_t p = 0;
    std::size_t s = 0;
    std::size_t star_token = tokens.size();
    std::size_t star_resume = 0;
    while (s < label.size()) {
        if (p < tokens.size() && tokens[p].kind == Kind::AnyRun) {
            star_token = p++;
            star_resume = s;
            continue;
        }
        std::size_t next = s;
        char32_t cp = next_code_point(label, next);
        if (p < tokens.size() && tokens[p].matches_one(cp)) {
            ++p;
            s = next;
            continue;
        }
        if (star_token == tokens.size()) return false;
        // Let the last "*" take one more code point and try again after it.
        p = star_token + 1;
        next_code_point(label, star_resume);
        s = star_resume;
    }
    while (p < tokens.size() && tokens[p].kind == Kind::AnyRun) ++p;
    return p == tokens.size();
}

}  // namespace platform
