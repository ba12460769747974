/*
 * Parses semantic version text into a SemVer and writes it back out, and resets each platform's
 * package settings to their defaults. parse_version splits off build metadata at the first '+',
 * then the pre-release at the first '-', then reads three numbers. parse_numeric and
 * parse_identifiers enforce the digit, character and leading-zero rules, and every failure returns
 * an error that names the faulty part.
 */
#include "platform/config.hpp"

#include <charconv>

namespace platform {
namespace {

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_all_digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return !text.empty();
}

// Accepts only digits with no leading zero, so "0" passes and "007" fails. A value above the
// 64-bit maximum fails as too large.
Result<std::uint64_t> parse_numeric(std::string_view text, std::string_view what) {
    if (!is_all_digits(text)) return make_error("invalid " + std::string(what) + " in version: \"" + std::string(text) + "\"");
    if (text.size() > 1 && text[0] == '0')
        return make_error("leading zero in " + std::string(what) + " of version: \"" + std::string(text) + "\"");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return make_error(std::string(what) + " of version is too large: \"" + std::string(text) + "\"");
    return value;
}

// Splits on dots and rejects any empty part, so "rc..1" and a trailing dot both fail. Leading
// zeros are refused only for all-digit parts when the flag is set: pre-release "01" fails, while
// build metadata "001" passes.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool numeric_without_leading_zero,
                                                   std::string_view what) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return make_error("empty identifier in " + std::string(what) + " of version");
        for (char c : part)
            if (!is_identifier_char(c))
                return make_error("invalid character in " + std::string(what) + " of version: \"" + std::string(part) + "\"");
        if (numeric_without_leading_zero && is_all_digits(part) && part.size() > 1 && part[0] == '0')
            return make_error("leading zero in " + std::string(what) + " of version: \"" + std::string(part) + "\"");
        out.emplace_back(part);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

}  // namespace

// Prefixes the first pre-release identifier with '-' and the first build identifier with '+', then
// joins the rest with dots. For example {1,2,3,["rc","1"],["b5"]} becomes "1.2.3-rc.1+b5".
std::string SemVer::to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i) text += (i == 0 ? "-" : ".") + pre_release[i];
    for (std::size_t i = 0; i < build_metadata.size(); ++i) text += (i == 0 ? "+" : ".") + build_metadata[i];
    return text;
}

// Because '+' is split off first, a hyphen inside build metadata stays there: "1.0.0+a-b" gives
// build ["a-b"]. Only the first '-' ends the core, so "1.0.0-rc-1" gives pre-release ["rc-1"].
Result<SemVer> parse_version(std::string_view text) {
    SemVer version;
    std::string_view core = text;
    std::optional<std::string_view> pre, build;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
    }
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = core.find('.');
        if (i < 2 && dot == std::string_view::npos)
            return make_error("version \"" + std::string(text) + "\" is not major.minor.patch");
        parts[i] = i < 2 ? core.substr(0, dot) : core;
        core = i < 2 ? core.substr(dot + 1) : std::string_view{};
    }
    auto major = parse_numeric(parts[0], "major number");
    if (!major) return major.error();
    auto minor = parse_numeric(parts[1], "minor number");
    if (!minor) return minor.error();
    auto patch = parse_numeric(parts[2], "patch number");
    if (!patch) return patch.error();
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    if (pre) {
        auto ids = parse_identifiers(*pre, true, "pre-release");
        if (!ids) return ids.error();
        version.pre_release = std::move(*ids);
    }
    if (build) {
        auto ids = parse_identifiers(*build, false, "build metadata");
        if (!ids) return ids.error();
        version.build_metadata = std::move(*ids);
    }
    return version;
}

// Replaces every field with its value-initialized default.
void config_section_defaults(LinuxPackageSettings& section) { section = LinuxPackageSettings{}; }

void config_section_defaults(MacosPackageSettings& section) {
    section = MacosPackageSettings{};
    // Only the minimum system version differs from the value-initialized settings.
    section.minimum_system_version = "10.13";
}

void config_section_defaults(WindowsPackageSettings& section) {
    section = WindowsPackageSettings{};
    // Only the bootstrapper flag differs from the value-initialized settings.
    section.webview_install_bootstrapper = true;
}

}  // namespace platform
