// One running instance per application identifier. The running instance holds a
// lock file and listens on a Unix socket, both in a private directory of the
// user; a later launch hands its arguments and working directory over the
// socket, waits until the running instance has handled them, and ends.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform_core/state.hpp"

namespace platform::gtk {

// What a later launch hands over.
struct Handover {
    std::vector<std::string> args;  // program path first, unchanged and in order
    std::string cwd;                // "" when it is not valid UTF-8 or cannot be read
    friend bool operator==(const Handover&, const Handover&) = default;
};

// The largest hand-over payload that the running instance reads.
inline constexpr std::size_t kMaxHandoverBytes = 4u << 20;

// How many later launches the running instance reads at once; it ends others
// unread, and their processes try again.
inline constexpr unsigned kMaxHandoversRead = 8;

// The message on the socket: a 4-byte big-endian payload length, then the payload:
// a 4-byte big-endian count of texts, and each text as a 4-byte big-endian length
// and its bytes; the texts are the arguments followed by the working directory.
// The running instance answers with one byte when it refuses the message, else
// with one byte when it has taken it (from then on it carries it out) and another
// once its callback has returned.
std::string encode_handover(const Handover& handover);
// The payload's hand-over; nothing when it is malformed, has no program path, or
// holds text that is not valid UTF-8.
std::optional<Handover> decode_handover(std::string_view payload);

// Where the endpoint lives: $XDG_RUNTIME_DIR when it is a directory of this user
// that nobody else may enter, else the folder fallback_folder_name(name) in the
// user's cache folder (the cache folder being where GLib keeps a user's runtime
// files without XDG_RUNTIME_DIR), created with mode 0700, and refused when it
// exists but is not such a directory. That folder is the endpoint's alone: the
// web engine's cache folder, named after the identifier, is not it.
Result<std::filesystem::path> endpoint_directory(std::string_view name);
// The same with the runtime directory (null when unset) and the cache folder given.
Result<std::filesystem::path> endpoint_directory(std::string_view name, const char* runtime_dir,
                                                 const std::filesystem::path& cache_dir);

// The name of the endpoint's own folder in the cache folder: "<name>-instance".
std::string fallback_folder_name(std::string_view name);

// A file name made of the identifier: letters, digits, ".", "-" and "_" stay,
// anything else becomes "_".
std::string endpoint_name(std::string_view identifier);

class SingleInstance {
public:
    // Decides whether this process is the running instance. If another instance of
    // the identifier runs, hands `handover` to it, waits until its callback has
    // returned and ends the process with exit code 0; also with 0 when the instance
    // took the hand-over but is stopped or slow to finish, since it carries it out
    // once it goes on. A hand-over that the instance did not take ends in an error.
    // Otherwise returns the claim (lock and listening socket), which the process
    // keeps for its lifetime.
    static Result<std::unique_ptr<SingleInstance>> claim(std::string_view identifier, const Handover& handover);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Starts answering later launches on the event loop: each hand-over from a
    // process of the same user that still waits for it is taken, then calls
    // `on_handover` on the event-loop thread, and the later process is answered
    // again once it has returned.
    Status serve(std::function<void(Handover)> on_handover);

    // The handover of this process itself: its command line and working directory;
    // an argument that is not valid UTF-8 is a fatal stop.
    static Handover own_handover();

private:
    SingleInstance(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
    struct Connection;

    static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);

    int lock_fd_ = -1;
    int listen_fd_ = -1;
    GSocketService* service_ = nullptr;
    std::function<void(Handover)> on_handover_;
    std::set<Connection*> connections_;  // the later launches being read
};

}  // namespace platform::gtk
