/*
 * Writes diagnostics straight to standard error and ends the process. fatal_error builds one
 * report line with the source location. While a FatalScope is alive on the calling thread, it
 * throws FatalStop instead of exiting. Otherwise it flushes stdio and exits with kFatalExitCode.
 */
#include "platform/fatal.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace platform {
namespace {

// Counts the live FatalScope objects of this thread. Nested scopes raise it, so fatal_error exits
// again only after the outermost one ends.
thread_local int fatal_scopes = 0;

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // Loops because write may accept only part of the text.
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written <= 0) return;  // a closed standard error is no failure
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void on_allocation_failure() {
    static constexpr std::string_view message = "memory allocation failed\n";
    write_all(STDERR_FILENO, message);
    std::abort();
}

}  // namespace

namespace detail {
FatalScope::FatalScope() { ++fatal_scopes; }
FatalScope::~FatalScope() { --fatal_scopes; }
}  // namespace detail

void write_stderr(std::string_view line) {
    std::string text(line);
    text += '\n';
    write_all(STDERR_FILENO, text);
}

void exit_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit skips atexit handlers and static destructors, hence the explicit flushes first.
    std::_Exit(code);
}

void fatal_error(std::string_view message, std::optional<std::string_view> error, SourceLocation where) {
    std::string report(message);
    if (error) {
        report += ": ";
        report += *error;
    }
    report += " (at ";
    report += where.file_name();
    report += ':';
    report += std::to_string(where.line());
    report += ')';
    write_stderr(report);
    if (fatal_scopes > 0) throw FatalStop{};
    exit_process(kFatalExitCode);
}

void install_allocation_failure_handler() { std::set_new_handler(on_allocation_failure); }

}  // namespace platform
