#include "platform_core/notification_center.hpp"

#include <algorithm>
#include <limits>

#include "platform_core/state.hpp"

namespace platform::detail {
namespace {

// A held notification is looked at again at least this often, so that it comes
// at its wall-clock time also after the system slept or the clock was set.
constexpr std::chrono::milliseconds kLongestWait = std::chrono::minutes(1);

WallTime wall_now(const AppState& app) {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(app.backend->wall_clock());
}

std::string default_title(const AppState& app) {
    return app.context.config.product_name.value_or(app.context.package.name);
}

bool selected(const std::optional<std::vector<NotificationId>>& ids, NotificationId id) {
    return !ids || std::find(ids->begin(), ids->end(), id) != ids->end();
}

}  // namespace

// --- Listeners ---------------------------------------------------------------------------

void PluginListeners::add(std::string_view plugin, std::string_view event, const std::shared_ptr<WindowState>& window,
                          std::uint64_t document, std::uint64_t channel) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Listener& l) {
        return l.window.expired() || (l.window_key == window.get() && l.document != document);
    });
    for (const auto& l : listeners_)
        if (l.plugin == plugin && l.event == event && l.window_key == window.get() && l.channel == channel) return;
    listeners_.push_back({std::string(plugin), std::string(event), window, window.get(), document, channel});
}

void PluginListeners::remove(std::string_view plugin, std::string_view event, const WindowState& window,
                             std::uint64_t channel) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Listener& l) {
        return l.plugin == plugin && l.event == event && l.window_key == &window && l.channel == channel;
    });
}

void PluginListeners::deliver(std::string_view plugin, std::string_view event, const Json& payload) {
    struct Delivery {
        std::shared_ptr<WindowState> window;
        std::uint64_t document;
        std::uint64_t channel;
    };
    std::vector<Delivery> deliveries;
    {
        std::lock_guard lock(mutex_);
        for (const auto& l : listeners_) {
            if (l.plugin != plugin || l.event != event) continue;
            if (auto window = l.window.lock()) deliveries.push_back({std::move(window), l.document, l.channel});
        }
    }
    // Called without the lock: a page's handler may register or remove listeners.
    for (const auto& d : deliveries)
        if (d.window->backend) d.window->backend->deliver_to_page(d.document, d.channel, payload);
}

std::size_t PluginListeners::count(std::string_view plugin) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) { return l.plugin == plugin; }));
}

// --- Showing ---------------------------------------------------------------------------------

Status NotificationCenter::check(AppState& app, const NotificationRequest& request) const {
    {
        std::lock_guard lock(mutex_);
        if (request.channel_id &&
            std::none_of(channels_.begin(), channels_.end(),
                         [&](const NotificationChannel& c) { return c.id == *request.channel_id; }))
            return make_error("there is no notification channel \"" + *request.channel_id + "\"");
        if (request.action_type_id && !action_types_.contains(*request.action_type_id))
            return make_error("there is no notification action type \"" + *request.action_type_id + "\"");
    }
    if (request.schedule && !std::holds_alternative<ScheduleAt>(*request.schedule)) {
        WallTime now = wall_now(app);
        if (!next_fire_time(*request.schedule, now, now))
            return make_error("the notification's schedule never comes on this desktop's calendar");
    }
    return {};
}

Status NotificationCenter::submit(AppState& app, NotificationRequest request) {
    WallTime now = wall_now(app);
    std::unique_lock lock(mutex_);
    NotificationId id = request.id ? *request.id : free_id_locked();
    Json listed = request.sent.is_object() ? request.sent : Json::object();
    listed["id"] = id;
    if (!request.title) listed["title"] = default_title(app);

    if (request.schedule) {
        std::optional<WallTime> due;
        if (const auto* at = std::get_if<ScheduleAt>(&*request.schedule)) due = std::max(at->at, now);
        else due = next_fire_time(*request.schedule, now, now);
        if (!due) return make_error("the notification's schedule never comes on this desktop's calendar");
        drop_held_locked(app, std::vector<NotificationId>{id});
        held_.push_back(Held{id, std::move(request), std::move(listed), now, *due});
        arm_locked(app, held_.back());
        return {};
    }
    NotificationData data = data_for_locked(app, request);
    lock.unlock();
    return show_now(app, id, std::move(data), std::move(listed));
}

Status NotificationCenter::show_native(AppState& app, const NotificationData& data) {
    NotificationId id;
    {
        std::lock_guard lock(mutex_);
        id = free_id_locked();
    }
    Json listed = {{"id", id}, {"title", data.title.value_or("")}, {"body", data.body.value_or("")}};
    if (data.sound) listed["sound"] = *data.sound;
    return show_now(app, id, data, std::move(listed));
}

NotificationId NotificationCenter::free_id_locked() {
    auto in_use = [&](NotificationId id) {
        return std::any_of(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.id == id; }) ||
               std::any_of(held_.begin(), held_.end(), [&](const Held& h) { return h.id == id; });
    };
    // At most as many ids are in use as notifications are kept, so one is free soon.
    while (true) {
        NotificationId id = next_id_;
        next_id_ = next_id_ == std::numeric_limits<NotificationId>::max() ? 1 : next_id_ + 1;
        if (!in_use(id)) return id;
    }
}

NotificationData NotificationCenter::data_for_locked(const AppState& app, const NotificationRequest& request) const {
    NotificationData data;
    data.title = request.title ? *request.title : default_title(app);
    data.body = request.body.value_or("");
    data.sound = request.sound;
    // A channel or action type removed after the notification was held no longer applies.
    if (request.channel_id) {
        auto channel = std::find_if(channels_.begin(), channels_.end(),
                                    [&](const NotificationChannel& c) { return c.id == *request.channel_id; });
        if (channel != channels_.end()) {
            if (channel->sound) data.sound = channel->sound;
            data.urgency = urgency_for_importance(channel->importance);
        }
    }
    if (request.action_type_id) {
        auto type = action_types_.find(*request.action_type_id);
        if (type != action_types_.end()) data.actions = type->second.actions;
    }
    return data;
}

Status NotificationCenter::show_now(AppState& app, NotificationId id, NotificationData data, Json listed) {
    NotificationToken token;
    std::optional<NotificationToken> replaces;
    {
        std::lock_guard lock(mutex_);
        token = next_token_++;
        auto same = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.id == id; });
        if (same != shown_.end()) {
            replaces = same->token;
            shown_.erase(same);
        }
        shown_.push_back({id, token, listed});
    }
    Status status = app.backend->show_notification(token, data, replaces);
    if (!status) {
        closed(token);
        return status;
    }
    app.plugin_listeners.deliver("notification", "notification", listed);
    return {};
}

// --- Lists ------------------------------------------------------------------------------------

Json NotificationCenter::active() const {
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    for (const auto& s : shown_) list.push_back(s.listed);
    return list;
}

Json NotificationCenter::pending() const {
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    for (const auto& h : held_) list.push_back(h.listed);
    return list;
}

void NotificationCenter::remove_active(AppState& app, const std::optional<std::vector<NotificationId>>& ids) {
    std::vector<NotificationToken> tokens;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(shown_, [&](const Shown& s) {
            if (!selected(ids, s.id)) return false;
            tokens.push_back(s.token);
            return true;
        });
    }
    for (NotificationToken token : tokens) app.backend->close_notification(token);
}

void NotificationCenter::cancel(AppState& app, const std::optional<std::vector<NotificationId>>& ids) {
    std::lock_guard lock(mutex_);
    drop_held_locked(app, ids);
}

void NotificationCenter::drop_held_locked(AppState& app, const std::optional<std::vector<NotificationId>>& ids) {
    std::erase_if(held_, [&](const Held& h) {
        if (!selected(ids, h.id)) return false;
        app.backend->cancel_timer(h.timer);
        return true;
    });
}

// --- Channels and action types ---------------------------------------------------------------

void NotificationCenter::create_channel(NotificationChannel channel) {
    std::lock_guard lock(mutex_);
    auto same = std::find_if(channels_.begin(), channels_.end(),
                             [&](const NotificationChannel& c) { return c.id == channel.id; });
    if (same != channels_.end()) *same = std::move(channel);
    else channels_.push_back(std::move(channel));
}

void NotificationCenter::delete_channel(std::string_view id) {
    std::lock_guard lock(mutex_);
    std::erase_if(channels_, [&](const NotificationChannel& c) { return c.id == id; });
}

Json NotificationCenter::channels() const {
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    for (const auto& c : channels_) list.push_back(c.sent);
    return list;
}

void NotificationCenter::register_action_types(std::vector<NotificationActionType> types) {
    std::lock_guard lock(mutex_);
    for (auto& type : types) action_types_.insert_or_assign(type.id, std::move(type));
}

// --- Reports of the runtime ------------------------------------------------------------------

void NotificationCenter::closed(NotificationToken token) {
    std::lock_guard lock(mutex_);
    std::erase_if(shown_, [&](const Shown& s) { return s.token == token; });
}

void NotificationCenter::action_invoked(AppState& app, NotificationToken token, const std::string& action_id) {
    Json notification;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.token == token; });
        if (it == shown_.end()) return;
        notification = it->listed;
    }
    app.plugin_listeners.deliver("notification", "actionPerformed",
                                 Json{{"actionId", action_id}, {"notification", std::move(notification)}});
}

// --- Held notifications ----------------------------------------------------------------------

void NotificationCenter::arm_locked(AppState& app, Held& held) {
    auto wait = std::clamp(held.due - wall_now(app), std::chrono::milliseconds(0), kLongestWait);
    held.generation = next_generation_++;
    std::weak_ptr<AppState> weak = app.weak_from_this();
    held.timer = app.backend->start_timer(wait, [weak, id = held.id, generation = held.generation] {
        if (auto state = weak.lock()) state->notifications.timer_fired(*state, id, generation);
    });
}

void NotificationCenter::timer_fired(AppState& app, NotificationId id, std::uint64_t generation) {
    NotificationData data;
    Json listed;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(held_.begin(), held_.end(),
                               [&](const Held& h) { return h.id == id && h.generation == generation; });
        if (it == held_.end()) return;  // cancelled or replaced meanwhile
        WallTime now = wall_now(app);
        if (now < it->due) {
            arm_locked(app, *it);
            return;
        }
        data = data_for_locked(app, it->request);
        listed = it->listed;
        // Firings missed while the system slept are not made up for: one shows now.
        std::optional<WallTime> next;
        if (is_repeating(*it->request.schedule)) next = next_fire_time(*it->request.schedule, it->anchor, now);
        if (next) {
            it->due = *next;
            arm_locked(app, *it);
        } else {
            held_.erase(it);
        }
    }
    // Nobody waits for the answer: a notification that cannot be shown is dropped.
    (void)show_now(app, id, std::move(data), std::move(listed));
}

}  // namespace platform::detail
