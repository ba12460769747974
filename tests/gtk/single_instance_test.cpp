// The single-instance service: its message, its endpoint, and a real hand-over
// from a later process (a forked child) to a running instance in this process.
#include "single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace platform::gtk {
namespace {

namespace fs = std::filesystem;

std::string payload_of(const std::string& message) { return message.substr(4); }

std::string u32(std::uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
    return out;
}

std::string text(const std::string& bytes) { return u32(static_cast<std::uint32_t>(bytes.size())) + bytes; }

// What the running instance answers a hand-over: taken, then handled once its
// callback has returned; or refused.
const std::string kTakenAndHandled("\x02\x00", 2);
const std::string kRefusedAnswer("\x01", 1);

TEST(HandoverMessage, RoundTripsArgumentsAndWorkingDirectory) {
    const std::vector<Handover> cases = {
        {{"/usr/bin/quellmarch-desktop"}, "/home/ada"},
        {{"/usr/bin/quellmarch-desktop", "quellmarch://a", "quellmarch://b"}, ""},
        {{"prog", "", "with space", "tab\there", "line\nbreak", "quote\"back\\slash", "ünïcödé 🎉"}, "/tmp/ä ö"},
    };
    for (const auto& handover : cases) {
        std::string message = encode_handover(handover);
        ASSERT_GE(message.size(), 4u);
        EXPECT_EQ(message.substr(0, 4), u32(static_cast<std::uint32_t>(message.size() - 4)));
        EXPECT_EQ(decode_handover(payload_of(message)), handover) << handover.args.back();
    }
}

TEST(HandoverMessage, RefusesMalformedPayloads) {
    const std::string program = text("/bin/prog");
    const std::string cwd = text("/tmp");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"count cut short", "\0\0\0"},
        {"no texts", u32(0)},
        {"a program path but no working directory", u32(1) + program},
        {"fewer texts than counted", u32(3) + program + cwd},
        {"a count beyond anything the payload can hold", u32(0xffffffffu) + program + cwd},
        {"a length beyond the end", u32(2) + program + u32(100) + "/tmp"},
        {"a length cut short", u32(2) + program + "\0\0"},
        {"bytes after the last text", u32(2) + program + cwd + "x"},
        {"an argument that is not UTF-8", u32(3) + program + text("\xff\xfe") + cwd},
        {"a working directory that is not UTF-8", u32(2) + program + text("/tmp/\xc3")},
    };
    for (const auto& [name, payload] : cases) EXPECT_EQ(decode_handover(payload), std::nullopt) << name;
}

TEST(EndpointName, KeepsSafeCharactersOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"com.dovrantel.quellmarch", "com.dovrantel.quellmarch"},
        {"a/b", "a_b"},
        {"../x", ".._x"},
        {"with space", "with_space"},
        {"ü", "__"},
        {"", "application"},
        {".", "application."},
        {"..", "application.."},
    };
    for (const auto& [identifier, name] : cases) EXPECT_EQ(endpoint_name(identifier), name) << identifier;
}

// A private runtime directory of its own for each test, as XDG_RUNTIME_DIR.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old) saved_runtime_dir_ = old;
        char pattern[] = "/tmp/single-instance-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtime_dir_ = pattern;
        ::setenv("XDG_RUNTIME_DIR", pattern, 1);
        identifier_ = "test.single.instance." + std::to_string(::getpid());
        cache_dir_ = runtime_dir_ / "cache";
        // The endpoint's own folder; the folder named after the identifier alone is the web engine's cache.
        fallback_ = cache_dir_ / (identifier_ + "-instance");
        engine_cache_ = cache_dir_ / identifier_;
    }
    void TearDown() override {
        if (saved_runtime_dir_) ::setenv("XDG_RUNTIME_DIR", saved_runtime_dir_->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        fs::remove_all(runtime_dir_, ignored);
        for (const auto& path : made_elsewhere_) fs::remove_all(path, ignored);
    }

    // Runs the default main context until the predicate holds or the time is up.
    static bool run_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    fs::path socket_path() const { return runtime_dir_ / (identifier_ + ".sock"); }

    // A raw client that sends the bytes and keeps the connection open; -1 when it cannot connect.
    int raw_connect(const std::string& bytes) const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_path().c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        return fd;
    }

    // A raw client: sends the bytes and returns every byte that the running
    // instance answers until it ends the connection ("" when it answers nothing),
    // or nothing when it cannot connect.
    std::optional<std::string> raw_exchange(const std::string& bytes) const {
        int fd = raw_connect(bytes);
        if (fd < 0) return std::nullopt;
        std::string answer;
        char buffer[16];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
        return answer;
    }

    // raw_exchange from another thread while this one runs the main context,
    // which serves it. A connection that never ends stops the whole test program
    // (its thread could not be joined).
    std::optional<std::string> exchange_while_serving(const std::string& bytes) const {
        std::atomic<bool> done = false;
        std::optional<std::string> answer;
        std::thread client([&] {
            answer = raw_exchange(bytes);
            done = true;
        });
        if (!run_loop_until([&] { return done.load(); })) {
            ADD_FAILURE() << "the running instance never ended the connection";
            std::abort();
        }
        client.join();
        return answer;
    }

    // Whether the running instance has ended the connection (without an answer).
    static bool ended_by_instance(int fd) {
        char byte = 0;
        ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }

    // Runs the main context until nothing is left to dispatch at once.
    static void run_loop_until_idle() {
        for (int idle = 0; idle < 20;) {
            if (g_main_context_iteration(nullptr, FALSE)) idle = 0;
            else ++idle;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::optional<std::string> saved_runtime_dir_;
    fs::path runtime_dir_;
    fs::path cache_dir_;
    fs::path fallback_;
    fs::path engine_cache_;
    std::string identifier_;
    std::vector<fs::path> made_elsewhere_;
};

TEST_F(SingleInstanceTest, EndpointDirectoryIsThePrivateRuntimeDirectory) {
    auto directory = endpoint_directory(endpoint_name(identifier_));
    ASSERT_TRUE(directory.ok()) << directory.error().message;
    EXPECT_EQ(*directory, runtime_dir_);
    EXPECT_FALSE(fs::exists(fs::path(g_get_user_cache_dir()) / identifier_));
}

TEST_F(SingleInstanceTest, FallsBackToAPrivateFolderInTheCacheFolder) {
    ASSERT_EQ(::mkdir((runtime_dir_ / "shared").c_str(), 0755), 0);
    ::chmod((runtime_dir_ / "shared").c_str(), 0755);
    std::ofstream(runtime_dir_ / "file") << "x";
    const std::vector<std::pair<std::string, std::optional<std::string>>> runtime_dirs = {
        {"unset", std::nullopt},
        {"relative", "relative/dir"},
        {"empty", ""},
        {"missing", (runtime_dir_ / "missing").native()},
        {"shared with others", (runtime_dir_ / "shared").native()},
        {"a file", (runtime_dir_ / "file").native()},
    };
    for (const auto& [which, runtime_dir] : runtime_dirs) {
        auto directory = endpoint_directory(identifier_, runtime_dir ? runtime_dir->c_str() : nullptr, cache_dir_);
        ASSERT_TRUE(directory.ok()) << which << ": " << directory.error().message;
        EXPECT_EQ(*directory, fallback_) << which;
        struct stat info {};
        ASSERT_EQ(::lstat(fallback_.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u) << which;
        EXPECT_EQ(info.st_uid, ::getuid());
    }
    // A cache folder that it had to make is private too.
    struct stat cache {};
    ASSERT_EQ(::stat(cache_dir_.c_str(), &cache), 0);
    EXPECT_EQ(cache.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, RefusesAFallbackFolderThatIsNotPrivate) {
    ASSERT_EQ(::mkdir(cache_dir_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(fallback_.c_str(), 0755), 0);
    ::chmod(fallback_.c_str(), 0755);
    auto shared = endpoint_directory(identifier_, nullptr, cache_dir_);
    EXPECT_FALSE(shared.ok());

    ::rmdir(fallback_.c_str());
    // A link to a private directory is no directory of ours either.
    ASSERT_EQ(::symlink(runtime_dir_.c_str(), fallback_.c_str()), 0);
    auto linked = endpoint_directory(identifier_, nullptr, cache_dir_);
    EXPECT_FALSE(linked.ok());
    ::unlink(fallback_.c_str());

    // Nor does a cache folder that is not an absolute path name a place.
    auto relative = endpoint_directory(identifier_, nullptr, "relative/cache");
    EXPECT_FALSE(relative.ok());
    EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(SingleInstanceTest, TheWebEngineCacheFolderDoesNotStopTheStart) {
    // The engine makes the folder named after the identifier with the umask, so it
    // is readable by others; an earlier version of the program also left its lock
    // and a stale endpoint there. Neither is the endpoint's folder.
    ASSERT_EQ(::mkdir(cache_dir_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(engine_cache_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(engine_cache_.c_str(), 0755), 0);
    std::ofstream(engine_cache_ / (identifier_ + ".lock")) << "";

    auto directory = endpoint_directory(identifier_, nullptr, cache_dir_);
    ASSERT_TRUE(directory.ok()) << directory.error().message;
    EXPECT_EQ(*directory, fallback_);
    struct stat info {};
    ASSERT_EQ(::lstat(fallback_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The engine's folder is left as the engine made it.
    ASSERT_EQ(::stat(engine_cache_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    // And the service starts beside such a folder in the user's own cache folder.
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::path user_cache = g_get_user_cache_dir();
    fs::path user_engine_cache = user_cache / identifier_;
    fs::path user_fallback = user_cache / (identifier_ + "-instance");
    g_mkdir_with_parents(user_cache.c_str(), 0700);
    ASSERT_EQ(::mkdir(user_engine_cache.c_str(), 0755), 0);
    made_elsewhere_.push_back(user_engine_cache);
    made_elsewhere_.push_back(user_fallback);
    ASSERT_EQ(::chmod(user_engine_cache.c_str(), 0755), 0);
    auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"});
    ASSERT_TRUE(claim.ok()) << claim.error().message;
    EXPECT_TRUE(fs::is_socket(user_fallback / (identifier_ + ".sock")));
}

TEST_F(SingleInstanceTest, AFolderSquattedUnderTmpDoesNotStopTheStart) {
    // Another user (here: a folder that is not private) made the predictable name
    // under /tmp first; without XDG_RUNTIME_DIR the endpoint goes to the user's
    // cache folder all the same.
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::path squatted = fs::path("/tmp") / (identifier_ + "-" + std::to_string(::getuid()));
    ASSERT_EQ(::mkdir(squatted.c_str(), 0777), 0);
    made_elsewhere_.push_back(squatted);
    ::chmod(squatted.c_str(), 0777);
    fs::path in_cache = fs::path(g_get_user_cache_dir()) / (identifier_ + "-instance");
    made_elsewhere_.push_back(in_cache);

    auto directory = endpoint_directory(identifier_);
    ASSERT_TRUE(directory.ok()) << directory.error().message;
    EXPECT_EQ(*directory, in_cache);
    struct stat info {};
    ASSERT_EQ(::lstat(in_cache.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // And the service works there.
    auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"});
    ASSERT_TRUE(claim.ok()) << claim.error().message;
    EXPECT_TRUE(fs::exists(in_cache / (identifier_ + ".sock")));
}

TEST_F(SingleInstanceTest, SaysWhatIsAtTheEndpointWhenItIsNotASocket) {
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"a folder", [](const fs::path& path) { fs::create_directory(path); }},
        {"a regular file", [](const fs::path& path) { std::ofstream(path) << "data"; }},
        {"a symbolic link", [](const fs::path& path) { fs::create_symlink("/nonexistent", path); }},
        {"a named pipe", [](const fs::path& path) { ::mkfifo(path.c_str(), 0600); }},
    };
    for (const auto& c : cases) {
        c.make(socket_path());
        auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"});
        ASSERT_FALSE(claim.ok()) << c.what;
        EXPECT_EQ(claim.error().message, "the single-instance endpoint " + socket_path().native() + " is " + c.what +
                                             ", not a socket; remove it to start the program");
        // Left as it was: it is not the program's to remove.
        struct stat info {};
        EXPECT_EQ(::lstat(socket_path().c_str(), &info), 0) << c.what;
        fs::remove_all(socket_path());
    }
    // The lock was given up with the failed claim: the next start claims.
    auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"});
    EXPECT_TRUE(claim.ok()) << claim.error().message;
}

TEST_F(SingleInstanceTest, LaterProcessHandsOverAndEndsOnlyAfterTheCallbackReturned) {
    // The later process is forked before this one claims, so that it holds none of
    // the running instance's descriptors; it starts once the claim is made.
    const Handover later{{"/usr/bin/quellmarch-desktop", "quellmarch://a", "quellmarch://b", "x y"}, "/var/tmp"};
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1) ::_exit(5);
        ::alarm(30);  // never outlives a failed test
        auto own = SingleInstance::claim(identifier_, later);
        // Only a hand-over that the running instance answered ends the process with 0.
        ::_exit(own.ok() ? 3 : 4);
    }
    ::close(go[0]);

    auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"});
    ASSERT_TRUE(claim.ok()) << claim.error().message;
    struct stat info {};
    ASSERT_EQ(::stat(socket_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);

    std::optional<Handover> received;
    bool child_waited_for_callback = false;
    Status serving = (*claim)->serve([&](Handover handover) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int status = 0;
        child_waited_for_callback = ::waitpid(child, &status, WNOHANG) == 0;
        received = std::move(handover);
    });
    ASSERT_TRUE(serving.ok()) << serving.error().message;
    ASSERT_TRUE(run_loop_until([&] { return received.has_value(); }));
    EXPECT_EQ(*received, later);
    EXPECT_TRUE(child_waited_for_callback);

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SingleInstanceTest, RunningInstanceRefusesMalformedAndOversizedHandovers) {
    auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"});
    ASSERT_TRUE(claim.ok()) << claim.error().message;
    int calls = 0;
    ASSERT_TRUE((*claim)->serve([&](Handover) { ++calls; }).ok());

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"malformed payload", u32(5) + "hello"},
        {"not UTF-8", encode_handover(Handover{{"/bin/prog", "\xff"}, ""})},
        {"empty payload", u32(0)},
        {"longer than the bound", u32(static_cast<std::uint32_t>(kMaxHandoverBytes + 1))},
    };
    for (const auto& [name, bytes] : cases) {
        std::optional<std::string> answer = exchange_while_serving(bytes);
        EXPECT_EQ(answer, kRefusedAnswer) << name;
    }
    EXPECT_EQ(calls, 0);

    // A well-formed one after them is still taken and handled.
    std::optional<std::string> answer =
        exchange_while_serving(encode_handover(Handover{{"/bin/prog", "quellmarch://x"}, "/"}));
    EXPECT_EQ(answer, kTakenAndHandled);
    EXPECT_EQ(calls, 1);
}

TEST_F(SingleInstanceTest, StaleEndpointOfACrashedInstanceIsReplaced) {
    // A socket file that nobody listens on, as a killed instance leaves it.
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path().c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);
    ASSERT_TRUE(fs::exists(socket_path()));

    auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"});
    ASSERT_TRUE(claim.ok()) << claim.error().message;
    bool called = false;
    ASSERT_TRUE((*claim)->serve([&](Handover) { called = true; }).ok());
    std::optional<std::string> answer = exchange_while_serving(encode_handover(Handover{{"/bin/prog"}, "/"}));
    EXPECT_EQ(answer, kTakenAndHandled);
    EXPECT_TRUE(called);
}


TEST_F(SingleInstanceTest, ALaterProcessGivesUpOnARunningInstanceThatDoesNotAnswer) {
    // The running instance holds the claim in a process of its own and never runs
    // its loop: stopped by a signal, or alive but busy elsewhere. The later process
    // (a process of its own too: a hand-over would end it) must end by itself, with
    // an error that says why.
    struct Case {
        std::string what;
        bool stop;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"stopped", true, "did not take the hand-over within 5 seconds: it is stopped"},
        {"alive but not answering", false, "did not take the hand-over within 15 seconds: it does not answer"},
    };
    for (const auto& c : cases) {
        int claimed[2];
        ASSERT_EQ(::pipe(claimed), 0);
        pid_t instance = ::fork();
        ASSERT_GE(instance, 0);
        if (instance == 0) {
            ::close(claimed[0]);
            ::alarm(60);  // never outlives a failed test
            auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"});
            (void)::write(claimed[1], claim.ok() ? "y" : "n", 1);
            if (c.stop) ::raise(SIGSTOP);
            for (;;) ::pause();
        }
        ::close(claimed[1]);
        char byte = 0;
        ASSERT_EQ(::read(claimed[0], &byte, 1), 1);
        ::close(claimed[0]);
        ASSERT_EQ(byte, 'y') << c.what;
        int status = 0;
        if (c.stop) {
            ASSERT_EQ(::waitpid(instance, &status, WUNTRACED), instance);
        }

        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        pid_t later = ::fork();
        ASSERT_GE(later, 0);
        if (later == 0) {
            ::close(report[0]);
            ::alarm(40);  // what the fault looked like: waiting for ever
            auto own = SingleInstance::claim(identifier_, Handover{{"/bin/later", "quellmarch://x"}, "/"});
            std::string message = own.ok() ? "claimed" : own.error().message;
            (void)::write(report[1], message.data(), message.size());
            ::_exit(own.ok() ? 3 : 4);
        }
        ::close(report[1]);
        ASSERT_EQ(::waitpid(later, &status, 0), later);
        std::string message;
        char buffer[512];
        for (ssize_t got; (got = ::read(report[0], buffer, sizeof(buffer))) > 0;)
            message.append(buffer, static_cast<std::size_t>(got));
        ::close(report[0]);
        ::kill(instance, SIGKILL);
        ::waitpid(instance, nullptr, 0);

        ASSERT_TRUE(WIFEXITED(status)) << c.what << ": the later process did not end by itself";
        EXPECT_EQ(WEXITSTATUS(status), 4) << c.what;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_NE(message.find("process " + std::to_string(instance)), std::string::npos) << message;
    }
}

TEST_F(SingleInstanceTest, ALaunchWhoseHandOverWasTakenSucceedsWhenTheInstanceStopsBeforeItAnswers) {
    // The running instance, a process of its own, carries the hand-over out and is
    // stopped right after, before its callback returns: the later launch's
    // arguments were delivered, so it ends with success although the instance
    // cannot tell it so until it is continued.
    int claimed[2];
    int delivered[2];
    ASSERT_EQ(::pipe(claimed), 0);
    ASSERT_EQ(::pipe(delivered), 0);
    pid_t instance = ::fork();
    ASSERT_GE(instance, 0);
    if (instance == 0) {
        ::close(claimed[0]);
        ::close(delivered[0]);
        ::alarm(60);  // never outlives a failed test
        auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"});
        bool serving = claim.ok() && (*claim)->serve([&](Handover handover) {
            std::string links;
            for (const auto& arg : handover.args) links += arg + "\n";
            (void)::write(delivered[1], links.data(), links.size());
            ::close(delivered[1]);
            ::raise(SIGSTOP);
        }).ok();
        (void)::write(claimed[1], serving ? "y" : "n", 1);
        for (;;) g_main_context_iteration(nullptr, TRUE);
    }
    ::close(claimed[1]);
    ::close(delivered[1]);
    char byte = 0;
    ASSERT_EQ(::read(claimed[0], &byte, 1), 1);
    ::close(claimed[0]);
    auto end_instance = [&] {
        ::kill(instance, SIGKILL);
        ::waitpid(instance, nullptr, 0);
    };
    if (byte != 'y') end_instance();
    ASSERT_EQ(byte, 'y');

    pid_t later = ::fork();
    ASSERT_GE(later, 0);
    if (later == 0) {
        ::alarm(40);
        auto own = SingleInstance::claim(identifier_, Handover{{"/bin/later", "quellmarch://delivered"}, "/"});
        ::_exit(own.ok() ? 3 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(later, &status, 0), later);
    // The instance is stopped inside its callback: the moment that this test is about.
    int instance_status = 0;
    bool stopped = ::waitpid(instance, &instance_status, WUNTRACED) == instance && WIFSTOPPED(instance_status);
    std::string links;
    char buffer[256];
    for (ssize_t got; (got = ::read(delivered[0], buffer, sizeof(buffer))) > 0;)
        links.append(buffer, static_cast<std::size_t>(got));
    ::close(delivered[0]);
    end_instance();

    EXPECT_TRUE(stopped);
    EXPECT_EQ(links, "/bin/later\nquellmarch://delivered\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the later launch reported a failure although its arguments were delivered";
}

TEST_F(SingleInstanceTest, AHandOverWhoseProcessGaveUpIsNotCarriedOut) {
    auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"});
    ASSERT_TRUE(claim.ok()) << claim.error().message;
    std::vector<Handover> received;
    ASSERT_TRUE((*claim)->serve([&](Handover handover) { received.push_back(std::move(handover)); }).ok());

    // Sent whole while the instance did not run, and given up on before it did.
    int gave_up = raw_connect(encode_handover(Handover{{"/bin/prog", "quellmarch://stale"}, "/"}));
    ASSERT_GE(gave_up, 0);
    ::close(gave_up);
    run_loop_until_idle();
    EXPECT_TRUE(received.empty());

    // Sent whole, and given up on by shutting only the reading side (as a later
    // process does before it reads what came in the meantime): not carried out,
    // and not answered.
    int shut = raw_connect(encode_handover(Handover{{"/bin/prog", "quellmarch://shut"}, "/"}));
    ASSERT_GE(shut, 0);
    ASSERT_EQ(::shutdown(shut, SHUT_RD), 0);
    run_loop_until_idle();
    EXPECT_TRUE(received.empty());
    char byte = 0;
    EXPECT_EQ(::recv(shut, &byte, 1, MSG_DONTWAIT), 0);
    ::close(shut);

    // One that waits is carried out.
    std::optional<std::string> answer =
        exchange_while_serving(encode_handover(Handover{{"/bin/prog", "quellmarch://x"}, "/"}));
    EXPECT_EQ(answer, kTakenAndHandled);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args.back(), "quellmarch://x");
}

TEST_F(SingleInstanceTest, ReadsAHandOverThatArrivesInPieces) {
    auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"});
    ASSERT_TRUE(claim.ok()) << claim.error().message;
    std::optional<Handover> received;
    ASSERT_TRUE((*claim)->serve([&](Handover handover) { received = std::move(handover); }).ok());

    // Several read pieces long, sent in parts of odd sizes.
    const Handover later{{"/bin/prog", "quellmarch://" + std::string(300000, 'a'), "ünïcödé"}, "/var/tmp"};
    const std::string message = encode_handover(later);
    std::atomic<bool> done = false;
    std::string answer;
    std::thread client([&] {
        int fd = raw_connect("");
        for (std::size_t at = 0, part = 1; at < message.size(); at += part, part = part * 7 + 3) {
            std::string_view piece = std::string_view(message).substr(at, part);
            (void)::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        char buffer[16];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
        done = true;
    });
    ASSERT_TRUE(run_loop_until([&] { return done.load(); }));
    client.join();
    EXPECT_EQ(answer, kTakenAndHandled);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, later);
}

TEST_F(SingleInstanceTest, ReadsOnlySoManyLaterLaunchesAtOnce) {
    auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"});
    ASSERT_TRUE(claim.ok()) << claim.error().message;
    int calls = 0;
    ASSERT_TRUE((*claim)->serve([&](Handover) { ++calls; }).ok());

    // Connections that announce the largest payload and send nothing more.
    const std::string header_only = u32(static_cast<std::uint32_t>(kMaxHandoverBytes));
    constexpr unsigned kExtra = 4;
    std::vector<int> held;
    for (unsigned i = 0; i < kMaxHandoversRead + kExtra; ++i) {
        int fd = raw_connect(header_only);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    run_loop_until_idle();
    auto ended = [&] {
        unsigned count = 0;
        for (int fd : held) count += ended_by_instance(fd) ? 1 : 0;
        return count;
    };
    EXPECT_EQ(ended(), kExtra);

    // While all are being read, another is ended unread too...
    std::atomic<bool> done = false;
    std::optional<std::string> answer;
    std::thread refused([&] {
        answer = raw_exchange(encode_handover(Handover{{"/bin/prog"}, "/"}));
        done = true;
    });
    ASSERT_TRUE(run_loop_until([&] { return done.load(); }));
    refused.join();
    EXPECT_EQ(answer, "");

    // ...and once one of them has gone, a later launch is read and handled.
    for (int& fd : held)
        if (!ended_by_instance(fd)) {
            ::close(fd);
            fd = -1;
            break;
        }
    run_loop_until_idle();
    done = false;
    answer.reset();
    std::thread handled([&] {
        answer = raw_exchange(encode_handover(Handover{{"/bin/prog"}, "/"}));
        done = true;
    });
    ASSERT_TRUE(run_loop_until([&] { return done.load(); }));
    handled.join();
    EXPECT_EQ(answer, kTakenAndHandled);
    EXPECT_EQ(calls, 1);
    for (int fd : held)
        if (fd >= 0) ::close(fd);
}

}  // namespace
}  // namespace platform::gtk
