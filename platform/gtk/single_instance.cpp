#include "single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include "platform/fatal.hpp"
#include "platform/text.hpp"
#include "user_folders.hpp"

namespace platform::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// How long a later launch keeps trying to reach an instance that holds the lock
// (it listens within moments of taking it, and takes a hand-over at once when it
// is not busy with others), and how long the running instance waits for a
// connected process to send its hand-over.
constexpr auto kReachTimeout = std::chrono::seconds(10);
constexpr guint kReadTimeoutSeconds = 10;

// How long a later launch waits for the running instance to take its hand-over:
// a few seconds when that process is stopped (it cannot answer before it is
// continued), longer while it runs, since an instance that has only just started
// answers once its event loop runs (about two seconds after its start on a
// loaded machine).
constexpr auto kStoppedAnswerTimeout = std::chrono::seconds(5);
constexpr auto kAnswerTimeout = std::chrono::seconds(15);
constexpr auto kAnswerPoll = std::chrono::milliseconds(250);

// The running instance reads a hand-over in pieces of at most this size, so that
// what it holds grows with what has arrived, never with what was announced.
constexpr gsize kReadPiece = 64 * 1024;

// How soon the running instance looks at its endpoint after a change in its
// folder (a moment later, so that a cleaner removing several files is mostly
// done), and how often it looks in any case: that also catches what the folder's
// watch cannot see (no watch to be had, the folder moved away with its parent,
// another instance that has ended).
constexpr guint kSettleMilliseconds = 50;
constexpr guint kEndpointCheckSeconds = 5;

// The running instance's answers. It sends kAccepted once it has the whole
// hand-over and will carry it out, then kHandled once its callback has returned;
// or kRefused alone. (kHandled alone, from an instance that does not send
// kAccepted, means both.)
constexpr char kHandled = 0;
constexpr char kRefused = 1;
constexpr char kAccepted = 2;

Error system_error(const std::string& what, int error_number = errno) {
    return make_error(what + ": " + std::strerror(error_number));
}

void put_u32(std::string& out, std::uint32_t value) {
    out += static_cast<char>((value >> 24) & 0xff);
    out += static_cast<char>((value >> 16) & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
    out += static_cast<char>(value & 0xff);
}

std::optional<std::uint32_t> take_u32(std::string_view& in) {
    if (in.size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
    in.remove_prefix(4);
    return value;
}

// A directory that only this user may enter.
bool is_private_directory(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

// How a hand-over to the running instance went.
enum class Exchange {
    handled,          // the running instance took it and its callback has returned
    accepted,         // it took it and carries it out, but had not finished in time (stopped, or slow)
    refused,          // the running instance refused it
    ended,            // the connection ended first: the instance ended, or was too busy to read it
    ended_accepted,   // it took it, then ended before its callback had returned
    stopped,          // no answer, and the instance's process is stopped
    timed_out,        // no answer in time from a process that runs: it hangs
};

// Whether the process is stopped (by a signal or a debugger) or gone: it cannot answer.
bool is_stopped(pid_t pid) {
    if (pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;  // gone
    // "pid (name) state …"; the name may hold anything, ")" included.
    std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) return false;
    char state = line[name_end + 2];
    return state == 'T' || state == 't' || state == 'Z' || state == 'X';
}

// Waits until the descriptor is ready for the events or the deadline has passed.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd ready{fd, events, 0};
        int result = ::poll(&ready, 1, static_cast<int>(left));
        if (result > 0) return true;
        if (result < 0 && errno != EINTR) return true;  // the next call reports the error
    }
}

// Sends the message on a non-blocking socket and reads the answers of the running
// instance (process `peer`): a running instance that is stopped or hangs keeps
// neither the send (its socket buffer full) nor the answer from ending.
//
// Whether the hand-over is carried out and what this process reports must agree
// even when the instance takes it at the very moment this process gives up: to
// give up, this process first shuts the reading side of its socket, after which
// the instance's acceptance can no longer be sent (and the instance does not carry
// the hand-over out), and then reads what the instance sent before that.
Exchange exchange(int fd, std::string_view message, pid_t peer) {
    Clock::time_point start = Clock::now();
    // Whether to go on waiting, checked each time a short wait has passed.
    auto keep_waiting = [&]() -> std::optional<Exchange> {
        auto waited = Clock::now() - start;
        if (waited >= kStoppedAnswerTimeout && is_stopped(peer)) return Exchange::stopped;
        if (waited >= kAnswerTimeout) return Exchange::timed_out;
        return std::nullopt;
    };
    while (!message.empty()) {
        ssize_t sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            message.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_ready(fd, POLLOUT, Clock::now() + kAnswerPoll))
                if (auto outcome = keep_waiting()) return *outcome;
        } else {
            return Exchange::ended;
        }
    }
    bool accepted = false;
    // Takes one answer byte; the outcome when it ends the exchange.
    auto take = [&](char answer) -> std::optional<Exchange> {
        if (answer == kHandled) return Exchange::handled;
        if (answer == kAccepted && !accepted) {
            accepted = true;
            return std::nullopt;
        }
        return accepted ? Exchange::accepted : Exchange::refused;  // nothing else may follow an acceptance
    };
    for (;;) {
        char answer = 0;
        ssize_t got = ::recv(fd, &answer, 1, 0);
        if (got == 1) {
            if (auto outcome = take(answer)) return *outcome;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_ready(fd, POLLIN, Clock::now() + kAnswerPoll)) continue;
            std::optional<Exchange> outcome = keep_waiting();
            if (!outcome) continue;
            // Taken: it is carried out once the instance goes on, whatever this process does now.
            if (accepted) return Exchange::accepted;
            ::shutdown(fd, SHUT_RD);
            for (;;) {
                got = ::recv(fd, &answer, 1, MSG_DONTWAIT);
                if (got == 1) {
                    if (auto taken = take(answer)) return *taken;
                    continue;
                }
                if (got < 0 && errno == EINTR) continue;
                return accepted ? Exchange::accepted : *outcome;
            }
        }
        return accepted ? Exchange::ended_accepted : Exchange::ended;
    }
}

// The process at the other end of a connected socket, or 0.
pid_t peer_process(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 ? credentials.pid : 0;
}

// An open descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A handle of a folder, good for reaching files in it by name.
int open_folder(const std::filesystem::path& folder) {
    return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The address of the socket `file` in `folder`, which the process has open as
// `folder_fd`: the path itself when it fits in a socket address (108 bytes), else
// the path through the process's handle of the folder, /proc/self/fd/<n>/<file>,
// which fits whatever the folder's length and leads binding and connecting to the
// same file. The handle must stay open until the address has been used.
Result<sockaddr_un> socket_address(int folder_fd, const std::filesystem::path& folder, const std::string& file) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string text = (folder / file).native();
    if (text.size() >= sizeof(address.sun_path)) text = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + file;
    if (text.size() >= sizeof(address.sun_path))
        return make_error("the single-instance endpoint path is too long: " + (folder / file).native());
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::optional<FileIdentity> identity_at(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// Whether the file open as `fd` is still the one at `path`: a lock on a file that
// has been removed, or replaced, keeps nobody out.
bool is_file_at(int fd, const std::filesystem::path& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_nlink == 0) return false;
    return identity_at(path) == FileIdentity{info.st_dev, info.st_ino};
}

// The lock file, made when missing. Read-only: a lock needs no more, and a lock file
// made under a strict umask (mode 0400) opens all the same.
int open_lock(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

struct Listening {
    int fd;
    FileIdentity file;
};

// A new socket listening at `folder`/`file`, open to this user only.
Result<Listening> listen_at(const std::filesystem::path& folder, const std::string& file) {
    std::filesystem::path path = folder / file;
    Descriptor handle(open_folder(folder));
    if (handle.get() < 0) return system_error("cannot listen on " + path.native());
    auto address = socket_address(handle.get(), folder, file);
    if (!address) return address.error();
    Descriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listening.get() < 0 ||
        ::bind(listening.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(listening.get(), SOMAXCONN) != 0)
        return system_error("cannot listen on " + path.native());
    std::optional<FileIdentity> identity = identity_at(path);
    if (!identity) return system_error("cannot listen on " + path.native());
    return Listening{listening.release(), *identity};
}

// A non-blocking connection; -1 when nobody listens, or the listener's queue is
// full (a running instance that does not accept).
int connect_to(const sockaddr_un& address) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What a file of this type is, for a message.
std::string file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "something other than a socket";
}

// Removes the socket that an instance which ended without cleaning up left at the
// endpoint's path; refuses anything at that path that is not a socket, and says
// what to do about it.
Status remove_stale_endpoint(const std::filesystem::path& socket_path, std::string_view remedy) {
    struct stat info {};
    if (::lstat(socket_path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return system_error("cannot inspect the single-instance endpoint " + socket_path.native());
    }
    if (!S_ISSOCK(info.st_mode))
        return make_error("the single-instance endpoint " + socket_path.native() + " is " +
                          file_kind(info.st_mode) + ", not a socket; remove it " + std::string(remedy));
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
        return system_error("cannot remove the stale single-instance endpoint " + socket_path.native());
    return {};
}

std::string current_directory() {
    std::vector<char> buffer(256);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) break;
        if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
    std::string cwd(buffer.data());
    return is_valid_utf8(cwd) ? cwd : std::string();
}

}  // namespace

// --- The message -------------------------------------------------------------------

std::string encode_handover(const Handover& handover) {
    std::string payload;
    put_u32(payload, static_cast<std::uint32_t>(handover.args.size() + 1));
    for (const auto& arg : handover.args) {
        put_u32(payload, static_cast<std::uint32_t>(arg.size()));
        payload += arg;
    }
    put_u32(payload, static_cast<std::uint32_t>(handover.cwd.size()));
    payload += handover.cwd;
    std::string message;
    put_u32(message, static_cast<std::uint32_t>(payload.size()));
    return message + payload;
}

std::optional<Handover> decode_handover(std::string_view payload) {
    auto count = take_u32(payload);
    // At least the program path and the working directory; each text takes 4 bytes or more.
    if (!count || *count < 2 || *count > payload.size() / 4) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto length = take_u32(payload);
        if (!length || *length > payload.size()) return std::nullopt;
        std::string_view text = payload.substr(0, *length);
        if (!is_valid_utf8(text)) return std::nullopt;
        texts.emplace_back(text);
        payload.remove_prefix(*length);
    }
    if (!payload.empty()) return std::nullopt;
    Handover handover;
    handover.cwd = std::move(texts.back());
    texts.pop_back();
    handover.args = std::move(texts);
    return handover;
}

// --- The endpoint ----------------------------------------------------------------------

std::string endpoint_name(std::string_view identifier) {
    std::string name;
    for (char c : identifier) {
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
        name += kept ? c : '_';
    }
    // Never "", "." or "..": those name no file of their own.
    if (name.empty() || name == "." || name == "..") name = "application" + name;
    return name;
}

std::string fallback_folder_name(std::string_view name) { return std::string(name) + "-instance"; }

EndpointPlaces EndpointPlaces::of_this_process() {
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    return EndpointPlaces{runtime_dir ? runtime_dir : "", "/run/user/" + std::to_string(::getuid()),
                          user_cache_folder()};
}

namespace {

bool is_usable_runtime_dir(const std::filesystem::path& folder) {
    struct stat info {};
    return folder.is_absolute() && ::stat(folder.c_str(), &info) == 0 && is_private_directory(info);
}

// Makes the folder and its missing parents as GLib makes the cache folder for
// runtime files: private to the user. Made with mode 0700 whatever the umask: a
// folder of 0500 (umask 0277) would keep the program from ever making its files in
// it. Folders that exist are left as they are, and a failure shows when the
// endpoint's own folder is made.
void make_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path at;
    for (const auto& part : folder) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) == 0) ::chmod(at.c_str(), 0700);
    }
}

// The endpoint's own folder in the cache folder, made when missing.
Status make_fallback_folder(const std::filesystem::path& fallback) {
    struct stat info {};
    if (::lstat(fallback.c_str(), &info) != 0) {
        make_private_folders(fallback.parent_path());
        if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
            return system_error("cannot create the single-instance directory " + fallback.native());
        if (::lstat(fallback.c_str(), &info) != 0)
            return system_error("cannot inspect the single-instance directory " + fallback.native());
    }
    // It may have been made by someone else, or be a link elsewhere: only our own private one will do.
    if (!is_private_directory(info))
        return make_error("the single-instance directory " + fallback.native() +
                          " is not a private directory of this user");
    // Ours and private: whatever the umask, or an earlier version, left of its mode, we may make files in it.
    if ((info.st_mode & 0700) != 0700 && ::chmod(fallback.c_str(), 0700) != 0)
        return system_error("cannot give this user the use of the single-instance directory " + fallback.native());
    return {};
}

struct EndpointFolder {
    std::filesystem::path path;
    bool own = false;  // the program's own folder in the cache folder
};

Result<EndpointFolder> find_endpoint_folder(std::string_view name, const EndpointPlaces& places) {
    if (is_usable_runtime_dir(places.runtime_dir)) return EndpointFolder{places.runtime_dir, false};
    // Where logind runs, the folder that XDG_RUNTIME_DIR names in a session: a
    // launch without the variable (from cron, a service, su) meets a running
    // instance that has it there.
    if (is_usable_runtime_dir(places.login_runtime_dir)) return EndpointFolder{places.login_runtime_dir, false};

    // Without one, a folder of its own in the user's cache folder, where GLib keeps
    // the user's runtime files then too: a place inside the home, which no other
    // user can take first (as anyone can a name under /tmp). Only this code makes
    // it: the folder named after the identifier alone is the web engine's cache,
    // which the engine makes with the umask (readable by others), and which an
    // earlier version of this program used for the endpoint too.
    if (!places.cache_dir.is_absolute())
        return make_error("no folder for the single-instance endpoint: XDG_RUNTIME_DIR is unusable and the cache "
                          "folder \"" + places.cache_dir.native() + "\" is not an absolute path");
    std::filesystem::path fallback = places.cache_dir / fallback_folder_name(name);
    if (Status made = make_fallback_folder(fallback); !made) return made.error();
    return EndpointFolder{fallback, true};
}

}  // namespace

Result<std::filesystem::path> endpoint_directory(std::string_view name) {
    return endpoint_directory(name, EndpointPlaces::of_this_process());
}

Result<std::filesystem::path> endpoint_directory(std::string_view name, const EndpointPlaces& places) {
    auto folder = find_endpoint_folder(name, places);
    if (!folder) return folder.error();
    return folder->path;
}

// --- Claiming or handing over ----------------------------------------------------------

Handover SingleInstance::own_handover() {
    Handover handover;
    handover.args = detail::runtime().raw_command_line();
    for (const auto& arg : handover.args)
        if (!is_valid_utf8(arg)) fatal_error("a command-line argument is not valid Unicode text", lossy_utf8(arg));
    handover.cwd = current_directory();
    return handover;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(std::string_view identifier, const Handover& handover,
                                                              const EndpointPlaces& places) {
    std::string name = endpoint_name(identifier);
    auto folder = find_endpoint_folder(name, places);
    if (!folder) return folder.error();
    const std::filesystem::path& directory = folder->path;
    std::filesystem::path lock_path = directory / (name + ".lock");
    std::filesystem::path socket_path = directory / (name + ".sock");
    // Held while this process connects: the socket's address may lead through it.
    Descriptor handle(open_folder(directory));
    if (handle.get() < 0) return system_error("cannot open the single-instance directory " + directory.native());
    auto address = socket_address(handle.get(), directory, name + ".sock");
    if (!address) return address.error();

    Descriptor lock(open_lock(lock_path));
    if (lock.get() < 0) return system_error("cannot open the single-instance lock " + lock_path.native());

    std::string message = encode_handover(handover);
    // Reaching the running instance, and trying again when it ended a connection
    // before it answered, must succeed before this deadline.
    Clock::time_point deadline = Clock::now() + kReachTimeout;
    for (;;) {
        // Whoever answers at the endpoint is the running instance: it holds the
        // lock, or has held it until something removed the lock file and has not
        // yet made it again.
        int fd = connect_to(*address);
        if (fd >= 0) {
            if (message.size() - 4 > kMaxHandoverBytes) {
                ::close(fd);
                return make_error("the command line is too long to hand over to the running instance");
            }
            pid_t peer = peer_process(fd);
            Exchange result = exchange(fd, message, peer);
            ::close(fd);
            // Carried out, or carried out once the instance goes on: this launch has done its part.
            if (result == Exchange::handled || result == Exchange::accepted) exit_process(0);
            std::string instance =
                "the running instance" + (peer > 0 ? " (process " + std::to_string(peer) + ")" : std::string());
            if (result == Exchange::refused) return make_error(instance + " refused the hand-over");
            if (result == Exchange::ended_accepted)
                return make_error(instance + " took the hand-over but ended before it had handled it");
            if (result == Exchange::stopped || result == Exchange::timed_out) {
                auto waited = result == Exchange::stopped ? kStoppedAnswerTimeout : kAnswerTimeout;
                return make_error(instance + " did not take the hand-over within " +
                                  std::to_string(waited.count()) + " seconds: it " +
                                  (result == Exchange::stopped ? "is stopped" : "does not answer") +
                                  "; this launch ends without handing over its arguments");
            }
            // Ended before it answered (it quit, or was busy with other launches): try
            // again, perhaps as the running instance.
        } else if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            // Nobody answers, and the lock decides: whoever holds it is the running
            // instance. The system releases it when that process ends in any way, a
            // crash included. A lock file removed since it was opened is nobody's.
            if (is_file_at(lock.get(), lock_path)) break;
            lock.reset(open_lock(lock_path));
            if (lock.get() < 0) return system_error("cannot open the single-instance lock " + lock_path.native());
        } else if (errno != EWOULDBLOCK && errno != EINTR) {
            return system_error("cannot lock " + lock_path.native());
        }
        if (Clock::now() > deadline) {
            return make_error(fd >= 0 ? "the running instance ends every hand-over before answering"
                                      : "an instance holds " + lock_path.native() + " but does not listen on " +
                                            socket_path.native());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The running instance: an endpoint left by one that crashed goes first. Only a
    // socket is such a leftover; anything else there is not ours to remove, and
    // would only make the listening fail with a puzzling "address already in use".
    if (Status cleared = remove_stale_endpoint(socket_path, "to start the program"); !cleared) return cleared.error();
    auto listening = listen_at(directory, name + ".sock");
    if (!listening) return listening.error();
    return std::unique_ptr<SingleInstance>(
        new SingleInstance(directory, folder->own, name, lock.release(), listening->fd, listening->file));
}

// --- Serving later launches --------------------------------------------------------------

// One later launch being read; frees itself when it has been answered or dropped.
struct SingleInstance::Connection {
    SingleInstance* owner = nullptr;
    GSocketConnection* stream = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    guint timeout_id = 0;
    unsigned char header[4] = {};
    std::uint32_t length = 0;  // announced
    std::string payload;       // what has arrived of it
    char piece[kReadPiece];

    Connection(SingleInstance* owner_, GSocketConnection* stream_)
        : owner(owner_), stream(G_SOCKET_CONNECTION(g_object_ref(stream_))) {
        owner->connections_.insert(this);
    }
    ~Connection() {
        if (timeout_id) g_source_remove(timeout_id);
        g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
        g_object_unref(stream);
        g_object_unref(cancellable);
        if (owner) owner->connections_.erase(this);
    }

    // The running instance goes: the read under way ends, and with it the connection.
    void orphan() {
        owner = nullptr;
        if (timeout_id) g_source_remove(std::exchange(timeout_id, 0u));
        g_cancellable_cancel(cancellable);
    }

    GInputStream* input() const { return g_io_stream_get_input_stream(G_IO_STREAM(stream)); }

    // Sends one answer byte; false when the later process no longer takes answers:
    // it has ended, or shut its reading side because it gave up waiting.
    bool send(char byte) {
        // One byte into a socket buffer that holds at most one other: never waits.
        return g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(stream)), &byte, 1, nullptr,
                                         nullptr, nullptr);
    }

    void answer(char byte) {
        send(byte);
        delete this;
    }

    void read_next_piece() {
        gsize wanted = std::min<gsize>(kReadPiece, length - payload.size());
        g_input_stream_read_async(input(), piece, wanted, G_PRIORITY_DEFAULT, cancellable, on_piece, this);
    }

    static void on_header(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Connection*>(data);
        gsize read = 0;
        if (!g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &read, nullptr) || read != 4) {
            delete self;
            return;
        }
        self->length = (std::uint32_t{self->header[0]} << 24) | (std::uint32_t{self->header[1]} << 16) |
                       (std::uint32_t{self->header[2]} << 8) | std::uint32_t{self->header[3]};
        if (self->length == 0 || self->length > kMaxHandoverBytes) return self->answer(kRefused);
        self->read_next_piece();
    }

    static void on_piece(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Connection*>(data);
        gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        // An error, the read time over, or the end before the announced length.
        if (read <= 0) {
            delete self;
            return;
        }
        self->payload.append(self->piece, static_cast<std::size_t>(read));
        if (self->payload.size() < self->length) return self->read_next_piece();

        std::optional<Handover> handover = decode_handover(self->payload);
        if (!handover) return self->answer(kRefused);
        if (self->timeout_id) g_source_remove(std::exchange(self->timeout_id, 0u));
        // Accepted first, so that a later process which is told so ends with success
        // even when this process is stopped before it has answered again. A later
        // process that gave up waiting has told its user that it failed: the
        // acceptance does not reach it, and its hand-over is not carried out.
        if (!self->send(kAccepted)) {
            delete self;
            return;
        }
        // The later process waits until the callback has returned.
        if (self->owner && self->owner->on_handover_) self->owner->on_handover_(std::move(*handover));
        self->answer(kHandled);
    }
};

SingleInstance::~SingleInstance() {
    for (guint source : {watch_source_, check_source_, periodic_source_})
        if (source) g_source_remove(source);
    if (watch_fd_ >= 0) ::close(watch_fd_);
    for (Connection* connection : std::exchange(connections_, {})) connection->orphan();
    stop_service();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::filesystem::path SingleInstance::lock_path() const { return directory_ / (name_ + ".lock"); }

std::filesystem::path SingleInstance::socket_path() const { return directory_ / (name_ + ".sock"); }

Status SingleInstance::serve(std::function<void(Handover)> on_handover) {
    on_handover_ = std::move(on_handover);
    if (Status started = start_service(std::exchange(listen_fd_, -1)); !started) return started;
    // Without a watch (the user's inotify instances used up) the periodic check alone keeps the endpoint.
    watch_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd_ >= 0) watch_source_ = g_unix_fd_add(watch_fd_, G_IO_IN, on_directory_change, this);
    periodic_source_ = g_timeout_add_seconds(
        kEndpointCheckSeconds,
        [](gpointer self) -> gboolean {
            static_cast<SingleInstance*>(self)->keep_endpoint();
            return G_SOURCE_CONTINUE;
        },
        this);
    // Something may have gone since the claim.
    keep_endpoint();
    return {};
}

// Answers later launches on the listening socket, in place of the one answered so far.
Status SingleInstance::start_service(int listen_fd) {
    GError* error = nullptr;
    GSocket* socket = g_socket_new_from_fd(listen_fd, &error);
    if (!socket) {
        ::close(listen_fd);
        Error result{std::string("cannot serve the single-instance endpoint: ") + (error ? error->message : "")};
        if (error) g_error_free(error);
        return result;
    }
    GSocketService* service = g_socket_service_new();
    gboolean added = g_socket_listener_add_socket(G_SOCKET_LISTENER(service), socket, nullptr, &error);
    g_object_unref(socket);  // the listener keeps it (and closes the descriptor with it)
    if (!added) {
        g_object_unref(service);
        Error result{std::string("cannot serve the single-instance endpoint: ") + (error ? error->message : "")};
        if (error) g_error_free(error);
        return result;
    }
    stop_service();
    service_ = service;
    g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service_);
    return {};
}

// Stops listening. The later launches being read go on; one that connected but was
// not yet taken is ended unread and tries again.
void SingleInstance::stop_service() {
    if (!service_) return;
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(std::exchange(service_, nullptr));
}

void SingleInstance::report(const std::string& problem) {
    if (problem == reported_) return;
    write_stderr(problem);
    reported_ = problem;
}

// Makes the endpoint whole again after something has removed a part of it. The
// order matters: the folder, then the lock, then the socket, so that this instance
// listens only while it holds the lock at the lock's path, as a claiming launch
// does; of two instances, the one holding it answers.
void SingleInstance::keep_endpoint() {
    // The runtime directory is not the program's to make; its own folder in the cache folder is.
    if (own_directory_) {
        if (Status made = make_fallback_folder(directory_); !made) return report(made.error().message);
    }
    watch_directory();
    if (!is_file_at(lock_fd_, lock_path())) {
        Descriptor lock(open_lock(lock_path()));
        if (lock.get() < 0)
            return report(system_error("cannot open the single-instance lock " + lock_path().native()).message);
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) return report(system_error("cannot lock " + lock_path().native()).message);
            // Another instance claimed the endpoint while its files were gone and this
            // one had not yet made them again: later launches reach that one. This one
            // stops listening on a socket that nobody reaches any more, and takes the
            // endpoint back when that one has ended.
            if (holds_endpoint_) {
                holds_endpoint_ = false;
                stop_service();
                report("another instance took the single-instance endpoint in " + directory_.native() +
                       " while its files were removed; later launches go to that instance");
            }
            return;
        }
        ::close(std::exchange(lock_fd_, lock.release()));
    }
    if (holds_endpoint_ && identity_at(socket_path()) == socket_file_) {
        reported_.clear();
        return;
    }
    // Holding the lock, this instance answers: any other socket there is a leftover.
    if (Status cleared = remove_stale_endpoint(socket_path(), "so that later launches reach the running instance");
        !cleared)
        return report(cleared.error().message);
    auto listening = listen_at(directory_, name_ + ".sock");
    if (!listening) return report(listening.error().message);
    if (Status started = start_service(listening->fd); !started) return report(started.error().message);
    socket_file_ = listening->file;
    if (!holds_endpoint_) write_stderr("this instance answers later launches at " + socket_path().native() + " again");
    holds_endpoint_ = true;
    reported_.clear();
}

void SingleInstance::watch_directory() {
    // Watching the same folder again keeps its watch; a folder made anew gets its own.
    if (watch_fd_ >= 0)
        ::inotify_add_watch(watch_fd_, directory_.c_str(),
                            IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
}

gboolean SingleInstance::on_directory_change(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<SingleInstance*>(data);
    const std::string lock_name = self->name_ + ".lock";
    const std::string socket_name = self->name_ + ".sock";
    bool concerns_endpoint = false;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;) {
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof(event));
            // The name, padded with NUL bytes, follows the event.
            std::string_view name = event.len ? std::string_view(buffer + at + sizeof(event)) : std::string_view();
            at += sizeof(event) + event.len;
            if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) || name == lock_name ||
                name == socket_name)
                concerns_endpoint = true;
        }
    }
    if (concerns_endpoint && !self->check_source_)
        self->check_source_ = g_timeout_add(
            kSettleMilliseconds,
            [](gpointer instance) -> gboolean {
                auto* owner = static_cast<SingleInstance*>(instance);
                owner->check_source_ = 0;
                owner->keep_endpoint();
                return G_SOURCE_REMOVE;
            },
            self);
    return G_SOURCE_CONTINUE;
}

gboolean SingleInstance::on_incoming(GSocketService*, GSocketConnection* stream, GObject*, gpointer self) {
    // Only a process of the same user may hand over (the directory already keeps
    // others out; the peer's credentials say it for certain).
    GCredentials* peer = g_socket_get_credentials(g_socket_connection_get_socket(stream), nullptr);
    bool same_user = peer && g_credentials_get_unix_user(peer, nullptr) == getuid();
    if (peer) g_object_unref(peer);
    if (!same_user) {
        g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
        return TRUE;
    }

    auto* owner = static_cast<SingleInstance*>(self);
    // Only so many are read at once; another is ended unread, and its process tries
    // again (within its time limit) once one of them is done.
    if (owner->connections_.size() >= kMaxHandoversRead) {
        g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
        return TRUE;
    }
    auto* connection = new Connection(owner, stream);
    // A process that connects and then sends nothing is dropped after a while.
    connection->timeout_id = g_timeout_add_seconds(
        kReadTimeoutSeconds,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Connection*>(data);
            c->timeout_id = 0;
            g_cancellable_cancel(c->cancellable);
            return G_SOURCE_REMOVE;
        },
        connection);
    g_input_stream_read_all_async(connection->input(), connection->header, sizeof(connection->header),
                                  G_PRIORITY_DEFAULT, connection->cancellable, Connection::on_header, connection);
    return TRUE;
}

}  // namespace platform::gtk
