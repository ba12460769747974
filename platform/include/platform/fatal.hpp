// Fatal stops. A start-up step that the program cannot go on without ends the
// process with exit code 101 after one report on standard error:
//   "<message>: <error> (at <file>:<line>)"
// On a thread started with spawn_named_thread the stop ends that thread instead
// (the report is written all the same) and the thread's owner sees the outcome.
#pragma once

#include <optional>
#include <source_location>
#include <string_view>

namespace platform {

inline constexpr int kFatalExitCode = 101;

// The place in the program that stops. libstdc++'s std::source_location needs a
// built-in that clang 14 (the compiler of the fuzzing build) lacks; there the
// stand-in gives the same two members from the built-ins that it has.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
        return SourceLocation{file, line};
    }
    constexpr const char* file_name() const { return file; }
    constexpr unsigned line() const { return line_number; }

    const char* file = "";
    unsigned line_number = 0;
};
#endif

// Thrown through a thread that catches fatal stops; never seen elsewhere.
struct FatalStop {};

[[noreturn]] void fatal_error(std::string_view message, std::optional<std::string_view> error = std::nullopt,
                              SourceLocation where = SourceLocation::current());

// Writes the text and a line break to standard error; a closed standard error is no failure.
void write_stderr(std::string_view line);

// Ends the process at once with the code; nothing else runs.
[[noreturn]] void exit_process(int code);

// A refused allocation ends the process at once with a message, without exit code 101.
void install_allocation_failure_handler();

// Runs body so that a fatal stop inside it ends only body: returns false when one did.
template <class Body>
bool catching_fatal_stops(Body&& body);

namespace detail {
struct FatalScope {
    FatalScope();
    ~FatalScope();
    FatalScope(const FatalScope&) = delete;
    FatalScope& operator=(const FatalScope&) = delete;
};
}  // namespace detail

template <class Body>
bool catching_fatal_stops(Body&& body) {
    detail::FatalScope scope;
    try {
        body();
        return true;
    } catch (const FatalStop&) {
        return false;
    }
}

}  // namespace platform

#include "platform/result.hpp"

namespace platform {

// The value of a result that must hold one; an error is a fatal stop with the
// generic message for an unexpected error result and the error's text.
template <class T>
T unwrap(Result<T> result, SourceLocation where = SourceLocation::current()) {
    if (!result) fatal_error("called unwrap on an error result", result.error().message, where);
    return std::move(result).value();
}

}  // namespace platform
