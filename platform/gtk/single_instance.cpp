#include "single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/fatal.hpp"
#include "platform/text.hpp"

namespace platform::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// How long a later launch keeps trying to reach an instance that holds the lock
// (it listens within moments of taking it), and how long the running instance
// waits for a connected process to send its hand-over.
constexpr auto kReachTimeout = std::chrono::seconds(10);
constexpr guint kReadTimeoutSeconds = 10;
constexpr int kMaxUnansweredAttempts = 100;

constexpr char kHandled = 0;
constexpr char kRefused = 1;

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

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The running instance's one-byte answer, or nothing when the connection ended first.
std::optional<char> read_answer(int fd) {
    char answer = 0;
    for (;;) {
        ssize_t got = ::recv(fd, &answer, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got == 1) return answer;
        return std::nullopt;
    }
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

int connect_to(const sockaddr_un& address) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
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

Result<std::filesystem::path> endpoint_directory(std::string_view name) {
    struct stat info {};
    if (const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
        runtime_dir && runtime_dir[0] == '/' && ::stat(runtime_dir, &info) == 0 && is_private_directory(info))
        return std::filesystem::path(runtime_dir);

    std::filesystem::path fallback = "/tmp/" + std::string(name) + "-" + std::to_string(getuid());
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

    Clock::time_point deadline = Clock::now() + kReachTimeout;
    int unanswered = 0;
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
            std::string message = encode_handover(handover);
            if (message.size() - 4 > kMaxHandoverBytes) {
                ::close(fd);
                ::close(lock_fd);
                return make_error("the command line is too long to hand over to the running instance");
            }
            std::optional<char> answer = send_all(fd, message) ? read_answer(fd) : std::nullopt;
            ::close(fd);
            if (answer == kHandled) exit_process(0);
            if (answer) {
                ::close(lock_fd);
                return make_error("the running instance refused the hand-over");
            }
            // The instance ended before it answered: try again, perhaps as the running instance.
            if (++unanswered > kMaxUnansweredAttempts) {
                ::close(lock_fd);
                return make_error("the running instance does not answer");
            }
            deadline = Clock::now() + kReachTimeout;
        } else if (Clock::now() > deadline) {
            ::close(lock_fd);
            return make_error("an instance holds " + lock_path.native() + " but does not listen on " +
                              socket_path.native());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The running instance: an endpoint left by one that crashed goes first.
    ::unlink(socket_path.c_str());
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

SingleInstance::~SingleInstance() {
    if (service_) {
        g_socket_service_stop(service_);
        g_object_unref(service_);
    } else if (listen_fd_ >= 0) {
        ::close(listen_fd_);
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

// --- Serving later launches --------------------------------------------------------------

// One later launch being read; frees itself when it has been answered or dropped.
struct SingleInstance::Connection {
    SingleInstance* owner = nullptr;
    GSocketConnection* stream = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    guint timeout_id = 0;
    unsigned char header[4] = {};
    std::string payload;

    ~Connection() {
        if (timeout_id) g_source_remove(timeout_id);
        g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
        g_object_unref(stream);
        g_object_unref(cancellable);
    }

    GInputStream* input() const { return g_io_stream_get_input_stream(G_IO_STREAM(stream)); }

    void answer(char byte) {
        // One byte into an empty socket buffer: never waits.
        g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(stream)), &byte, 1, nullptr, nullptr,
                                  nullptr);
        delete this;
    }

    static void on_header(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Connection*>(data);
        gsize read = 0;
        if (!g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &read, nullptr) || read != 4) {
            delete self;
            return;
        }
        std::uint32_t length = (std::uint32_t{self->header[0]} << 24) | (std::uint32_t{self->header[1]} << 16) |
                               (std::uint32_t{self->header[2]} << 8) | std::uint32_t{self->header[3]};
        if (length == 0 || length > kMaxHandoverBytes) return self->answer(kRefused);
        self->payload.resize(length);
        g_input_stream_read_all_async(self->input(), self->payload.data(), length, G_PRIORITY_DEFAULT,
                                      self->cancellable, on_payload, self);
    }

    static void on_payload(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Connection*>(data);
        gsize read = 0;
        if (!g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &read, nullptr) ||
            read != self->payload.size()) {
            delete self;
            return;
        }
        std::optional<Handover> handover = decode_handover(self->payload);
        if (!handover) return self->answer(kRefused);
        g_source_remove(std::exchange(self->timeout_id, 0u));
        // The later process waits until the callback has returned.
        if (self->owner->on_handover_) self->owner->on_handover_(std::move(*handover));
        self->answer(kHandled);
    }
};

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

    auto* connection = new Connection;
    connection->owner = static_cast<SingleInstance*>(self);
    connection->stream = G_SOCKET_CONNECTION(g_object_ref(stream));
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
