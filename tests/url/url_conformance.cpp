// Runs the web-platform-tests URL data against the URL parser:
//   urltestdata.json: every parse case (href, every component, the origin
//                     where given) and every expected failure;
//   toascii.json:     domain to ASCII on each input, and the input as the host
//                     of "https://<input>/x", as the browser harness does.
// Usage: url_conformance <directory with the data>. Without a directory the run
// is skipped (exit code 77); it fails (exit code 1) when any case fails.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/url.hpp"

namespace {

using Json = nlohmann::json;

// Returned when no data directory is given, so the harness counts the run as skipped instead of
// failed.
constexpr int kSkipped = 77;

// Quotes and escapes a string as JSON, so control characters and empty strings show up clearly in
// failure messages; for example an empty string prints as "".
std::string json_text(const std::string& text) { return Json(text).dump(); }

// Counts the cases that passed and keeps one text entry for each failed case.
struct Tally {
    int passed = 0;
    std::vector<std::string> failures;

    // An empty problem list counts as a pass. Otherwise the case name is stored with each problem
    // on its own indented line under it.
    void record(const std::string& name, const std::vector<std::string>& problems) {
        if (problems.empty()) {
            ++passed;
            return;
        }
        std::string entry = name;
        for (const auto& problem : problems) entry += "\n      " + problem;
        failures.push_back(std::move(entry));
    }

    // Prints every failure first and then a one-line summary for the file.
    void report(const std::string& file) const {
        for (const auto& failure : failures) std::cout << "  FAIL " << failure << "\n";
        std::cout << file << ": " << passed << " passed, " << failures.size() << " failed\n";
    }
};

// Returns nullopt when the file cannot be opened or does not parse as JSON. Only a parse error
// prints its reason, to stderr.
std::optional<Json> load(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    try {
        return Json::parse(in);
    } catch (const Json::exception& e) {
        std::cerr << path << ": " << e.what() << "\n";
        return std::nullopt;
    }
}

void expect_equal(std::vector<std::string>& problems, const char* what, const std::string& actual,
                  const Json& expected) {
    // An expected value that is not a string, such as the null given for a missing key, checks
    // nothing. Each case therefore tests only the fields it lists.
    if (!expected.is_string()) return;
    if (actual != expected.get<std::string>())
        problems.push_back(std::string(what) + ": got " + json_text(actual) + ", expected " + expected.dump());
}

std::vector<std::string> check_url_case(const Json& test) {
    std::vector<std::string> problems;
    const std::string input = test.at("input").get<std::string>();
    std::optional<platform::Url> base;
    // The base is parsed first and the input is resolved against it. A base that fails to parse is
    // reported as the case's only problem.
    if (test.contains("base") && test.at("base").is_string()) {
        auto parsed_base = platform::parse_url(test.at("base").get<std::string>());
        if (!parsed_base) {
            problems.push_back("the base did not parse: " + parsed_base.error().message);
            return problems;
        }
        base = std::move(*parsed_base);
    }
    auto url = platform::parse_url(input, base ? &*base : nullptr);
    // For a case marked as a failure, any successful parse is a problem and no fields are
    // compared.
    if (test.value("failure", false)) {
        if (url) problems.push_back("expected failure, got " + json_text(url->serialize()));
        return problems;
    }
    if (!url) {
        problems.push_back("unexpected failure: " + url.error().message);
        return problems;
    }
    // value() with a null default makes a missing field skip its comparison instead of throwing.
    expect_equal(problems, "href", url->serialize(), test.value("href", Json()));
    expect_equal(problems, "protocol", url->protocol(), test.value("protocol", Json()));
    expect_equal(problems, "username", url->username, test.value("username", Json()));
    expect_equal(problems, "password", url->password, test.value("password", Json()));
    expect_equal(problems, "host", url->host_and_port(), test.value("host", Json()));
    expect_equal(problems, "hostname", url->hostname(), test.value("hostname", Json()));
    expect_equal(problems, "port", url->port_text(), test.value("port", Json()));
    expect_equal(problems, "pathname", url->pathname(), test.value("pathname", Json()));
    expect_equal(problems, "search", url->search(), test.value("search", Json()));
    expect_equal(problems, "hash", url->hash(), test.value("hash", Json()));
    expect_equal(problems, "origin", url->origin().serialize(), test.value("origin", Json()));
    // The serialisation parses back to the same URL.
    if (problems.empty()) {
        auto again = platform::parse_url(url->serialize());
        if (!again || again->serialize() != url->serialize())
            problems.push_back("href does not parse back to itself");
    }
    return problems;
}

std::vector<std::string> check_toascii_case(const Json& test) {
    std::vector<std::string> problems;
    const std::string input = test.at("input").get<std::string>();
    const Json& output = test.at("output");

    // A null expected output means both the domain conversion and the URL parse below must fail.
    auto ascii = platform::domain_to_ascii(input, false);
    if (output.is_null()) {
        if (ascii) problems.push_back("domain to ASCII: expected failure, got " + json_text(*ascii));
    } else if (!ascii) {
        problems.push_back("domain to ASCII: unexpected failure: " + ascii.error().message);
    } else {
        expect_equal(problems, "domain to ASCII", *ascii, output);
    }

    // The same input must also work as the host of a full https URL, with the same success or
    // failure as the conversion.
    auto url = platform::parse_url("https://" + input + "/x");
    if (output.is_null()) {
        if (url) problems.push_back("URL: expected failure, got " + json_text(url->serialize()));
    } else if (!url) {
        problems.push_back("URL: unexpected failure: " + url.error().message);
    } else {
        expect_equal(problems, "URL host", url->host_and_port(), output);
        expect_equal(problems, "URL hostname", url->hostname(), output);
        expect_equal(problems, "URL pathname", url->pathname(), Json("/x"));
        // The expected href is rebuilt from the expected host, so this branch runs only when the
        // output is a string.
        expect_equal(problems, "URL href", url->serialize(), Json("https://" + output.get<std::string>() + "/x"));
    }
    return problems;
}

// The name shows the input and any non-null base as JSON text, so invisible characters can be read
// in the report.
std::string case_name(const Json& test) {
    std::string name = "input " + test.at("input").dump();
    if (test.contains("base") && !test.at("base").is_null()) name += " base " + test.at("base").dump();
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    std::string directory = argc > 1 ? argv[1] : "";
    if (directory.empty()) {
        std::cout << "url_conformance skipped: no web-platform-tests data directory was given "
                     "(configure with -DWPT_DATA_DIR=<directory holding urltestdata.json and toascii.json>)\n";
        return kSkipped;
    }

    // Both files are read before any case runs. If either one is missing or malformed, the run
    // fails with exit code 1 rather than being skipped.
    auto url_data = load(directory + "/urltestdata.json");
    auto toascii_data = load(directory + "/toascii.json");
    if (!url_data || !toascii_data) {
        std::cout << "url_conformance: cannot read urltestdata.json and toascii.json in " << directory << "\n";
        return 1;
    }

    Tally url_tally;
    // Entries that are not objects are passed over and count neither as passes nor as failures.
    for (const auto& test : *url_data)
        if (test.is_object()) url_tally.record(case_name(test), check_url_case(test));
    url_tally.report("urltestdata");

    Tally toascii_tally;
    for (const auto& test : *toascii_data)
        if (test.is_object()) toascii_tally.record(case_name(test), check_toascii_case(test));
    toascii_tally.report("toascii");

    int passed = url_tally.passed + toascii_tally.passed;
    auto failed = url_tally.failures.size() + toascii_tally.failures.size();
    std::cout << "url_conformance: " << passed << " passed, " << failed << " failed\n";
    // Any failed case in either file makes the process exit with 1.
    return failed == 0 ? 0 : 1;
}
