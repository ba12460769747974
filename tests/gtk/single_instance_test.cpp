// The single-instance service: its message, its endpoint, and a real hand-over
// from a later process (a forked child) to a running instance in this process.
#include "single_instance.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A socket address for the path, through a handle of its folder when the path is
// too long for one (as the program reaches it); `folder` keeps the handle open.
sockaddr_un address_of(const fs::path& path, int& folder) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string text = path.native();
    if (text.size() >= sizeof(address.sun_path)) {
        folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        text = "/proc/self/fd/" + std::to_string(folder) + "/" + path.filename().native();
    }
    std::memcpy(address.sun_path, text.c_str(), std::min(text.size() + 1, sizeof(address.sun_path)));
    return address;
}

// Whether an open file holds the flock lock on the file at the path; this
// process's own claim counts too, since such locks belong to open files.
bool lock_is_held(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// What this process writes to standard error while it lives.
// Everything that a pipe or socket gives until its writer ends it.
std::string read_to_end(int fd) {
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

class StandardErrorCapture {
public:
    explicit StandardErrorCapture(const fs::path& file)
        : file_(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)), saved_(::dup(STDERR_FILENO)) {
        ::dup2(file_, STDERR_FILENO);
    }
    ~StandardErrorCapture() { release(); }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // What was written so far.
    std::string text() const {
        std::string written;
        char buffer[512];
        for (ssize_t got; (got = ::pread(file_, buffer, sizeof(buffer), static_cast<off_t>(written.size()))) > 0;)
            written.append(buffer, static_cast<std::size_t>(got));
        return written;
    }

    // Puts standard error back and returns what was written.
    std::string release() {
        if (saved_ < 0) return {};
        ::dup2(saved_, STDERR_FILENO);
        ::close(std::exchange(saved_, -1));
        std::string written = text();
        ::close(file_);
        return written;
    }

private:
    int file_;
    int saved_;
};

// Each test works in folders of its own: a private runtime directory as
// XDG_RUNTIME_DIR, and a home and cache folder of its own as HOME and
// XDG_CACHE_HOME, so that nothing reaches the user's real ones.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"})
            if (const char* old = std::getenv(name)) saved_environment_.emplace_back(name, old);
            else saved_environment_.emplace_back(name, std::nullopt);
        char pattern[] = "/tmp/single-instance-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtime_dir_ = pattern;
        cache_dir_ = runtime_dir_ / "cache";
        home_ = runtime_dir_ / "home";
        ASSERT_EQ(::mkdir(home_.c_str(), 0700), 0);
        ::setenv("XDG_RUNTIME_DIR", pattern, 1);
        ::setenv("XDG_CACHE_HOME", cache_dir_.c_str(), 1);
        ::setenv("HOME", home_.c_str(), 1);
        identifier_ = "test.single.instance." + std::to_string(::getpid());
        // The endpoint's own folder; the folder named after the identifier alone is the web engine's cache.
        fallback_ = cache_dir_ / (identifier_ + "-instance");
        engine_cache_ = cache_dir_ / identifier_;
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_environment_)
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        std::error_code ignored;
        fs::remove_all(runtime_dir_, ignored);
        for (const auto& path : made_elsewhere_) fs::remove_all(path, ignored);
    }

    // Where the endpoint may live for this test: the runtime directory when given,
    // no folder of logind's (unless given), and the test's cache folder.
    EndpointPlaces places(bool with_runtime_dir, fs::path login_runtime_dir = {}) const {
        if (login_runtime_dir.empty()) login_runtime_dir = runtime_dir_ / "no-login-runtime-dir";
        return EndpointPlaces{with_runtime_dir ? runtime_dir_.native() : std::string(), login_runtime_dir,
                              cache_dir_};
    }
    EndpointPlaces without_runtime_dir() const { return places(false); }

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
    int raw_connect(const std::string& bytes, const fs::path& endpoint) const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int folder = -1;
        sockaddr_un address = address_of(endpoint, folder);
        int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        if (folder >= 0) ::close(folder);
        if (connected != 0) {
            ::close(fd);
            return -1;
        }
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        return fd;
    }
    int raw_connect(const std::string& bytes) const { return raw_connect(bytes, socket_path()); }

    // A raw client: sends the bytes and returns every byte that the running
    // instance answers until it ends the connection ("" when it answers nothing),
    // or nothing when it cannot connect.
    std::optional<std::string> raw_exchange(const std::string& bytes, const fs::path& endpoint) const {
        int fd = raw_connect(bytes, endpoint);
        if (fd < 0) return std::nullopt;
        std::string answer = read_to_end(fd);
        ::close(fd);
        return answer;
    }
    std::optional<std::string> raw_exchange(const std::string& bytes) const { return raw_exchange(bytes, socket_path()); }

    // raw_exchange from another thread while this one runs the main context,
    // which serves it. A connection that never ends stops the whole test program
    // (its thread could not be joined).
    std::optional<std::string> exchange_while_serving(const std::string& bytes, const fs::path& endpoint) const {
        std::atomic<bool> done = false;
        std::optional<std::string> answer;
        std::thread client([&] {
            answer = raw_exchange(bytes, endpoint);
            done = true;
        });
        if (!run_loop_until([&] { return done.load(); })) {
            ADD_FAILURE() << "the running instance never ended the connection";
            std::abort();
        }
        client.join();
        return answer;
    }
    std::optional<std::string> exchange_while_serving(const std::string& bytes) const {
        return exchange_while_serving(bytes, socket_path());
    }

    // Forks a running instance: a process of its own that claims the endpoint and
    // serves later launches with `on_handover`, called in that process. Returns its
    // process id once it serves; -1, with nothing left running, when it could not.
    pid_t fork_serving_instance(std::function<void(Handover)> on_handover,
                                const EndpointPlaces& where = EndpointPlaces::of_this_process()) const {
        int claimed[2];
        if (::pipe2(claimed, O_CLOEXEC) != 0) return -1;
        pid_t instance = ::fork();
        if (instance == 0) {
            ::close(claimed[0]);
            ::alarm(60);  // never outlives a failed test
            auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"}, where);
            bool serving = claim.ok() && (*claim)->serve(std::move(on_handover)).ok();
            (void)::write(claimed[1], serving ? "y" : "n", 1);
            for (;;) g_main_context_iteration(nullptr, TRUE);
        }
        ::close(claimed[1]);
        char byte = 0;
        bool serving = instance > 0 && ::read(claimed[0], &byte, 1) == 1 && byte == 'y';
        ::close(claimed[0]);
        if (instance > 0 && !serving) {
            ::kill(instance, SIGKILL);
            ::waitpid(instance, nullptr, 0);
        }
        return serving ? instance : -1;
    }

    // How a later launch in a process of its own ended: 0 when it handed over, 3
    // when it claimed the endpoint itself, 4 when it failed (with its message).
    struct LaterOutcome {
        int code = -1;
        std::string message;
    };

    // Starts a later launch in a process of its own and waits for its end while
    // this process's main context runs (a running instance here serves it).
    LaterOutcome launch_later(const Handover& handover, const EndpointPlaces& where) const {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return {};
        pid_t later = ::fork();
        if (later < 0) return {};
        if (later == 0) {
            ::close(report[0]);
            ::alarm(60);  // never outlives a failed test
            auto own = SingleInstance::claim(identifier_, handover, where);
            std::string message = own.ok() ? "claimed" : own.error().message;
            (void)::write(report[1], message.data(), message.size());
            ::_exit(own.ok() ? 3 : 4);
        }
        ::close(report[1]);
        int status = 0;
        bool ended = run_loop_until([&] { return ::waitpid(later, &status, WNOHANG) == later; },
                                    std::chrono::seconds(90));
        LaterOutcome outcome;
        outcome.message = read_to_end(report[0]);
        ::close(report[0]);
        if (!ended) {
            ::kill(later, SIGKILL);
            ::waitpid(later, nullptr, 0);
            outcome.message = "the later launch did not end";
        } else if (WIFEXITED(status)) {
            outcome.code = WEXITSTATUS(status);
        }
        return outcome;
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

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_environment_;
    fs::path runtime_dir_;
    fs::path cache_dir_;
    fs::path home_;
    fs::path fallback_;
    fs::path engine_cache_;
    std::string identifier_;
    std::vector<fs::path> made_elsewhere_;
};

TEST_F(SingleInstanceTest, EndpointDirectoryIsThePrivateRuntimeDirectory) {
    auto directory = endpoint_directory(endpoint_name(identifier_));
    ASSERT_TRUE(directory.ok()) << directory.error().message;
    EXPECT_EQ(*directory, runtime_dir_);
    EXPECT_FALSE(fs::exists(cache_dir_));
    EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(SingleInstanceTest, TheProcessUsesItsEnvironmentAndTheLoginRuntimeDirectory) {
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
    EndpointPlaces relative = EndpointPlaces::of_this_process();
    EXPECT_EQ(relative.runtime_dir, runtime_dir_.native());
    EXPECT_EQ(relative.login_runtime_dir, fs::path("/run/user") / std::to_string(::getuid()));
    EXPECT_EQ(relative.cache_dir, home_ / ".cache");

    // A relative cache folder is no reason to stop: the endpoint goes to the default one.
    auto directory = endpoint_directory(identifier_, EndpointPlaces{"", runtime_dir_ / "none", relative.cache_dir});
    ASSERT_TRUE(directory.ok()) << directory.error().message;
    EXPECT_EQ(*directory, home_ / ".cache" / (identifier_ + "-instance"));
    EXPECT_FALSE(fs::exists("relative"));

    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_CACHE_HOME", cache_dir_.c_str(), 1);
    EndpointPlaces absolute = EndpointPlaces::of_this_process();
    EXPECT_EQ(absolute.runtime_dir, "");
    EXPECT_EQ(absolute.cache_dir, cache_dir_);
}

TEST_F(SingleInstanceTest, FallsBackToAPrivateFolderInTheCacheFolder) {
    ASSERT_EQ(::mkdir((runtime_dir_ / "shared").c_str(), 0755), 0);
    ::chmod((runtime_dir_ / "shared").c_str(), 0755);
    std::ofstream(runtime_dir_ / "file") << "x";
    const std::vector<std::pair<std::string, std::string>> runtime_dirs = {
        {"unset", ""},
        {"relative", "relative/dir"},
        {"missing", (runtime_dir_ / "missing").native()},
        {"shared with others", (runtime_dir_ / "shared").native()},
        {"a file", (runtime_dir_ / "file").native()},
    };
    for (const auto& [which, runtime_dir] : runtime_dirs) {
        // Nor is logind's folder usable here.
        EndpointPlaces where{runtime_dir, runtime_dir_ / "missing-login-dir", cache_dir_};
        auto directory = endpoint_directory(identifier_, where);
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

TEST_F(SingleInstanceTest, PrefersTheLoginRuntimeDirectoryToTheCacheFolder) {
    // The folder that logind makes for the user, standing in for /run/user/<uid>.
    const fs::path login = runtime_dir_ / "run-user";
    const fs::path other_runtime = runtime_dir_ / "session";
    ASSERT_EQ(::mkdir(other_runtime.c_str(), 0700), 0);
    struct Case {
        std::string what;
        std::function<void()> make;
        bool with_runtime_dir;
        fs::path expected;
    };
    std::vector<Case> cases = {
        {"private and the user's own", [&] { fs::create_directory(login); ::chmod(login.c_str(), 0700); }, false,
         login},
        {"beside a usable XDG_RUNTIME_DIR", [&] { fs::create_directory(login); ::chmod(login.c_str(), 0700); }, true,
         runtime_dir_},
        {"missing", [] {}, false, fallback_},
        {"open to others", [&] { fs::create_directory(login); ::chmod(login.c_str(), 0755); }, false, fallback_},
        {"a file", [&] { std::ofstream(login) << "x"; }, false, fallback_},
    };
    // Another user's (only root can make one here).
    if (::getuid() == 0)
        cases.push_back({"another user's",
                         [&] {
                             fs::create_directory(login);
                             ::chmod(login.c_str(), 0700);
                             ASSERT_EQ(::chown(login.c_str(), 65534, 65534), 0);
                         },
                         false, fallback_});
    for (const auto& c : cases) {
        c.make();
        auto directory = endpoint_directory(identifier_, places(c.with_runtime_dir, login));
        ASSERT_TRUE(directory.ok()) << c.what << ": " << directory.error().message;
        EXPECT_EQ(*directory, c.expected) << c.what;
        fs::remove_all(login);
        fs::remove_all(fallback_);
    }
}

TEST_F(SingleInstanceTest, ALaunchWithoutXdgRuntimeDirMeetsAnInstanceInTheLoginRuntimeDirectory) {
    // One started in a session (XDG_RUNTIME_DIR is logind's folder), the other
    // without the variable (from a service or cron), in either order.
    const fs::path login = runtime_dir_ / "run-user";
    ASSERT_EQ(::mkdir(login.c_str(), 0700), 0);
    const EndpointPlaces in_session{login.native(), login, cache_dir_};
    const EndpointPlaces without_variable{"", login, cache_dir_};
    const std::vector<std::pair<std::string, std::pair<EndpointPlaces, EndpointPlaces>>> orders = {
        {"running in the session", {in_session, without_variable}},
        {"running without the variable", {without_variable, in_session}},
    };
    for (const auto& [order, where] : orders) {
        std::vector<Handover> received;
        {
            auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"}, where.first);
            ASSERT_TRUE(claim.ok()) << order << ": " << claim.error().message;
            ASSERT_TRUE((*claim)->serve([&](Handover handover) { received.push_back(std::move(handover)); }).ok());
            LaterOutcome later = launch_later(Handover{{"/bin/later", "quellmarch://met"}, "/"}, where.second);
            EXPECT_EQ(later.code, 0) << order << ": " << later.message;
        }
        ASSERT_EQ(received.size(), 1u) << order;
        EXPECT_EQ(received[0].args.back(), "quellmarch://met");
        EXPECT_TRUE(fs::is_socket(login / (identifier_ + ".sock")));
        EXPECT_FALSE(fs::exists(fallback_)) << order;
    }
}

TEST_F(SingleInstanceTest, AnEndpointInALongFolderIsClaimedAndReached) {
    // 120 characters: far more than a socket address holds with the socket's name.
    const std::string long_name(120 - runtime_dir_.native().size() - 1, 'l');
    const fs::path long_folder = runtime_dir_ / long_name;
    ASSERT_EQ(long_folder.native().size(), 120u);
    ASSERT_EQ(::mkdir(long_folder.c_str(), 0700), 0);
    struct Case {
        std::string what;
        EndpointPlaces where;
        fs::path endpoint;
    };
    const std::vector<Case> cases = {
        {"XDG_RUNTIME_DIR", {long_folder.native(), runtime_dir_ / "none", cache_dir_},
         long_folder / (identifier_ + ".sock")},
        {"the cache folder", {"", runtime_dir_ / "none", long_folder / "cache"},
         long_folder / "cache" / (identifier_ + "-instance") / (identifier_ + ".sock")},
    };
    for (const auto& c : cases) {
        std::vector<Handover> received;
        {
            auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"}, c.where);
            ASSERT_TRUE(claim.ok()) << c.what << ": " << claim.error().message;
            ASSERT_TRUE((*claim)->serve([&](Handover handover) { received.push_back(std::move(handover)); }).ok());
            struct stat info {};
            ASSERT_EQ(::lstat(c.endpoint.c_str(), &info), 0) << c.what;
            EXPECT_TRUE(S_ISSOCK(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            LaterOutcome later = launch_later(Handover{{"/bin/later", "quellmarch://long"}, "/"}, c.where);
            EXPECT_EQ(later.code, 0) << c.what << ": " << later.message;
            // And a second claim while it runs is no second instance.
            EXPECT_EQ(exchange_while_serving(encode_handover(Handover{{"/bin/prog"}, "/"}), c.endpoint),
                      kTakenAndHandled)
                << c.what;
        }
        ASSERT_EQ(received.size(), 2u) << c.what;
        EXPECT_EQ(received[0].args.back(), "quellmarch://long");
    }
}

TEST_F(SingleInstanceTest, FoldersItMakesAreUsableWhateverTheUmask) {
    // A process of its own, which an unprivileged user runs (root may write into a
    // folder of mode 0500, and would not see the fault): the first start under
    // umask 0277 makes the cache folder, its parent and the endpoint's folder;
    // then starts with the usual umask must still work.
    const fs::path cache = runtime_dir_ / "made" / "cache";
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        ::alarm(60);
        auto say = [&](const std::string& message) {
            (void)::write(report[1], message.data(), message.size());
            ::_exit(1);
        };
        if (::getuid() == 0) {
            if (::chown(runtime_dir_.c_str(), 65534, 65534) != 0 || ::setgroups(0, nullptr) != 0 ||
                ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                say("cannot become an unprivileged user");
        }
        const EndpointPlaces where{"", runtime_dir_ / "none", cache};
        ::umask(0277);
        {
            auto first = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"}, where);
            if (!first) say("under umask 0277: " + first.error().message);
        }
        for (const fs::path& folder : {cache.parent_path(), cache, cache / (identifier_ + "-instance")}) {
            struct stat info {};
            if (::lstat(folder.c_str(), &info) != 0 || (info.st_mode & 0777) != 0700) {
                char mode[8];
                std::snprintf(mode, sizeof(mode), "%o", info.st_mode & 0777);
                say(folder.native() + " has mode " + mode);
            }
        }
        ::umask(0022);
        for (int start = 0; start < 2; ++start) {
            auto again = SingleInstance::claim(identifier_, Handover{{"/bin/again"}, "/"}, where);
            if (!again) say("a later start under umask 0022: " + again.error().message);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::string message = read_to_end(report[0]);
    ::close(report[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << message;
    EXPECT_EQ(message, "");
}

TEST_F(SingleInstanceTest, RefusesAFallbackFolderThatIsNotPrivate) {
    ASSERT_EQ(::mkdir(cache_dir_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(fallback_.c_str(), 0755), 0);
    ::chmod(fallback_.c_str(), 0755);
    auto shared = endpoint_directory(identifier_, without_runtime_dir());
    EXPECT_FALSE(shared.ok());

    ::rmdir(fallback_.c_str());
    // A link to a private directory is no directory of ours either.
    ASSERT_EQ(::symlink(runtime_dir_.c_str(), fallback_.c_str()), 0);
    auto linked = endpoint_directory(identifier_, without_runtime_dir());
    EXPECT_FALSE(linked.ok());
    ::unlink(fallback_.c_str());

    // Nor does a cache folder that is not an absolute path name a place (the
    // process never gives one: it ignores a relative XDG_CACHE_HOME).
    auto relative = endpoint_directory(identifier_, EndpointPlaces{"", runtime_dir_ / "none", "relative/cache"});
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

    auto directory = endpoint_directory(identifier_, without_runtime_dir());
    ASSERT_TRUE(directory.ok()) << directory.error().message;
    EXPECT_EQ(*directory, fallback_);
    struct stat info {};
    ASSERT_EQ(::lstat(fallback_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The engine's folder is left as the engine made it.
    ASSERT_EQ(::stat(engine_cache_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    // And the service starts beside it.
    auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"}, without_runtime_dir());
    ASSERT_TRUE(claim.ok()) << claim.error().message;
    EXPECT_TRUE(fs::is_socket(fallback_ / (identifier_ + ".sock")));
}

TEST_F(SingleInstanceTest, AFolderSquattedUnderTmpDoesNotStopTheStart) {
    // Another user (here: a folder that is not private) made the predictable name
    // under /tmp first; without XDG_RUNTIME_DIR the endpoint goes to the user's
    // cache folder all the same.
    fs::path squatted = fs::path("/tmp") / (identifier_ + "-" + std::to_string(::getuid()));
    ASSERT_EQ(::mkdir(squatted.c_str(), 0777), 0);
    made_elsewhere_.push_back(squatted);
    ::chmod(squatted.c_str(), 0777);

    auto directory = endpoint_directory(identifier_, without_runtime_dir());
    ASSERT_TRUE(directory.ok()) << directory.error().message;
    EXPECT_EQ(*directory, fallback_);
    struct stat info {};
    ASSERT_EQ(::lstat(fallback_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // And the service works there.
    auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"}, without_runtime_dir());
    ASSERT_TRUE(claim.ok()) << claim.error().message;
    EXPECT_TRUE(fs::exists(fallback_ / (identifier_ + ".sock")));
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
        std::string message = read_to_end(report[0]);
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
    int delivered[2];
    ASSERT_EQ(::pipe2(delivered, O_CLOEXEC), 0);
    pid_t instance = fork_serving_instance([&](Handover handover) {
        std::string links;
        for (const auto& arg : handover.args) links += arg + "\n";
        (void)::write(delivered[1], links.data(), links.size());
        ::close(delivered[1]);
        ::raise(SIGSTOP);
    });
    ::close(delivered[1]);
    ASSERT_GT(instance, 0) << "the instance does not serve";
    auto end_instance = [&] {
        ::kill(instance, SIGKILL);
        ::waitpid(instance, nullptr, 0);
    };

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
    std::string links = read_to_end(delivered[0]);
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
    // and the instance lets the connection go (its acceptance could not be sent).
    int shut = raw_connect(encode_handover(Handover{{"/bin/prog", "quellmarch://shut"}, "/"}));
    ASSERT_GE(shut, 0);
    ASSERT_EQ(::shutdown(shut, SHUT_RD), 0);
    run_loop_until_idle();
    EXPECT_TRUE(received.empty());
    // Writing to a connection whose other end is closed fails; while the instance kept it, it would not.
    EXPECT_EQ(::send(shut, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EPIPE);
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
        answer = read_to_end(fd);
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

TEST_F(SingleInstanceTest, ALaterLaunchFailsWhenTheInstanceEndsAfterTakingItsHandOverBeforeHandlingIt) {
    // The running instance, a process of its own, takes the hand-over and ends in
    // its callback. Whether the arguments got anywhere is unknown: the later launch
    // must not report success, nor start in place of the instance that took them.
    pid_t instance = fork_serving_instance([](Handover) { ::_exit(0); });
    ASSERT_GT(instance, 0) << "the instance does not serve";

    LaterOutcome later = launch_later(Handover{{"/bin/later", "quellmarch://lost"}, "/"}, places(true));
    int status = 0;
    ASSERT_EQ(::waitpid(instance, &status, 0), instance);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the instance did not end in its callback";
    EXPECT_EQ(later.code, 4) << later.message;
    EXPECT_EQ(later.message, "the running instance (process " + std::to_string(instance) +
                                 ") took the hand-over but ended before it had handled it");
}

// What a cache cleaner may remove while the instance runs.
struct Removal {
    std::string what;
    bool in_runtime_dir;   // else in the endpoint's own folder in the cache folder
    std::function<void(const fs::path& folder, const std::string& name)> remove;
    bool launch_at_once;   // a later launch comes before the instance has made it whole again
};

void PrintTo(const Removal& removal, std::ostream* out) { *out << removal.what; }

class KeepingTheEndpoint : public SingleInstanceTest, public ::testing::WithParamInterface<Removal> {};

TEST_P(KeepingTheEndpoint, ALaterLaunchReachesTheInstanceAfterARemoval) {
    const Removal& removal = GetParam();
    const EndpointPlaces where = places(removal.in_runtime_dir);
    const fs::path folder = removal.in_runtime_dir ? runtime_dir_ : fallback_;
    const fs::path lock = folder / (identifier_ + ".lock");
    const fs::path endpoint = folder / (identifier_ + ".sock");

    auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"}, where);
    ASSERT_TRUE(claim.ok()) << claim.error().message;
    std::vector<Handover> received;
    ASSERT_TRUE((*claim)->serve([&](Handover handover) { received.push_back(std::move(handover)); }).ok());
    run_loop_until_idle();

    removal.remove(folder, identifier_);
    auto whole = [&] { return lock_is_held(lock) && fs::is_socket(endpoint); };
    if (!removal.launch_at_once) {
        ASSERT_TRUE(run_loop_until(whole)) << removal.what << ": not made again";
    }

    LaterOutcome later = launch_later(Handover{{"/bin/later", "quellmarch://after-cleaning"}, "/"}, where);
    EXPECT_EQ(later.code, 0) << later.message;
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args.back(), "quellmarch://after-cleaning");
    EXPECT_TRUE(run_loop_until(whole)) << "not made again";
    EXPECT_TRUE((*claim)->holds_endpoint());
    if (!removal.in_runtime_dir) {
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    // And the next one too.
    EXPECT_EQ(launch_later(Handover{{"/bin/later", "quellmarch://next"}, "/"}, where).code, 0);
    EXPECT_EQ(received.size(), 2u);
}

void remove_socket(const fs::path& folder, const std::string& name) { fs::remove(folder / (name + ".sock")); }
void remove_lock(const fs::path& folder, const std::string& name) { fs::remove(folder / (name + ".lock")); }

INSTANTIATE_TEST_SUITE_P(
    Removals, KeepingTheEndpoint,
    ::testing::Values(
        Removal{"the socket in the cache folder", false, remove_socket, true},
        Removal{"the lock file in the cache folder", false, remove_lock, true},
        Removal{"the endpoint's folder", false, [](const fs::path& folder, const std::string&) { fs::remove_all(folder); },
                false},
        Removal{"the whole cache folder", false,
                [](const fs::path& folder, const std::string&) { fs::remove_all(folder.parent_path()); }, false},
        Removal{"both files, the folder left", false,
                [](const fs::path& folder, const std::string& name) {
                    remove_socket(folder, name);
                    remove_lock(folder, name);
                },
                false},
        Removal{"the socket in the runtime directory", true, remove_socket, true},
        Removal{"the lock file in the runtime directory", true, remove_lock, true},
        Removal{"the socket, replaced by a stale one", true,
                [](const fs::path& folder, const std::string& name) {
                    fs::path path = folder / (name + ".sock");
                    fs::remove(path);
                    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
                    sockaddr_un address{};
                    address.sun_family = AF_UNIX;
                    std::strcpy(address.sun_path, path.c_str());
                    (void)::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address));
                    ::close(stale);
                },
                true}),
    [](const ::testing::TestParamInfo<Removal>& removal) {
        std::string name;
        for (char c : removal.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST_F(SingleInstanceTest, SaysWhatKeepsItsSocketFromBeingMadeAgain) {
    auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"}, places(true));
    ASSERT_TRUE(claim.ok()) << claim.error().message;
    int calls = 0;
    ASSERT_TRUE((*claim)->serve([&](Handover) { ++calls; }).ok());
    run_loop_until_idle();
    StandardErrorCapture captured(runtime_dir_ / "stderr");
    fs::remove(socket_path());
    fs::create_directory(socket_path());
    // Looked at once the folder has settled.
    run_loop_until([&] { return !captured.text().empty(); });
    std::string said = captured.release();
    // Left as it is, since it is not the program's, and reported.
    EXPECT_TRUE(fs::is_directory(socket_path()));
    EXPECT_EQ(said, "the single-instance endpoint " + socket_path().native() +
                        " is a folder, not a socket; remove it so that later launches reach the running instance\n");
    // Once it is gone the socket comes back.
    fs::remove(socket_path());
    ASSERT_TRUE(run_loop_until([&] { return fs::is_socket(socket_path()); }));
    EXPECT_EQ(exchange_while_serving(encode_handover(Handover{{"/bin/prog"}, "/"})), kTakenAndHandled);
    EXPECT_EQ(calls, 1);
}

TEST_F(SingleInstanceTest, AnInstanceThatClaimedWhileTheFolderWasGoneKeepsTheEndpoint) {
    // The folder goes while this instance cannot look (its loop does not run), and
    // a launch in the meantime becomes an instance of its own. Exactly one of them
    // answers later launches: the one that holds the lock. This one takes the
    // endpoint back once the other has ended.
    const EndpointPlaces where = without_runtime_dir();
    const fs::path endpoint = fallback_ / (identifier_ + ".sock");

    // The other instance: a process of its own, forked before this one claims so
    // that it holds nothing of this one's, which writes the links it is handed.
    int go[2];
    int claimed[2];
    int links[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(claimed, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(links, O_CLOEXEC), 0);
    pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::close(go[1]);
        ::close(claimed[0]);
        ::close(links[0]);
        ::alarm(90);  // never outlives a failed test
        char start = 0;
        if (::read(go[0], &start, 1) != 1) ::_exit(5);
        auto own = SingleInstance::claim(identifier_, Handover{{"/bin/other"}, "/"}, where);
        bool serving = own.ok() && (*own)->serve([&](Handover handover) {
            std::string link = handover.args.back() + "\n";
            (void)::write(links[1], link.data(), link.size());
        }).ok();
        (void)::write(claimed[1], serving ? "y" : "n", 1);
        for (;;) g_main_context_iteration(nullptr, TRUE);
    }
    ::close(go[0]);
    ::close(claimed[1]);
    ::close(links[1]);
    auto end_other = [&] {
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
    };

    auto claim = SingleInstance::claim(identifier_, Handover{{"/bin/first"}, "/"}, where);
    if (!claim) end_other();
    ASSERT_TRUE(claim.ok()) << claim.error().message;
    std::vector<std::string> here;
    ASSERT_TRUE((*claim)->serve([&](Handover handover) { here.push_back(handover.args.back()); }).ok());
    run_loop_until_idle();
    fs::remove_all(fallback_);
    // Launched while this instance cannot look.
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    char byte = 0;
    ASSERT_EQ(::read(claimed[0], &byte, 1), 1);
    ::close(claimed[0]);
    if (byte != 'y') end_other();
    ASSERT_EQ(byte, 'y') << "the launch while the folder was gone did not become an instance";
    std::optional<FileIdentity> others_socket;
    if (struct stat info {}; ::lstat(endpoint.c_str(), &info) == 0) others_socket = FileIdentity{info.st_dev, info.st_ino};

    // This instance sees that the other holds the lock, and leaves it the endpoint.
    StandardErrorCapture captured(runtime_dir_ / "stderr");
    bool left = run_loop_until([&] { return !(*claim)->holds_endpoint(); });
    LaterOutcome later = launch_later(Handover{{"/bin/later", "quellmarch://to-the-other"}, "/"}, where);
    std::optional<FileIdentity> socket_now;
    if (struct stat info {}; ::lstat(endpoint.c_str(), &info) == 0) socket_now = FileIdentity{info.st_dev, info.st_ino};
    end_other();
    std::string delivered = read_to_end(links[0]);
    ::close(links[0]);
    EXPECT_TRUE(left);
    EXPECT_EQ(later.code, 0) << later.message;
    EXPECT_EQ(delivered, "quellmarch://to-the-other\n");
    EXPECT_TRUE(here.empty());
    ASSERT_TRUE(others_socket.has_value());
    EXPECT_EQ(socket_now, others_socket) << "the other instance's socket was replaced";

    // The other has ended: this one answers again (its periodic look finds the lock free).
    ASSERT_TRUE(run_loop_until([&] { return (*claim)->holds_endpoint(); }, std::chrono::seconds(30)));
    EXPECT_EQ(launch_later(Handover{{"/bin/later", "quellmarch://back"}, "/"}, where).code, 0);
    EXPECT_EQ(here, std::vector<std::string>{"quellmarch://back"});
    EXPECT_EQ(captured.release(), "another instance took the single-instance endpoint in " + fallback_.native() +
                                      " while its files were removed; later launches go to that instance\n"
                                      "this instance answers later launches at " + endpoint.native() + " again\n");
}

}  // namespace
}  // namespace platform::gtk
