// The URL pattern tokenizer, and the code point helpers that pattern compilation
// shares.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <type_traits>

#include "url_pattern_internal.hpp"

namespace platform::url_pattern_detail {

namespace {

// A one-code-point test by a Unicode property class; PCRE2 carries the tables.
class CodePointClass {
public:
    // When compilation fails, pcre2_compile leaves code_ null, so contains returns false for every
    // code point. The error code and offset are not used.
    explicit CodePointClass(const char* pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF, &error, &offset,
                              nullptr);
    }
    ~CodePointClass() { pcre2_code_free(code_); }
    // Copying is deleted because the object owns the compiled code, and two copies would each free
    // it.
    CodePointClass(const CodePointClass&) = delete;
    CodePointClass& operator=(const CodePointClass&) = delete;

    // Values above U+10FFFF and surrogates are not scalar values and have no UTF-8 form, so they
    // are refused before matching. Each call encodes one code point and matches it against the
    // anchored pattern. A no-match and a match error both return a negative rc, so both give
    // false.
    bool contains(char32_t cp) const {
        if (!code_ || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        std::string text;
        append_utf8(text, cp);
        pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
        int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, nullptr);
        pcre2_match_data_free(data);
        return rc >= 0;
    }

private:
    pcre2_code* code_ = nullptr;
};

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// ASCII is decided by hand: letters, '$' and '_' are valid anywhere, and digits only after the
// first position. So "a1" is a valid name and "1a" is not. Other code points are checked against
// ID_Start when first and ID_Continue after that. ZWNJ and ZWJ are also accepted in later
// positions.
bool is_valid_name_code_point(char32_t cp, bool first) {
    if (cp < 0x80) {
        if (is_ascii_alpha(cp) || cp == '$' || cp == '_') return true;
        return !first && is_ascii_digit(cp);
    }
    if (first) {
        // The static class is compiled once, on the first non-ASCII first code point. \A and \z
        // make the whole one-code-point subject fall in the class.
        static const CodePointClass id_start("\\A\\p{ID_Start}\\z");
        return id_start.contains(cp);
    }
    if (cp == 0x200C || cp == 0x200D) return true;
    static const CodePointClass id_continue("\\A\\p{ID_Continue}\\z");
    return id_continue.contains(cp);
}

namespace {

// Runs on code points (std::u32string_view) or on text known to be ASCII
// (std::string_view), where a byte is a code point and a token's value is a
// plain substring.
template <typename Input>
class Tokenizer {
public:
    Tokenizer(Input input, TokenizePolicy policy) : input_(input), policy_(policy) {
        // Every token but the last takes at least one code point.
        tokens_.reserve(input.size() + 1);
    }

    // index_ is where the current token starts. Each branch reads the code point there into
    // code_point_, with next_index_ one past it, and add_token then moves index_ on. A strict
    // tokenizer returns the first error. Otherwise the output always ends with an End token.
    Result<std::vector<Token>> run() {
        while (index_ < input_.size()) {
            seek_and_get_next_code_point(index_);
            if (code_point_ == '*') {
                add_token_with_default_position_and_length(TokenType::Asterisk);
                continue;
            }
            if (code_point_ == '+' || code_point_ == '?') {
                add_token_with_default_position_and_length(TokenType::OtherModifier);
                continue;
            }
            if (code_point_ == '\\') {
                // A trailing backslash has nothing to escape. The error token's value is the
                // backslash alone.
                if (index_ == input_.size() - 1) {
                    if (!process_tokenizing_error(next_index_, index_)) return error_;
                    continue;
                }
                // The value is the escaped code point without the backslash. "\\*" gives an
                // EscapedChar "*" whose index is the backslash's position.
                std::size_t escaped_index = next_index_;
                get_next_code_point();
                add_token_with_default_length(TokenType::EscapedChar, next_index_, escaped_index);
                continue;
            }
            if (code_point_ == '{') {
                add_token_with_default_position_and_length(TokenType::Open);
                continue;
            }
            if (code_point_ == '}') {
                add_token_with_default_position_and_length(TokenType::Close);
                continue;
            }
            if (code_point_ == ':') {
                // Reads name code points after the ':'. Only the code point right after the colon
                // is tested as a first code point. ":foo/" gives the Name "foo", and tokenizing
                // goes on at '/'.
                std::size_t name_position = next_index_;
                std::size_t name_start = name_position;
                while (name_position < input_.size()) {
                    seek_and_get_next_code_point(name_position);
                    bool first_code_point = name_position == name_start;
                    if (!is_valid_name_code_point(code_point_, first_code_point)) break;
                    name_position = next_index_;
                }
                // A colon not followed by a valid name code point, or at the end, is an error
                // whose value is ":". Tokenizing resumes just after the colon.
                if (name_position <= name_start) {
                    if (!process_tokenizing_error(name_start, index_)) return error_;
                    continue;
                }
                add_token_with_default_length(TokenType::Name, name_position, name_start);
                continue;
            }
            if (code_point_ == '(') {
                if (!tokenize_regexp()) return error_;
                continue;
            }
            add_token_with_default_position_and_length(TokenType::Char);
        }
        // The End token sits at the input's size and has an empty value.
        add_token_with_default_length(TokenType::End, index_, index_);
        return std::move(tokens_);
    }

private:
    // The "(" case of the tokenizer; false when a strict tokenizer fails.
    bool tokenize_regexp() {
        // depth counts the open groups, starting with the '(' already read. regexp_start is the
        // first unit inside it.
        std::size_t depth = 1;
        std::size_t regexp_position = next_index_;
        std::size_t regexp_start = regexp_position;
        bool error = false;
        while (regexp_position < input_.size()) {
            seek_and_get_next_code_point(regexp_position);
            if (code_point_ > 0x7F) {
                if (!process_tokenizing_error(regexp_start, index_)) return false;
                error = true;
                break;
            }
            // A '?' right after the opening parenthesis, as in "(?x)", is refused.
            if (regexp_position == regexp_start && code_point_ == '?') {
                if (!process_tokenizing_error(regexp_start, index_)) return false;
                error = true;
                break;
            }
            // A backslash also takes the next code point, so an escaped ')' or '(' does not change
            // depth.
            if (code_point_ == '\\') {
                if (regexp_position == input_.size() - 1) {
                    if (!process_tokenizing_error(regexp_start, index_)) return false;
                    error = true;
                    break;
                }
                get_next_code_point();
                if (code_point_ > 0x7F) {
                    if (!process_tokenizing_error(regexp_start, index_)) return false;
                    error = true;
                    break;
                }
                regexp_position = next_index_;
                continue;
            }
            if (code_point_ == ')') {
                --depth;
                if (depth == 0) {
                    regexp_position = next_index_;
                    break;
                }
            } else if (code_point_ == '(') {
                ++depth;
                if (regexp_position == input_.size() - 1) {
                    if (!process_tokenizing_error(regexp_start, index_)) return false;
                    error = true;
                    break;
                }
                std::size_t temporary_position = next_index_;
                get_next_code_point();
                if (code_point_ != '?') {
                    if (!process_tokenizing_error(regexp_start, index_)) return false;
                    error = true;
                    break;
                }
                // Stepping back lets the next pass read the '?' again, so it is not skipped.
                next_index_ = temporary_position;
            }
            regexp_position = next_index_;
        }
        // In lenient mode the error token "(" is already recorded and index_ is at regexp_start,
        // so tokenizing resumes inside the parentheses.
        if (error) return true;
        if (depth != 0) return process_tokenizing_error(regexp_start, index_);
        // regexp_position is past the closing ')', which the length leaves out. "(ab)" at 0 gives
        // start 1, position 4, length 4-1-1 = 2 and value "ab". "()" gives length 0, which is an
        // error.
        std::size_t regexp_length = regexp_position - regexp_start - 1;
        if (regexp_length == 0) return process_tokenizing_error(regexp_start, index_);
        add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
        return true;
    }

    // Reads the unit at next_index_ and steps past it. Callers must keep next_index_ inside the
    // input, which the size checks before each direct call do. Bytes go through unsigned char so
    // they do not sign-extend.
    void get_next_code_point() {
        if constexpr (std::is_same_v<Input, std::string_view>)
            code_point_ = static_cast<unsigned char>(input_[next_index_]);
        else
            code_point_ = input_[next_index_];
        ++next_index_;
    }

    void seek_and_get_next_code_point(std::size_t index) {
        next_index_ = index;
        get_next_code_point();
    }

    // The token's index is always index_, its start. Its value is a slice that can be narrower
    // than the range it consumes, as for escaped chars, names and regexps. Code point input is
    // re-encoded as UTF-8.
    void add_token(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
        Token& token = tokens_.emplace_back();
        token.type = type;
        token.index = index_;
        if constexpr (std::is_same_v<Input, std::string_view>)
            token.value.assign(input_.substr(value_position, value_length));
        else
            token.value = encode_utf8(input_.substr(value_position, value_length));
        index_ = next_position;
    }

    void add_token_with_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }

    void add_token_with_default_position_and_length(TokenType type) {
        add_token_with_default_length(type, next_index_, index_);
    }

    // A strict tokenizer fails (false, with the error set); a lenient one records
    // an invalid-char token and goes on.
    bool process_tokenizing_error(std::size_t next_position, std::size_t value_position) {
        if (policy_ == TokenizePolicy::Strict) {
            error_ = make_error("invalid URL pattern syntax at code point " + std::to_string(index_));
            return false;
        }
        add_token_with_default_length(TokenType::InvalidChar, next_position, value_position);
        return true;
    }

    Input input_;
    TokenizePolicy policy_;
    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    std::size_t next_index_ = 0;
    char32_t code_point_ = 0;
    Error error_;
};

}  // namespace

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
    return Tokenizer<std::u32string_view>(input, policy).run();
}

Result<std::vector<Token>> tokenize_ascii(std::string_view input, TokenizePolicy policy) {
    return Tokenizer<std::string_view>(input, policy).run();
}

// For ASCII, bytes and code points coincide, so tokenizing the bytes directly gives the same
// tokens and indices as decoding first.
Result<std::vector<Token>> tokenize_utf8(std::string_view input, TokenizePolicy policy) {
    if (is_ascii(input)) return tokenize_ascii(input, policy);
    return tokenize(decode_utf8(input), policy);
}

// Empty text counts as ASCII.
bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace platform::url_pattern_detail
