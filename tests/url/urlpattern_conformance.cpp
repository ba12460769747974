// Runs the web-platform-tests URL Pattern cases (urlpatterntestdata.json, read
// from the directory given as the first argument) against platform::UrlPattern:
// constructor errors, the normalised component getters, test() and exec() with
// their groups. Passes when at least 95% of the cases that this API can express
// pass; exits 77 (skipped) when no directory is given.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/url.hpp"
#include "platform/url_pattern.hpp"

namespace {

using nlohmann::json;
using platform::UrlPattern;
using platform::UrlPatternComponentResult;
using platform::UrlPatternInit;
using platform::UrlPatternOptions;
using platform::UrlPatternResult;

// The eight components in the order both loops in check_case walk them, so a case reports the
// first mismatching component in this order.
const char* const kComponents[] = {"protocol", "username", "password", "hostname",
                                   "port",     "pathname", "search",   "hash"};

// A case that this API cannot state (the standard's TypeError for an init
// dictionary together with a separate base URL has no C++ overload to reach).
struct NotExpressible {
    // Text printed after "SKIP"; main counts such a case as skipped and leaves it out of the pass
    // percentage.
    std::string why;
};

// Thrown by check_case at the first mismatch it finds; main counts the case as failed and prints
// why.
struct Failure {
    std::string why;
};

// Copies each component key and "baseURL" that the object holds; absent keys stay unset rather
// than empty. A non-string value makes get throw json::exception, which main reports as bad test
// data.
UrlPatternInit to_init(const json& object) {
    UrlPatternInit init;
    auto take = [&](const char* key, std::optional<std::string>& field) {
        if (object.contains(key)) field = object.at(key).get<std::string>();
    };
    take("protocol", init.protocol);
    take("username", init.username);
    take("password", init.password);
    take("hostname", init.hostname);
    take("port", init.port);
    take("pathname", init.pathname);
    take("search", init.search);
    take("hash", init.hash);
    take("baseURL", init.base_url);
    return init;
}

// Only "ignoreCase" is read; any other option key is ignored and keeps its default.
UrlPatternOptions to_options(const json& object) {
    UrlPatternOptions options;
    if (object.contains("ignoreCase")) options.ignore_case = object.at("ignoreCase").get<bool>();
    return options;
}

// new URLPattern(...entry.pattern)
platform::Result<UrlPattern> construct(const json& args) {
    // With no arguments the pattern is built from an empty init, so every component takes its
    // default.
    if (args.empty()) return UrlPattern::create(UrlPatternInit{});
    const json& first = args[0];
    if (first.is_object()) {
        if (args.size() == 1) return UrlPattern::create(to_init(first));
        if (args.size() == 2 && args[1].is_object()) return UrlPattern::create(to_init(first), to_options(args[1]));
        throw NotExpressible{"an init dictionary with a separate base URL"};
    }
    // The only remaining first argument is a string; anything else throws json::exception here.
    std::string input = first.get<std::string>();
    if (args.size() == 1) return UrlPattern::create(input);
    if (args.size() == 2 && args[1].is_string()) return UrlPattern::create(input, args[1].get<std::string>());
    // A string followed by options has no base URL, so nullopt fills the base slot.
    if (args.size() == 2 && args[1].is_object()) return UrlPattern::create(input, std::nullopt, to_options(args[1]));
    if (args.size() == 3 && args[1].is_string() && args[2].is_object())
        return UrlPattern::create(input, args[1].get<std::string>(), to_options(args[2]));
    // Reached for other shapes, such as options followed by a string or more than three arguments.
    throw NotExpressible{"options before the base URL"};
}

// Mirrors construct for test(). An object input with a base URL after it throws NotExpressible, so
// the whole case is skipped even though construction succeeded.
bool run_test(const UrlPattern& pattern, const json& inputs) {
    if (inputs.empty()) return pattern.test(UrlPatternInit{});
    if (inputs[0].is_object()) {
        if (inputs.size() > 1) throw NotExpressible{"an init dictionary with a separate base URL"};
        return pattern.test(to_init(inputs[0]));
    }
    // Only the first two inputs are passed: the URL string and its base URL string.
    if (inputs.size() > 1) return pattern.test(inputs[0].get<std::string>(), inputs[1].get<std::string>());
    return pattern.test(inputs[0].get<std::string>());
}

// Runs only after run_test has returned, so an object followed by more inputs never reaches here;
// run_test has already thrown for that shape.
std::optional<UrlPatternResult> run_exec(const UrlPattern& pattern, const json& inputs) {
    if (inputs.empty()) return pattern.exec(UrlPatternInit{});
    if (inputs[0].is_object()) return pattern.exec(to_init(inputs[0]));
    if (inputs.size() > 1) return pattern.exec(inputs[0].get<std::string>(), inputs[1].get<std::string>());
    return pattern.exec(inputs[0].get<std::string>());
}

// Any name that is not one of the first seven falls through to hash; callers pass only names from
// kComponents.
const std::string& getter(const UrlPattern& pattern, const std::string& component) {
    if (component == "protocol") return pattern.protocol();
    if (component == "username") return pattern.username();
    if (component == "password") return pattern.password();
    if (component == "hostname") return pattern.hostname();
    if (component == "port") return pattern.port();
    if (component == "pathname") return pattern.pathname();
    if (component == "search") return pattern.search();
    return pattern.hash();
}

const UrlPatternComponentResult& component_result(const UrlPatternResult& result, const std::string& component) {
    if (component == "protocol") return result.protocol;
    if (component == "username") return result.username;
    if (component == "password") return result.password;
    if (component == "hostname") return result.hostname;
    if (component == "port") return result.port;
    if (component == "pathname") return result.pathname;
    if (component == "search") return result.search;
    return result.hash;
}

// The URL API getter of a base URL, without its ":", "?" or "#".
std::string base_url_value(const platform::Url& url, const std::string& component) {
    if (component == "protocol") return url.scheme;
    if (component == "hostname") return url.host ? url.host->serialize() : std::string();
    if (component == "port") return url.port ? std::to_string(*url.port) : std::string();
    if (component == "pathname") return url.serialize_path();
    if (component == "search") return url.query.value_or("");
    if (component == "hash") return url.fragment.value_or("");
    return "";
}

// False when the key is absent; otherwise each listed item is compared with the component name as
// a JSON string.
bool listed(const json& entry, const char* key, const std::string& component) {
    if (!entry.contains(key)) return false;
    for (const auto& item : entry.at(key)) {
        if (item == component) return true;
    }
    return false;
}

// The expected getter value where the data leaves it out, as the WPT harness
// derives it: the pattern's own member, "*" after an earlier member, the base
// URL's value, else "*".
std::string expected_getter(const json& entry, const std::string& component) {
    const json& args = entry.at("pattern");
    const json& expected_obj = entry.contains("expected_obj") ? entry.at("expected_obj") : json::object();
    // The is_object check also covers expected_obj being "error"; the value converts implicitly to
    // std::string and throws if it is not a string.
    if (expected_obj.is_object() && expected_obj.contains(component)) return expected_obj.at(component);
    if (listed(entry, "exactly_empty_components", component)) return "";
    std::optional<platform::Url> base;
    std::string base_text;
    // The base URL comes from the init's "baseURL" or from a second string argument.
    if (!args.empty() && args[0].is_object() && args[0].contains("baseURL")) base_text = args[0].at("baseURL");
    else if (args.size() > 1 && args[1].is_string()) base_text = args[1].get<std::string>();
    // An empty or unparseable base leaves base unset, so the value falls back to "*".
    if (!base_text.empty()) {
        auto parsed = platform::parse_url(base_text);
        if (parsed) base = std::move(*parsed);
    }
    // For each component, the members whose presence in an init dictionary makes it "*" rather
    // than inherited from the base URL; username and password have none.
    static const std::map<std::string, std::vector<std::string>> kEarlier = {
        {"protocol", {}},
        {"hostname", {"protocol"}},
        {"port", {"protocol", "hostname"}},
        {"username", {}},
        {"password", {}},
        {"pathname", {"protocol", "hostname", "port"}},
        {"search", {"protocol", "hostname", "port", "pathname"}},
        {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
    };
    if (!args.empty() && args[0].is_object()) {
        const json& init = args[0];
        // An empty string here counts as absent and falls through to the later rules.
        if (init.contains(component) && !init.at(component).get<std::string>().empty()) return init.at(component);
        for (const auto& earlier : kEarlier.at(component)) {
            if (init.contains(earlier)) return "*";
        }
    }
    // Username and password never inherit from the base URL and end as "*".
    if (base && component != "username" && component != "password") return base_url_value(*base, component);
    return "*";
}

// Writes the groups as a JSON object, with null for an unmatched group; std::map orders the keys,
// so both sides print alike.
std::string show_groups(const std::map<std::string, std::optional<std::string>>& groups) {
    json out = json::object();
    for (const auto& [name, value] : groups) out[name] = value ? json(*value) : json(nullptr);
    return out.dump();
}

// Steps run in order: construct, expected error, getters, test(), exec(). A step runs only if
// every one before it passed.
void check_case(const json& entry) {
    const json& args = entry.at("pattern");
    auto pattern = construct(args);
    // A case that expects a constructor error passes only when construction fails; nothing else is
    // checked.
    if (entry.contains("expected_obj") && entry.at("expected_obj") == "error") {
        if (pattern) throw Failure{"the constructor accepted a pattern that is an error"};
        return;
    }
    if (!pattern) throw Failure{"the constructor failed: " + pattern.error().message};

    for (const char* name : kComponents) {
        std::string component = name;
        std::string expected = expected_getter(entry, component);
        if (getter(*pattern, component) != expected) {
            throw Failure{"getter " + component + " is \"" + getter(*pattern, component) + "\", expected \"" +
                          expected + "\""};
        }
    }

    const json& inputs = entry.contains("inputs") ? entry.at("inputs") : json::array();
    // test() here only returns a bool, so such a case ends as a failure whatever it returns. It
    // becomes a skip only when run_test itself throws NotExpressible.
    if (entry.contains("expected_match") && entry.at("expected_match") == "error") {
        (void)run_test(*pattern, inputs);
        throw Failure{"test() was expected to fail with a TypeError"};
    }
    // An absent or null expected_match means no match, so is_object() serves as the expected
    // test() result.
    const json expected_match = entry.contains("expected_match") ? entry.at("expected_match") : json(nullptr);
    bool tested = run_test(*pattern, inputs);
    if (tested != expected_match.is_object()) {
        throw Failure{std::string("test() returned ") + (tested ? "true" : "false")};
    }
    auto result = run_exec(*pattern, inputs);
    if (!expected_match.is_object()) {
        if (result) throw Failure{"exec() matched, expected null"};
        return;
    }
    if (!result) throw Failure{"exec() returned null"};
    for (const char* name : kComponents) {
        std::string component = name;
        std::string expected_input;
        std::map<std::string, std::optional<std::string>> expected_groups;
        // Null groups in the data become nullopt, matching how unmatched groups are held in the
        // result.
        if (expected_match.contains(component)) {
            const json& object = expected_match.at(component);
            expected_input = object.at("input");
            for (const auto& [key, value] : object.at("groups").items()) {
                expected_groups[key] = value.is_null() ? std::nullopt : std::optional<std::string>(value);
            }
        } else if (!listed(entry, "exactly_empty_components", component)) {
            expected_groups["0"] = "";
        }
        const auto& actual = component_result(*result, component);
        if (actual.input != expected_input) {
            throw Failure{"exec() " + component + ".input is \"" + actual.input + "\", expected \"" + expected_input +
                          "\""};
        }
        // The map comparison needs the same names with the same values; key order plays no part.
        if (actual.groups != expected_groups) {
            throw Failure{"exec() " + component + ".groups are " + show_groups(actual.groups) + ", expected " +
                          show_groups(expected_groups)};
        }
    }
}

// The data holds lone surrogates ("\uD83D"), which a USVString turns into U+FFFD
// and which this JSON reader refuses: replace each escape of one by "\uFFFD".
std::string replace_lone_surrogate_escapes(const std::string& text) {
    auto surrogate_at = [&](std::size_t i, unsigned low, unsigned high) {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
        unsigned value = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            char c = text[k];
            // 16 marks a non-hex character, which makes this a non-surrogate escape.
            unsigned digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                             : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 16;
            if (digit == 16) return false;
            value = value * 16 + digit;
        }
        return value >= low && value <= high;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // A lone trailing backslash is copied as it stands, so the two-character step below never
        // reads past the end.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i++];
            continue;
        }
        if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
            out.append(text, i, 12);
            i += 12;
        } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
            out += "\\uFFFD";
            i += 6;
        } else {
            out.append(text, i, 2);  // any other escape, an escaped backslash included
            // Consuming both characters means an escaped backslash followed by uD83D is never
            // mistaken for an escape on the next pass.
            i += 2;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string directory = argc > 1 ? argv[1] : "";
    if (directory.empty()) {
        std::cout << "urlpattern_conformance: skipped: no web-platform-tests data directory was given "
                     "(configure with -DWPT_DATA_DIR=<dir holding urlpatterntestdata.json>)\n";
        return 77;
    }
    std::string path = directory + "/urlpatterntestdata.json";
    std::ifstream file(path);
    if (!file) {
        std::cout << "urlpattern_conformance: cannot read " << path << "\n";
        return 1;
    }
    std::stringstream contents;
    contents << file.rdbuf();
    json data;
    try {
        // Surrogates are replaced before parsing because the parser throws on a lone one and the
        // whole file would be refused.
        data = json::parse(replace_lone_surrogate_escapes(contents.str()));
    } catch (const json::exception& e) {
        std::cout << "urlpattern_conformance: " << path << " is not JSON: " << e.what() << "\n";
        return 1;
    }

    int passed = 0, failed = 0, skipped = 0;
    std::ostringstream failures, skips;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const json& entry = data[i];
        // The label is built outside the try block, so an entry without "pattern" throws out of
        // main rather than counting as bad data.
        std::string label = "#" + std::to_string(i) + " pattern " + entry.at("pattern").dump() +
                            (entry.contains("inputs") ? " inputs " + entry.at("inputs").dump() : "");
        try {
            check_case(entry);
            ++passed;
        } catch (const NotExpressible& e) {
            ++skipped;
            skips << "  SKIP " << label << ": not expressible in this API: " << e.why << "\n";
        } catch (const Failure& e) {
            ++failed;
            failures << "  FAIL " << label << ": " << e.why << "\n";
        } catch (const json::exception& e) {
            ++failed;
            failures << "  FAIL " << label << ": bad test data: " << e.what() << "\n";
        }
    }
    std::cout << failures.str() << skips.str();
    int counted = passed + failed;
    // Skipped cases are left out of the denominator; with nothing counted, the figure is 0.
    double percentage = counted == 0 ? 0.0 : 100.0 * passed / counted;
    char figure[32];
    // The figure is rounded to one decimal for display only; the exit status uses the exact
    // integer test below.
    std::snprintf(figure, sizeof figure, "%.1f%%", percentage);
    std::cout << "URL pattern conformance: " << figure << " of " << counted << " cases pass (goal: 95%)\n";
    std::cout << passed << " passed, " << failed << " failed, " << skipped << " skipped\n";
    // Integer arithmetic avoids floating rounding: 190 passed of 200 gives 19000 >= 19000 and
    // succeeds, while 189 gives 18900 and fails. Zero counted cases also fail.
    return counted > 0 && passed * 100 >= counted * 95 ? 0 : 1;
}
