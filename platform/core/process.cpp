// The process: threads with a name and a stack size, the command line and the
// environment.
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/app.hpp"
#include "platform/fatal.hpp"
#include "platform/text.hpp"
#include "platform_core/runtime.hpp"

namespace platform {

// The running thread reaches this object through a raw pointer. The owning NamedThread joins
// before destroying it, which keeps it alive for as long as thread_main uses it.
struct NamedThread::Impl {
    pthread_t thread{};
    bool joined = false;
    bool completed = false;  // set by the thread: the body ran to its end
    std::function<void()> body;
};

NamedThread::NamedThread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Destroying an unjoined thread blocks until its body returns. A moved-from object has no impl_
// and does nothing.
NamedThread::~NamedThread() {
    if (impl_ && !impl_->joined) join();
}

// Calling this again does not join twice. completed is read only after the join, so the value the
// thread wrote is the one seen; it is false when the body did not run to its end.
bool NamedThread::join() {
    if (!impl_->joined) {
        pthread_join(impl_->thread, nullptr);
        impl_->joined = true;
    }
    return impl_->completed;
}

Result<NamedThread> spawn_named_thread(std::string name, std::size_t stack_size, std::function<void()> body) {
    return detail::runtime().spawn_thread(std::move(name), stack_size, std::move(body));
}

std::vector<std::string> command_line_args() {
    std::vector<std::string> args = detail::runtime().raw_command_line();
    for (const auto& arg : args)
        if (!is_valid_utf8(arg)) fatal_error("a command-line argument is not valid Unicode text", lossy_utf8(arg));
    return args;
}

Result<std::string> read_env_var(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return make_error("environment variable " + std::string(name) + " is not set");
    std::string text(value);
    if (!is_valid_utf8(text)) return make_error("environment variable " + std::string(name) + " is not valid Unicode text");
    return text;
}

namespace detail {

namespace {
void* thread_main(void* raw) {
    auto* impl = static_cast<NamedThread::Impl*>(raw);
    // completed takes the result of catching_fatal_stops, so a body stopped by a fatal stop leaves
    // it false.
    impl->completed = catching_fatal_stops([&] { impl->body(); });
    // Dropping the body here releases what it captured before join returns.
    impl->body = nullptr;
    return nullptr;
}
}  // namespace

Result<NamedThread> spawn_system_thread(std::string name, std::size_t stack_size, std::function<void()> body) {
    auto impl = std::make_unique<NamedThread::Impl>();
    impl->body = std::move(body);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A stack size the system refuses, such as one below its minimum, fails here. The attribute
    // object is destroyed on every path.
    if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
        pthread_attr_destroy(&attr);
        return make_error(std::strerror(rc));
    }
    // impl is on the heap, so the pointer handed to the thread stays valid when the unique_ptr
    // later moves into the NamedThread.
    int rc = pthread_create(&impl->thread, &attr, thread_main, impl.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return make_error(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
    // The system keeps at most 15 bytes of a thread's name.
    std::string short_name = name.substr(0, 15);
    // The result is ignored: if naming fails, the thread still runs under its default name.
    pthread_setname_np(impl->thread, short_name.c_str());
    return NamedThread(std::move(impl));
}

std::vector<std::string> Runtime::raw_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // An unreadable file gives an empty text and so no arguments.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    // Arguments are separated by NUL bytes, with one after the last. For "a\0bc\0": start 0 gives
    // "a", start 2 gives "bc", then start 5 ends the loop. "a\0\0b\0" keeps the empty argument
    // between the two NULs.
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

Result<NamedThread> Runtime::spawn_thread(std::string name, std::size_t stack_size, std::function<void()> body) {
    return spawn_system_thread(std::move(name), stack_size, std::move(body));
}

}  // namespace detail
}  // namespace platform
