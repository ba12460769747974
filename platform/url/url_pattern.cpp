// URL patterns: compiling the eight components once, and matching URL texts,
// parsed URL records and init dictionaries against them.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <charconv>
#include <initializer_list>

#include "platform/text.hpp"
#include "url_pattern_internal.hpp"

namespace platform {

using namespace url_pattern_detail;

namespace url_pattern_detail {

// Owns one compiled PCRE2 program and frees it on destruction; copying is deleted so that exactly
// one owner frees the code.
struct Component::Program {
    pcre2_code* code = nullptr;
    bool jit = false;
    // Set by compile to the pattern's capture count plus one, so a match never needs more ovector
    // pairs than this.
    std::uint32_t pairs = 1;  // ovector pairs a match needs: the whole match and every capture

    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { pcre2_code_free(code); }
};

namespace {

// Match data is per thread: a compiled program is shared, the scratch space is not.
pcre2_match_data* match_data_for(std::uint32_t pairs) {
    // Frees the thread's match data when the thread ends; pairs records how many ovector pairs
    // that data was created with.
    struct Holder {
        pcre2_match_data* data = nullptr;
        std::uint32_t pairs = 0;
        ~Holder() { pcre2_match_data_free(data); }
    };
    thread_local Holder holder;
    // The block is only replaced when a program needs more pairs, and never made smaller than 16,
    // so most programs share one allocation: a first call for 3 pairs creates 16, a later call for
    // 20 frees it and creates 20. If creation fails, pairs drops to 0 so the next call tries
    // again, and null is returned.
    if (holder.pairs < pairs) {
        pcre2_match_data_free(holder.data);
        holder.data = pcre2_match_data_create(std::max<std::uint32_t>(pairs, 16), nullptr);
        holder.pairs = holder.data ? std::max<std::uint32_t>(pairs, 16) : 0;
    }
    return holder.data;
}

// Runs the program; the match data holds the captures when the result is true.
bool run_program(const Component::Program& program, std::string_view input, pcre2_match_data*& data) {
    // The captures stay readable only until the next run on this thread replaces a too-small
    // block, so callers read the ovector before running another program.
    data = match_data_for(program.pairs);
    if (!data) return false;
    auto subject = reinterpret_cast<PCRE2_SPTR>(input.data());
    int rc = 0;
    // The JIT entry point skips the UTF check, so it only takes text known to be valid.
    if (program.jit && is_ascii(input)) rc = pcre2_jit_match(program.code, subject, input.size(), 0, 0, data, nullptr);
    else rc = pcre2_match(program.code, subject, input.size(), 0, 0, data, nullptr);
    // Anything but a match (no match, invalid UTF-8, a resource limit) admits nothing.
    return rc > 0;
}

// Turns a PCRE2 error code into its message; a negative return from pcre2_get_error_message means
// no message was written, so the bare number is used instead.
std::string pcre2_error_text(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

}  // namespace

// Works on UTF-8 bytes directly: LF, CR and the three-byte forms of U+2028 and U+2029 count as
// line terminators. The i + 2 bound keeps a truncated sequence at the end from being read past the
// string.
bool has_line_terminator(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n' || c == '\r') return true;
        // U+2028 and U+2029: E2 80 A8 / E2 80 A9.
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            return true;
    }
    return false;
}

// Defaulted here, where Program is a complete type, so that the owning pointer to it can be moved
// and destroyed.
Component::Component() = default;
Component::Component(Component&&) noexcept = default;
Component& Component::operator=(Component&&) noexcept = default;
Component::~Component() = default;

// Parses the pattern text into parts, keeps its normalized pattern string, and then either picks a
// shape that needs no regex or builds, translates and compiles one.
Result<Component> Component::compile(std::string_view input, EncodingCallback encode, const PatternOptions& options) {
    auto parts = parse_pattern_string(input, options, encode);
    if (!parts) return parts.error();

    Component component;
    component.pattern_string_ = generate_pattern_string(*parts, options);
    for (const Part& part : *parts) {
        if (part.type == PartType::Regexp) component.has_regexp_groups_ = true;
    }
    // Two shapes need no regular expression at all: fixed text (or nothing)
    // compared byte for byte, and a lone "*". Most components of origin patterns
    // are one of them, so they cost nothing to compile.
    if (parts->empty()) {
        component.shape_ = Shape::Exact;
        return component;
    }
    // A lone fixed part is only compared byte for byte when case is respected; with ignore_case it
    // falls through to a caseless regex.
    if (parts->size() == 1) {
        Part& only = parts->front();
        if (only.type == PartType::FixedText && only.modifier == PartModifier::None && !options.ignore_case) {
            component.shape_ = Shape::Exact;
            component.exact_ = std::move(only.value);
            return component;
        }
        // A plain "*" with a modifier, prefix or suffix changes what it matches, so only the bare
        // form gets this shortcut.
        if (only.type == PartType::FullWildcard && only.modifier == PartModifier::None && only.prefix.empty() &&
            only.suffix.empty()) {
            // Its one group, as the generated name list would hold it.
            component.shape_ = Shape::FullWildcard;
            component.names_.push_back(std::move(only.name));
            return component;
        }
    }

    // The names and their group numbers come from the generated regex; the translation may
    // renumber captures, which is why groups_ is mapped through capture_numbers below.
    RegexAndNames generated = generate_regex_and_name_list(*parts, options);
    component.names_ = std::move(generated.names);
    auto translated = translate_ecmascript_regexp(generated.regex);
    if (!translated) return translated.error();

    component.program_ = std::make_unique<Program>();
    // PCRE2_MATCH_UNSET_BACKREF lets a backreference to a group that has not matched match the
    // empty string, as ECMAScript does; PCRE2_NEVER_BACKSLASH_C refuses the \C escape, which could
    // split a UTF-8 character.
    std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;
    if (options.ignore_case) flags |= PCRE2_CASELESS;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    const std::string& pcre2_pattern = translated->pattern;
    component.program_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcre2_pattern.data()), pcre2_pattern.size(),
                                              flags, &error_code, &error_offset, nullptr);
    if (!component.program_->code)
        return make_error("invalid regular expression: " + pcre2_error_text(error_code));
    std::uint32_t capture_count = 0;
    // The capture count sizes the ovector: for two captures, pairs is 3 (the whole match plus each
    // capture).
    pcre2_pattern_info(component.program_->code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
    component.program_->pairs = capture_count + 1;
    // Each name's capture, renumbered as the translation numbered it.
    for (std::uint32_t group : generated.groups) component.groups_.push_back(translated->capture_numbers.at(group - 1));
    // A JIT failure is not an error: jit stays false and every match goes through the interpreter.
    component.program_->jit = pcre2_jit_compile(component.program_->code, PCRE2_JIT_COMPLETE) == 0;
    return component;
}

// Only the General shape reaches run_program; the other two shapes have no program to run.
bool Component::matches(std::string_view input) const {
    switch (shape_) {
        case Shape::Exact: return input == exact_;
        // Agrees with the regex a bare "*" would compile to: anything, as long as it holds no line
        // terminator.
        case Shape::FullWildcard: return !has_line_terminator(input);
        case Shape::General: break;
    }
    pcre2_match_data* data = nullptr;
    return run_program(*program_, input, data);
}

// Like matches, but also fills the named groups; the result keeps its own copy of the input.
std::optional<UrlPatternComponentResult> Component::exec(std::string_view input) const {
    UrlPatternComponentResult result;
    result.input = std::string(input);
    switch (shape_) {
        case Shape::Exact:
            if (input != exact_) return std::nullopt;
            return result;
        case Shape::FullWildcard:
            if (has_line_terminator(input)) return std::nullopt;
            // A bare "*" captures the whole input under its one name.
            result.groups.emplace(names_.front(), result.input);
            return result;
        case Shape::General: break;
    }
    pcre2_match_data* data = nullptr;
    if (!run_program(*program_, input, data)) return std::nullopt;
    // Each name reads the ovector pair of its translated group number: a name mapped to group 2
    // reads ovector[4] and ovector[5]. An unset start means that group took no part in the match,
    // so its value is empty rather than "".
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    for (std::size_t i = 0; i < names_.size(); ++i) {
        std::uint32_t group = groups_[i];
        PCRE2_SIZE start = ovector[2 * group];
        PCRE2_SIZE end = ovector[2 * group + 1];
        if (start == PCRE2_UNSET) result.groups[names_[i]] = std::nullopt;
        else result.groups[names_[i]] = std::string(input.substr(start, end - start));
    }
    return result;
}

}  // namespace url_pattern_detail

namespace {

// The order of the compiled components and of every eight-element array in this file; kCount is
// their number.
enum Index : std::size_t { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash, kCount };

constexpr std::array<std::string_view, kCount> kComponentNames = {"protocol", "username", "password", "hostname",
                                                                  "port",     "pathname", "search",   "hash"};

// Text as a USVString: ill-formed UTF-8 becomes U+FFFD.
std::string scalar_values(std::string_view text) {
    // Valid UTF-8 is copied as it is; anything else goes through lossy_utf8.
    return is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
}

void make_scalar_values(std::optional<std::string>& text) {
    if (text && !is_valid_utf8(*text)) *text = lossy_utf8(*text);
}

// Converts all nine optional fields, base_url included, so that later steps see only well-formed
// text.
UrlPatternInit scalar_values(UrlPatternInit init) {
    for (auto* text : {&init.protocol, &init.username, &init.password, &init.hostname, &init.port, &init.pathname,
                       &init.search, &init.hash, &init.base_url})
        make_scalar_values(*text);
    return init;
}

// Maps an Index to its field of the result; only kHash reaches the default case from the loops
// below, which stop before kCount.
UrlPatternComponentResult& result_slot(UrlPatternResult& result, std::size_t index) {
    switch (index) {
        case kProtocol: return result.protocol;
        case kUsername: return result.username;
        case kPassword: return result.password;
        case kHostname: return result.hostname;
        case kPort: return result.port;
        case kPathname: return result.pathname;
        case kSearch: return result.search;
        default: return result.hash;
    }
}

// The eight strings that matching compares, from a URL record.
std::array<std::string, kCount> url_components(const Url& url) {
    // A URL without a host, port, query or fragment gives an empty string for that component, so
    // patterns see "" instead of a missing value.
    return {url.scheme,
            url.username,
            url.password,
            url.host ? url.host->serialize() : std::string(),
            url.port ? std::to_string(*url.port) : std::string(),
            url.serialize_path(),
            url.query.value_or(std::string()),
            url.fragment.value_or(std::string())};
}

}  // namespace

// Shared through a shared_ptr, so copies of a UrlPattern use the same compiled programs.
struct UrlPattern::Compiled {
    std::vector<Component> components;  // in the order of Index
    bool has_regexp_groups = false;

    const Component& operator[](std::size_t index) const { return components[index]; }

    // Stops at the first component that fails; a result exists only when all eight match.
    std::optional<UrlPatternResult> exec(const std::array<std::string, kCount>& inputs) const {
        UrlPatternResult result;
        for (std::size_t i = 0; i < kCount; ++i) {
            auto component_result = components[i].exec(inputs[i]);
            if (!component_result) return std::nullopt;
            result_slot(result, i) = std::move(*component_result);
        }
        return result;
    }

    bool test(const std::array<std::string, kCount>& inputs) const {
        for (std::size_t i = 0; i < kCount; ++i) {
            if (!components[i].matches(inputs[i])) return false;
        }
        return true;
    }
};

// A pattern string without a protocol is relative, so it is refused unless a base URL is given to
// resolve it against.
Result<UrlPattern> UrlPattern::create(std::string_view input, std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
    auto init = parse_constructor_string(scalar_values(input));
    if (!init) return init.error();
    if (!base_url && !init->protocol)
        return make_error("URL pattern \"" + std::string(input) + "\" is relative and no base URL was given");
    if (base_url) init->base_url = scalar_values(*base_url);
    return create(*init, options);
}

// Every component missing from the processed init becomes "*", matching anything in that position.
Result<UrlPattern> UrlPattern::create(const UrlPatternInit& raw_init, UrlPatternOptions options) {
    auto processed = process_init(scalar_values(raw_init), InitMode::Pattern);
    if (!processed) return processed.error();
    UrlPatternInit& p = *processed;
    std::array<std::string, kCount> text = {
        std::move(p.protocol).value_or("*"), std::move(p.username).value_or("*"),
        std::move(p.password).value_or("*"), std::move(p.hostname).value_or("*"),
        std::move(p.port).value_or("*"),     std::move(p.pathname).value_or("*"),
        std::move(p.search).value_or("*"),   std::move(p.hash).value_or("*")};
    // A special scheme's default port, written out, is the same as no port.
    if (is_special_scheme(text[kProtocol])) {
        auto port = default_port(text[kProtocol]);
        // If default_port gives 443 for "https", a port pattern of "443" is cleared, so it matches
        // the empty port that URLs with the default port carry.
        if (port && text[kPort] == std::to_string(*port)) text[kPort].clear();
    }

    auto compiled = std::make_shared<Compiled>();
    compiled->components.reserve(kCount);
    auto add = [&](std::size_t index, EncodingCallback encode, const PatternOptions& component_options) -> Status {
        auto component = Component::compile(text[index], encode, component_options);
        if (!component) {
            return make_error("invalid " + std::string(kComponentNames[index]) + " pattern \"" + text[index] +
                              "\": " + component.error().message);
        }
        compiled->components.push_back(std::move(*component));
        return {};
    };
    // Order matters: components are pushed in Index order so that operator[] finds them, and
    // protocol must be compiled before pathname, whose options depend on it. Each step runs only
    // while status is still good, so the first error is the one returned.
    Status status = add(kProtocol, canonicalize_protocol, kDefaultOptions);
    if (status) status = add(kUsername, canonicalize_username, kDefaultOptions);
    if (status) status = add(kPassword, canonicalize_password, kDefaultOptions);
    if (status) {
        // A hostname pattern written as an IPv6 literal is canonicalized by its own callback.
        if (hostname_pattern_is_ipv6(text[kHostname])) status = add(kHostname, canonicalize_ipv6_hostname, kHostnameOptions);
        else status = add(kHostname, canonicalize_hostname, kHostnameOptions);
    }
    if (status) status = add(kPort, canonicalize_port, kDefaultOptions);
    // ignore_case reaches only pathname, search and hash; protocol, username, password, hostname
    // and port are always compiled with kDefaultOptions.
    PatternOptions compile_options = kDefaultOptions;
    compile_options.ignore_case = options.ignore_case;
    if (status) {
        // Special schemes have hierarchical paths; any other scheme an opaque one.
        if (protocol_component_matches_special_scheme(compiled->components[kProtocol])) {
            PatternOptions path_options = kPathnameOptions;
            path_options.ignore_case = options.ignore_case;
            status = add(kPathname, canonicalize_pathname, path_options);
        } else {
            status = add(kPathname, canonicalize_opaque_pathname, compile_options);
        }
    }
    if (status) status = add(kSearch, canonicalize_search, compile_options);
    if (status) status = add(kHash, canonicalize_hash, compile_options);
    if (!status) return status.error();
    for (const auto& component : compiled->components) {
        if (component.has_regexp_groups()) compiled->has_regexp_groups = true;
    }
    return UrlPattern(std::move(compiled));
}

// Goes through exec, so the URL is parsed and every group is built even though only the yes-or-no
// answer is used.
bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
    return exec(input, base_url).has_value();
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input,
                                                 std::optional<std::string_view> base_url) const {
    // A base URL that fails to parse makes the pattern report no match rather than an error.
    std::optional<Url> base;
    if (base_url) {
        auto parsed = parse_url(scalar_values(*base_url));
        if (!parsed) return std::nullopt;
        base = std::move(*parsed);
    }
    auto url = parse_url(scalar_values(input), base ? &*base : nullptr);
    if (!url) return std::nullopt;
    return exec(*url);
}

// Gives the same answers as exec(url) but compares each component in place, without building
// url_components or any group strings.
bool UrlPattern::test(const Url& url) const {
    // The permission gate's road: no URL text is built, and the cheap components
    // go first so that a refused URL leaves early.
    const Compiled& c = *compiled_;
    if (!c[kProtocol].matches(url.scheme)) return false;
    if (!c[kUsername].matches(url.username)) return false;
    if (!c[kPassword].matches(url.password)) return false;

    // The port is written into a stack buffer instead of a std::string; with no port, the view
    // stays empty, as url_components would give.
    char port_buffer[8];
    std::string_view port;
    if (url.port) {
        auto [end, ec] = std::to_chars(port_buffer, port_buffer + sizeof port_buffer, *url.port);
        (void)ec;
        port = std::string_view(port_buffer, static_cast<std::size_t>(end - port_buffer));
    }
    if (!c[kPort].matches(port)) return false;

    // No host compares as ""; a domain compares its ascii text directly, and only other host kinds
    // are serialized.
    if (!url.host) {
        if (!c[kHostname].matches("")) return false;
    } else if (const auto* domain = std::get_if<Host::Domain>(&url.host->value())) {
        if (!c[kHostname].matches(domain->ascii)) return false;
    } else if (!c[kHostname].matches(url.host->serialize())) {
        return false;
    }

    // The path's serialization is only built when the pattern is not a bare "*".
    if (c[kPathname].is_full_wildcard()) {
        // "*" admits any path without a line terminator; the path's serialization
        // has one exactly when one of its segments has.
        if (const auto* opaque = std::get_if<std::string>(&url.path)) {
            if (has_line_terminator(*opaque)) return false;
        } else {
            for (const auto& segment : std::get<std::vector<std::string>>(url.path)) {
                if (has_line_terminator(segment)) return false;
            }
        }
    } else if (!c[kPathname].matches(url.serialize_path())) {
        return false;
    }

    // A missing query or fragment compares as empty text, as in url_components.
    if (!c[kSearch].matches(url.query ? std::string_view(*url.query) : std::string_view())) return false;
    return c[kHash].matches(url.fragment ? std::string_view(*url.fragment) : std::string_view());
}

// Builds all eight component strings and hands them to the shared Compiled::exec.
std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
    return compiled_->exec(url_components(url));
}

// The init is processed in URL mode, not pattern mode, and its eight fields are then matched as
// plain text.
bool UrlPattern::test(const UrlPatternInit& input) const {
    auto processed = process_init(scalar_values(input), InitMode::Url);
    if (!processed) return false;
    return compiled_->test({*processed->protocol, *processed->username, *processed->password, *processed->hostname,
                            *processed->port, *processed->pathname, *processed->search, *processed->hash});
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
    auto processed = process_init(scalar_values(input), InitMode::Url);
    if (!processed) return std::nullopt;
    return compiled_->exec({*processed->protocol, *processed->username, *processed->password, *processed->hostname,
                            *processed->port, *processed->pathname, *processed->search, *processed->hash});
}

// Each getter returns the pattern string generated when the component was compiled, not the text
// originally given.
const std::string& UrlPattern::protocol() const { return (*compiled_)[kProtocol].pattern_string(); }
const std::string& UrlPattern::username() const { return (*compiled_)[kUsername].pattern_string(); }
const std::string& UrlPattern::password() const { return (*compiled_)[kPassword].pattern_string(); }
const std::string& UrlPattern::hostname() const { return (*compiled_)[kHostname].pattern_string(); }
const std::string& UrlPattern::port() const { return (*compiled_)[kPort].pattern_string(); }
const std::string& UrlPattern::pathname() const { return (*compiled_)[kPathname].pattern_string(); }
const std::string& UrlPattern::search() const { return (*compiled_)[kSearch].pattern_string(); }
const std::string& UrlPattern::hash() const { return (*compiled_)[kHash].pattern_string(); }
// True when any of the eight components held a regexp part.
bool UrlPattern::has_regexp_groups() const { return compiled_->has_regexp_groups; }

}  // namespace platform
