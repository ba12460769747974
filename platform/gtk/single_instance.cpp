#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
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

#include "platform/fatal.hpp"
#include "platform/text.hpp"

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

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(address.sun_path))
        return make_error("the single-instance endpoint path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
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
// endpoint's path; refuses anything at that path that is not a socket.
Status remove_stale_endpoint(const std::filesystem::path& socket_path) {
    struct stat info {};
    if (::lstat(socket_path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return system_error("cannot inspect the single-instance endpoint " + socket_path.native());
    }
    if (!S_ISSOCK(info.st_mode))
        return make_error("the single-instance endpoint " + socket_path.native() + " is " +
                          file_kind(info.st_mode) + ", not a socket; remove it to start the program");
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

Result<std::filesystem::path> endpoint_directory(std::string_view name) {
    return endpoint_directory(name, std::getenv("XDG_RUNTIME_DIR"), g_get_user_cache_dir());
}

Result<std::filesystem::path> endpoint_directory(std::string_view name, const char* runtime_dir,
                                                 const std::filesystem::path& cache_dir) {
    struct stat info {};
    if (runtime_dir && runtime_dir[0] == '/' && ::stat(runtime_dir, &info) == 0 && is_private_directory(info))
        return std::filesystem::path(runtime_dir);

    // Without one, a folder of its own in the user's cache folder, where GLib keeps
    // the user's runtime files then too: a place inside the home, which no other
    // user can take first (as anyone can a name under /tmp). Only this code makes
    // it: the folder named after the identifier alone is the web engine's cache,
    // which the engine makes with the umask (readable by others), and which an
    // earlier version of this program used for the endpoint too.
    if (!cache_dir.is_absolute())
        return make_error("no folder for the single-instance endpoint: XDG_RUNTIME_DIR is unusable and the cache "
                          "folder \"" + cache_dir.native() + "\" is not an absolute path");
    // Made as GLib makes the cache folder for runtime files: private when it is new.
    g_mkdir_with_parents(cache_dir.c_str(), 0700);
    std::filesystem::path fallback = cache_dir / fallback_folder_name(name);
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
        return system_error("cannot create the single-instance directory " + fallback.native());
    // It may have been made by someone else, or be a link elsewhere: only our own private one will do.
    if (::lstat(fallback.c_str(), &info) != 0)
        return system_error("cannot inspect the single-instance directory " + fallback.native());
    if (!is_private_directory(info))
        return make_error("the single-instance directory " + fallback.native() +
                          " is not a private directory of this user");
    return fallback;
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

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(std::string_view identifier, const Handover& handover) {
    std::string name = endpoint_name(identifier);
    auto directory = endpoint_directory(name);
    if (!directory) return directory.error();
    std::filesystem::path lock_path = *directory / (name + ".lock");
    std::filesystem::path socket_path = *directory / (name + ".sock");
    auto address = socket_address(socket_path);
    if (!address) return address.error();

    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return system_error("cannot open the single-instance lock " + lock_path.native());

    std::string message = encode_handover(handover);
    // Reaching the running instance, and trying again when it ended a connection
    // before it answered, must succeed before this deadline.
    Clock::time_point deadline = Clock::now() + kReachTimeout;
    for (;;) {
        // The lock decides: whoever holds it is the running instance. The system
        // releases it when that process ends in any way, a crash included.
        if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            Error error = system_error("cannot lock " + lock_path.native());
            ::close(lock_fd);
            return error;
        }

        int fd = connect_to(*address);
        if (fd >= 0) {
            if (message.size() - 4 > kMaxHandoverBytes) {
                ::close(fd);
                ::close(lock_fd);
                return make_error("the command line is too long to hand over to the running instance");
            }
            pid_t peer = peer_process(fd);
            Exchange result = exchange(fd, message, peer);
            ::close(fd);
            // Carried out, or carried out once the instance goes on: this launch has done its part.
            if (result == Exchange::handled || result == Exchange::accepted) exit_process(0);
            std::string instance =
                "the running instance" + (peer > 0 ? " (process " + std::to_string(peer) + ")" : std::string());
            if (result == Exchange::refused) {
                ::close(lock_fd);
                return make_error(instance + " refused the hand-over");
            }
            if (result == Exchange::ended_accepted) {
                ::close(lock_fd);
                return make_error(instance + " took the hand-over but ended before it had handled it");
            }
            if (result == Exchange::stopped || result == Exchange::timed_out) {
                ::close(lock_fd);
                auto waited = result == Exchange::stopped ? kStoppedAnswerTimeout : kAnswerTimeout;
                return make_error(instance + " did not take the hand-over within " +
                                  std::to_string(waited.count()) + " seconds: it " +
                                  (result == Exchange::stopped ? "is stopped" : "does not answer") +
                                  "; this launch ends without handing over its arguments");
            }
            // Ended before it answered (it quit, or was busy with other launches): try
            // again, perhaps as the running instance.
        }
        if (Clock::now() > deadline) {
            ::close(lock_fd);
            return make_error(fd >= 0 ? "the running instance ends every hand-over before answering"
                                      : "an instance holds " + lock_path.native() + " but does not listen on " +
                                            socket_path.native());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The running instance: an endpoint left by one that crashed goes first. Only a
    // socket is such a leftover; anything else there is not ours to remove, and
    // would only make the listening fail with a puzzling "address already in use".
    if (Status cleared = remove_stale_endpoint(socket_path); !cleared) {
        ::close(lock_fd);
        return cleared.error();
    }
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
        ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listen_fd, SOMAXCONN) != 0) {
        Error error = system_error("cannot listen on " + socket_path.native());
        if (listen_fd >= 0) ::close(listen_fd);
        ::close(lock_fd);
        return error;
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd));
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
    for (Connection* connection : std::exchange(connections_, {})) connection->orphan();
    if (service_) {
        g_socket_service_stop(service_);
        g_object_unref(service_);
    } else if (listen_fd_ >= 0) {
        ::close(listen_fd_);
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

Status SingleInstance::serve(std::function<void(Handover)> on_handover) {
    on_handover_ = std::move(on_handover);
    GError* error = nullptr;
    GSocket* socket = g_socket_new_from_fd(listen_fd_, &error);
    if (!socket) {
        Error result{std::string("cannot serve the single-instance endpoint: ") + (error ? error->message : "")};
        if (error) g_error_free(error);
        return result;
    }
    service_ = g_socket_service_new();
    gboolean added = g_socket_listener_add_socket(G_SOCKET_LISTENER(service_), socket, nullptr, &error);
    g_object_unref(socket);  // the listener keeps it (and closes the descriptor with it)
    if (!added) {
        Error result{std::string("cannot serve the single-instance endpoint: ") + (error ? error->message : "")};
        if (error) g_error_free(error);
        return result;
    }
    g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service_);
    return {};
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
