// The translation of ECMAScript regular expressions (Unicode sets mode) into
// PCRE2, on any pattern. A translation compiles with PCRE2 and the flags that URL
// patterns use, unless the pattern needs what the translation leaves PCRE2 to
// refuse (a lookbehind that it cannot bound, a property name that it does not
// know, a pattern beyond its size); it numbers exactly the pattern's captures, in
// order, within the compiled program's; and matching runs to an answer.
// Input fields: the pattern; a subject to match; a byte whose lowest bit asks for
// ignoring case.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "fuzz/fuzz_support.hpp"
#include "platform/url/url_pattern_internal.hpp"
#include "platform/text.hpp"

namespace {

namespace detail = platform::url_pattern_detail;

// What PCRE2 may refuse in a translation, by the translation's own account.
bool is_left_to_pcre2(int error) {
    switch (error) {
        case PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH:
        case PCRE2_ERROR_LOOKBEHIND_TOO_COMPLICATED:
        case PCRE2_ERROR_LOOKBEHIND_TOO_LONG:
        case PCRE2_ERROR_UNKNOWN_UNICODE_PROPERTY:
        case PCRE2_ERROR_MALFORMED_UNICODE_PROPERTY:
        case PCRE2_ERROR_PATTERN_TOO_LARGE:
        case PCRE2_ERROR_PATTERN_TOO_COMPLICATED:
            return true;
        default:
            return false;
    }
}

std::string pcre2_message(int error) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(error, buffer, sizeof buffer);
    if (n < 0) return std::to_string(error);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Fields fields(data, size);
    const std::string_view pattern = fields[0];
    platform::Result<detail::Translation> translated = detail::translate_ecmascript_regexp(pattern);
    const std::uint32_t groups = detail::count_capturing_groups(pattern);
    if (!translated) {
        fuzz::check(translated.error().message.starts_with("invalid regular expression: "),
                    "a refusal says what it refuses");
        return 0;
    }

    std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;
    if (fields.choice(2) & 1) flags |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    const std::string& text = translated->pattern;
    std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), flags, &error, &offset, nullptr),
        &pcre2_code_free);
    if (!code) {
        fuzz::check(is_left_to_pcre2(error), "a translation compiles with PCRE2: " + pcre2_message(error) + " in " +
                                                 fuzz::printable(text) + " from " + fuzz::printable(pattern));
        return 0;
    }

    std::uint32_t captures = 0;
    pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
    const auto& numbers = translated->capture_numbers;
    fuzz::check(numbers.size() == groups, "every capture of the pattern is numbered");
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        fuzz::check(numbers[i] >= 1 && numbers[i] <= captures, "capture numbers lie within the program's");
        fuzz::check(i == 0 || numbers[i] > numbers[i - 1], "captures keep their order");
    }

    // Matching ends with an answer (within limits, so that a pattern that
    // backtracks without end is no hang of the fuzzer's).
    const std::string subject = platform::lossy_utf8(fields[1]);
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(
        pcre2_match_context_create(nullptr), &pcre2_match_context_free);
    pcre2_set_match_limit(context.get(), 200000);
    pcre2_set_depth_limit(context.get(), 10000);
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
        pcre2_match_data_create_from_pattern(code.get(), nullptr), &pcre2_match_data_free);
    int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, match.get(),
                         context.get());
    fuzz::check(rc > 0 || rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
                    rc == PCRE2_ERROR_HEAPLIMIT,
                "matching gives an answer");
    if (rc > 0) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
        for (std::uint32_t number : numbers) {
            PCRE2_SIZE start = ovector[2 * number];
            PCRE2_SIZE end = ovector[2 * number + 1];
            if (start == PCRE2_UNSET) continue;
            fuzz::check(start <= end && end <= subject.size(), "a capture lies within the subject");
            fuzz::check(platform::is_valid_utf8(std::string_view(subject).substr(start, end - start)),
                        "a capture is whole characters");
        }
    }
    return 0;
}
