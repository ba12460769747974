// The notification service's bookkeeping, the same for every runtime: the
// notifications on the desktop, those held until their time, the channels and
// action types that the page declared, and the page's listeners of service events.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/app.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform_core/notification_options.hpp"
#include "platform_core/runtime.hpp"

namespace platform::detail {

struct AppState;
struct WindowState;

// The page's listeners of a service's events ("notification", "actionPerformed",
// …), each a channel of one document of a window, which receives the payload alone.
class PluginListeners {
public:
    // Only a window's current document can call, so a registration drops those
    // of the window's earlier documents (their channels are gone with them).
    void add(std::string_view plugin, std::string_view event, const std::shared_ptr<WindowState>& window,
             std::uint64_t document, std::uint64_t channel);
    void remove(std::string_view plugin, std::string_view event, const WindowState& window, std::uint64_t channel);
    void deliver(std::string_view plugin, std::string_view event, const Json& payload);
    std::size_t count(std::string_view plugin) const;

private:
    struct Listener {
        std::string plugin;
        std::string event;
        std::weak_ptr<WindowState> window;
        const WindowState* window_key;
        std::uint64_t document;
        std::uint64_t channel;
    };
    mutable std::mutex mutex_;
    std::vector<Listener> listeners_;
};

class NotificationCenter {
public:
    // Everything that can make a request fail before it is shown or held: an
    // unknown channel or action type, or a schedule that never fires.
    Status check(AppState& app, const NotificationRequest& request) const;
    // Shows the page's notification at once, or holds it until its schedule fires
    // (a date already past fires at once). A notification with the id of one on the
    // desktop replaces it; with the id of a held one, it replaces that. The request
    // is one that `check` let pass. One without an id is numbered with an id that
    // no notification on the desktop or held has, nor any of `given`: the ids that
    // the other notifications of the same call name, which are the page's.
    Status submit(AppState& app, NotificationRequest request, const std::unordered_set<NotificationId>& given = {});
    // The application's own notification (page messages, downloads), shown at once.
    Status show_native(AppState& app, const NotificationData& data);

    // The notifications on the desktop and those held, as the page sent them with
    // their ids, in the order they were shown or held.
    Json active() const;
    Json pending() const;
    // Closes the given ones on the desktop (none: all); unknown ids are ignored.
    void remove_active(AppState& app, const std::optional<std::vector<NotificationId>>& ids);
    // Drops the given held ones (none: all); unknown ids are ignored.
    void cancel(AppState& app, const std::optional<std::vector<NotificationId>>& ids);

    // A channel with the id of an existing one replaces it.
    void create_channel(NotificationChannel channel);
    void delete_channel(std::string_view id);
    Json channels() const;
    // A type with the id of a registered one replaces it.
    void register_action_types(std::vector<NotificationActionType> types);

    // What the runtime reports: the notification has left the desktop (closed by
    // the user or the server, or never shown after all); the user chose an action.
    void closed(NotificationToken token);
    void action_invoked(AppState& app, NotificationToken token, const std::string& action_id);

private:
    struct Shown {
        NotificationId id;
        Json listed;
    };
    // When a held one is due, and its place among those due at the same time:
    // the one whose time was set first comes first.
    using DueKey = std::pair<WallTime, std::uint64_t>;
    struct Held {
        NotificationId id;
        NotificationRequest request;
        Json listed;
        WallTime anchor;
        DueKey due;
    };

    NotificationId free_id_locked(const std::unordered_set<NotificationId>& given = {});
    NotificationData data_for_locked(const AppState& app, const NotificationRequest& request) const;
    Status show_now(AppState& app, NotificationId id, NotificationData data, Json listed);
    void hold_locked(AppState& app, NotificationId id, NotificationRequest request, Json listed, WallTime anchor,
                     WallTime due);
    void set_due_locked(std::uint64_t key, Held& held, WallTime due);
    void drop_held_locked(const std::optional<std::vector<NotificationId>>& ids);
    void wake_for_earliest_locked(AppState& app);
    void timer_fired(AppState& app, std::uint64_t generation);

    mutable std::mutex mutex_;
    NotificationToken next_token_ = 1;
    NotificationId next_id_ = 1;
    // Each lookup by id, token, channel or time is a search of an index, so that
    // the work of a command does not grow with the number of notifications kept.
    //
    // The ones on the desktop by token: tokens are given in the order of showing
    // and a replacement takes a new one, so this is the order they were shown in.
    std::map<NotificationToken, Shown> shown_;
    std::unordered_map<NotificationId, NotificationToken> shown_ids_;
    // The held ones in the order they were held (a replacement is held anew), by
    // id, and by the time they are due.
    std::map<std::uint64_t, Held> held_;
    std::unordered_map<NotificationId, std::uint64_t> held_ids_;
    std::map<DueKey, std::uint64_t> due_;
    std::uint64_t next_held_ = 1;
    std::uint64_t next_due_order_ = 1;
    // One timer wakes the service for the earliest held one; it was set for the
    // time `timer_due_`. A timer of an earlier generation that fires is stale.
    std::optional<TimerId> timer_;
    WallTime timer_due_{};
    std::uint64_t timer_generation_ = 0;
    // The channels in the order they were created (a replacement keeps the place), and by id.
    std::map<std::uint64_t, NotificationChannel> channels_;
    std::map<std::string, std::uint64_t, std::less<>> channel_ids_;
    std::uint64_t next_channel_ = 1;
    std::map<std::string, NotificationActionType, std::less<>> action_types_;
};

}  // namespace platform::detail
