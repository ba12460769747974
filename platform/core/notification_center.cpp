/*
 * Keeps the notification service's state: the notifications on the desktop, the ones held for a
 * later time, the channels and action types, and the page listeners that hear of them. A request
 * is checked, then submitted, and is either shown at once through the backend or held under a due
 * time. One backend timer wakes for the earliest held notification, shows what is due and holds
 * repeating ones again. Each showing gets a new token from a counter, and shown_ids_ maps a page's
 * id to its current token, so the runtime's close and action reports, which carry tokens, find
 * their entry or are ignored. NotificationCenter's members take mutex_ themselves or, when named
 * _locked, expect the caller to hold it; showing, closing and page deliveries happen after the
 * lock is released.
 */
#include "platform_core/notification_center.hpp"

#include <algorithm>
#include <limits>

#include "platform_core/state.hpp"

namespace platform::detail {
namespace {

// A held notification is looked at again at least this often, so that it comes
// at its wall-clock time also after the system slept or the clock was set.
constexpr std::chrono::milliseconds kLongestWait = std::chrono::minutes(1);

// The backend's wall clock cut to whole milliseconds, the unit in which due times are compared
// here.
WallTime wall_now(const AppState& app) {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(app.backend->wall_clock());
}

// The title used when a request gives none: the configured product name, else the package's name.
std::string default_title(const AppState& app) {
    return app.context.config.product_name.value_or(app.context.package.name);
}

}  // namespace

// --- Listeners ---------------------------------------------------------------------------

void PluginListeners::add(std::string_view plugin, std::string_view event, const std::shared_ptr<WindowState>& window,
                          std::uint64_t document, std::uint64_t channel) {
    // Before adding, drops listeners whose window is gone and those of the same window under
    // another document, so a new document in a window replaces the old document's listeners.
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Listener& l) {
        return l.window.expired() || (l.window_key == window.get() && l.document != document);
    });
    // Registering the same plugin, event, window and channel again is ignored, so each delivery
    // reaches a channel once.
    for (const auto& l : listeners_)
        if (l.plugin == plugin && l.event == event && l.window_key == window.get() && l.channel == channel) return;
    // window_key keeps the window's address for matching, which still works after the weak pointer
    // has expired.
    listeners_.push_back({std::string(plugin), std::string(event), window, window.get(), document, channel});
}

void PluginListeners::remove(std::string_view plugin, std::string_view event, const WindowState& window,
                             std::uint64_t channel) {
    std::lock_guard lock(mutex_);
    // Matches by the window's address, so only the asking window's listener goes; the document is
    // not compared.
    std::erase_if(listeners_, [&](const Listener& l) {
        return l.plugin == plugin && l.event == event && l.window_key == &window && l.channel == channel;
    });
}

void PluginListeners::deliver(std::string_view plugin, std::string_view event, const Json& payload) {
    // Holding a shared pointer keeps each window alive until its delivery is made, after the lock
    // is released.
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
            // Listeners whose window has expired are skipped here and dropped at the next add.
            if (auto window = l.window.lock()) deliveries.push_back({std::move(window), l.document, l.channel});
        }
    }
    // Called without the lock: a page's handler may register or remove listeners.
    for (const auto& d : deliveries)
        if (d.window->backend) d.window->backend->deliver_to_page(d.document, d.channel, payload);
}

std::size_t PluginListeners::count(std::string_view plugin) const {
    // Counts the plugin's listeners across all events and windows, including expired ones not yet
    // dropped.
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) { return l.plugin == plugin; }));
}

// --- Showing ---------------------------------------------------------------------------------

Status NotificationCenter::check(AppState& app, const NotificationRequest& request) const {
    {
        // Channel and action type names must exist when the request is made; one deleted later is
        // tolerated when the notification is shown.
        std::lock_guard lock(mutex_);
        if (request.channel_id && !channel_ids_.contains(*request.channel_id))
            return make_error("there is no notification channel \"" + *request.channel_id + "\"");
        if (request.action_type_id && !action_types_.contains(*request.action_type_id))
            return make_error("there is no notification action type \"" + *request.action_type_id + "\"");
    }
    // An "at" time is not checked here, since submit shows a past one at once; other schedules
    // need a firing after now, so fields naming day 31 of month 2 are refused.
    if (request.schedule && !std::holds_alternative<ScheduleAt>(*request.schedule)) {
        WallTime now = wall_now(app);
        if (!next_fire_time(*request.schedule, now, now))
            return make_error("the notification's schedule never comes on this desktop's calendar");
    }
    return {};
}

Status NotificationCenter::submit(AppState& app, NotificationRequest request,
                                  const std::unordered_set<NotificationId>& given) {
    WallTime now = wall_now(app);
    std::unique_lock lock(mutex_);
    // An id the page gave is used even when it is shown or held already, and that notification is
    // then replaced; otherwise a free id is chosen.
    NotificationId id = request.id ? *request.id : free_id_locked(given);
    // listed is what the active and pending lists report: the page's own options with the id set
    // and, when missing, the default title filled in.
    Json listed = request.sent.is_object() ? request.sent : Json::object();
    listed["id"] = id;
    if (!request.title) listed["title"] = default_title(app);

    if (request.schedule) {
        std::optional<WallTime> due;
        // A past "at" time is moved to now, so it fires at the next wake; other schedules take
        // their first firing after now, with now as the anchor for "every" schedules.
        if (const auto* at = std::get_if<ScheduleAt>(&*request.schedule)) due = std::max(at->at, now);
        else due = next_fire_time(*request.schedule, now, now);
        if (!due) return make_error("the notification's schedule never comes on this desktop's calendar");
        // A held notification with the same id is replaced by this one.
        drop_held_locked(std::vector<NotificationId>{id});
        hold_locked(app, id, std::move(request), std::move(listed), now, *due);
        return {};
    }
    NotificationData data = data_for_locked(app, request);
    // show_now takes the lock itself, so it is released first; the data was built while channel
    // and action type lookups were still under it.
    lock.unlock();
    return show_now(app, id, std::move(data), std::move(listed));
}

// Shows a notification from ready data rather than page options, under a fresh id; listed mirrors
// its title, body and sound.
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

NotificationId NotificationCenter::free_id_locked(const std::unordered_set<NotificationId>& given) {
    // At most as many ids are in use or given as notifications are kept or sent in
    // one call, so one is free soon.
    while (true) {
        NotificationId id = next_id_;
        // Wraps from the largest id back to 1, so ids handed out after a wrap are positive.
        next_id_ = next_id_ == std::numeric_limits<NotificationId>::max() ? 1 : next_id_ + 1;
        if (!shown_ids_.contains(id) && !held_ids_.contains(id) && !given.contains(id)) return id;
    }
}

NotificationData NotificationCenter::data_for_locked(const AppState& app, const NotificationRequest& request) const {
    NotificationData data;
    // Channel and action type are looked up at showing time: a channel's sound overrides the
    // request's and its importance sets the urgency, e.g. importance 4 gives Critical.
    data.title = request.title ? *request.title : default_title(app);
    data.body = request.body.value_or("");
    data.sound = request.sound;
    // A channel or action type removed after the notification was held no longer applies.
    if (request.channel_id) {
        auto place = channel_ids_.find(*request.channel_id);
        if (place != channel_ids_.end()) {
            const NotificationChannel& channel = channels_.at(place->second);
            if (channel.sound) data.sound = channel.sound;
            data.urgency = urgency_for_importance(channel.importance);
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
        // Tokens only grow, so emplace_hint at the end keeps shown_ in the order of showing.
        token = next_token_++;
        auto same = shown_ids_.find(id);
        // When the id is already on show, its old entry goes and the backend is told which token
        // the new one replaces, so the desktop keeps one notification per id.
        if (same != shown_ids_.end()) {
            replaces = same->second;
            shown_.erase(same->second);
            same->second = token;
        } else {
            shown_ids_.emplace(id, token);
        }
        shown_.emplace_hint(shown_.end(), token, Shown{id, listed});
    }
    // The backend is called without the lock. On failure the new token's entry is removed as if
    // closed; the replaced entry stays gone.
    Status status = app.backend->show_notification(token, data, replaces);
    if (!status) {
        closed(token);
        return status;
    }
    // Only a notification the backend accepted is reported to the page's "notification" listeners.
    app.plugin_listeners.deliver("notification", "notification", listed);
    return {};
}

// --- Lists ------------------------------------------------------------------------------------

Json NotificationCenter::active() const {
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    // In the order shown, as shown_ is ordered by token.
    for (const auto& [token, shown] : shown_) list.push_back(shown.listed);
    return list;
}

Json NotificationCenter::pending() const {
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    // In the order they were held; a repeating one keeps its key, and so its place, after it
    // fires.
    for (const auto& [key, held] : held_) list.push_back(held.listed);
    return list;
}

void NotificationCenter::remove_active(AppState& app, const std::optional<std::vector<NotificationId>>& ids) {
    std::vector<NotificationToken> tokens;
    {
        std::lock_guard lock(mutex_);
        // No ids removes every shown notification; given ids not on show are skipped. Entries go
        // under the lock and the backend closes the tokens afterwards, so later close reports for
        // them find nothing.
        if (!ids) {
            // shown_ iterates in ascending token order, so these need no sorting.
            for (const auto& [token, shown] : shown_) tokens.push_back(token);
            shown_.clear();
            shown_ids_.clear();
        } else {
            for (NotificationId id : *ids) {
                auto same = shown_ids_.find(id);
                if (same == shown_ids_.end()) continue;
                tokens.push_back(same->second);
                shown_.erase(same->second);
                shown_ids_.erase(same);
            }
            // Taken off the desktop in the order they were shown, whatever the order asked.
            std::sort(tokens.begin(), tokens.end());
        }
    }
    for (NotificationToken token : tokens) app.backend->close_notification(token);
}

void NotificationCenter::cancel(AppState& app, const std::optional<std::vector<NotificationId>>& ids) {
    std::lock_guard lock(mutex_);
    // After dropping, the timer is set for the new earliest, or cancelled when nothing is held.
    drop_held_locked(ids);
    wake_for_earliest_locked(app);
}

void NotificationCenter::drop_held_locked(const std::optional<std::vector<NotificationId>>& ids) {
    // No ids drops every held notification; otherwise each id is taken out of held_, held_ids_ and
    // due_ together, as all three must agree.
    if (!ids) {
        held_.clear();
        held_ids_.clear();
        due_.clear();
        return;
    }
    for (NotificationId id : *ids) {
        auto same = held_ids_.find(id);
        if (same == held_ids_.end()) continue;
        auto held = held_.find(same->second);
        due_.erase(held->second.due);
        held_.erase(held);
        held_ids_.erase(same);
    }
}

// --- Channels and action types ---------------------------------------------------------------

void NotificationCenter::create_channel(NotificationChannel channel) {
    std::lock_guard lock(mutex_);
    auto same = channel_ids_.find(channel.id);
    // An id that exists has its settings replaced but keeps its place, so channels() lists
    // channels in the order their ids were first created.
    if (same != channel_ids_.end()) {
        channels_.at(same->second) = std::move(channel);
        return;
    }
    std::uint64_t place = next_channel_++;
    channel_ids_.emplace(channel.id, place);
    channels_.emplace_hint(channels_.end(), place, std::move(channel));
}

void NotificationCenter::delete_channel(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto same = channel_ids_.find(id);
    if (same == channel_ids_.end()) return;
    channels_.erase(same->second);
    channel_ids_.erase(same);
}

Json NotificationCenter::channels() const {
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    for (const auto& [place, channel] : channels_) list.push_back(channel.sent);
    return list;
}

void NotificationCenter::register_action_types(std::vector<NotificationActionType> types) {
    std::lock_guard lock(mutex_);
    // A type whose id comes again replaces the earlier one; within one list the last wins.
    for (auto& type : types) action_types_.insert_or_assign(type.id, std::move(type));
}

// --- Reports of the runtime ------------------------------------------------------------------

void NotificationCenter::closed(NotificationToken token) {
    std::lock_guard lock(mutex_);
    auto it = shown_.find(token);
    if (it == shown_.end()) return;  // replaced or removed before, or never ours
    // shown_ids_ maps an id to its current token only, so a replaced token never reaches this line
    // and cannot erase its successor's mapping.
    shown_ids_.erase(it->second.id);
    shown_.erase(it);
}

void NotificationCenter::action_invoked(AppState& app, NotificationToken token, const std::string& action_id) {
    Json notification;
    {
        std::lock_guard lock(mutex_);
        auto it = shown_.find(token);
        if (it == shown_.end()) return;
        // The listed JSON is copied under the lock and delivered without it, together with the
        // chosen action's id.
        notification = it->second.listed;
    }
    app.plugin_listeners.deliver("notification", "actionPerformed",
                                 Json{{"actionId", action_id}, {"notification", std::move(notification)}});
}

// --- Held notifications ----------------------------------------------------------------------

void NotificationCenter::hold_locked(AppState& app, NotificationId id, NotificationRequest request, Json listed,
                                     WallTime anchor, WallTime due) {
    // Held keys only grow, so held_ stays in the order of holding; anchor is the submit time, from
    // which "every" schedules count their firings.
    std::uint64_t key = next_held_++;
    Held& held = held_.emplace_hint(held_.end(), key, Held{id, std::move(request), std::move(listed), anchor, {}})
                     ->second;
    held_ids_.emplace(id, key);
    set_due_locked(key, held, due);
    wake_for_earliest_locked(app);
}

void NotificationCenter::set_due_locked(std::uint64_t key, Held& held, WallTime due) {
    // due_ is keyed by time and a running order, so two notifications due in the same millisecond
    // both stay and come in the order they were set.
    held.due = {due, next_due_order_++};
    due_.emplace(held.due, key);
}

// One timer serves all held ones: it is set for the earliest, and at least once a
// minute, so that each comes at its wall-clock time also after the system slept
// or the clock was set.
void NotificationCenter::wake_for_earliest_locked(AppState& app) {
    if (due_.empty()) {
        if (timer_) app.backend->cancel_timer(*timer_);
        timer_.reset();
        return;
    }
    WallTime earliest = due_.begin()->first.first;
    // A timer set earlier than needed is kept. Example: earliest due in 5 minutes; the timer is
    // set for 1 minute, finds nothing due when it fires, and is set again.
    if (timer_ && timer_due_ <= earliest) return;  // it wakes in time: it looks again when it fires
    if (timer_) app.backend->cancel_timer(*timer_);
    auto wait = std::clamp(earliest - wall_now(app), std::chrono::milliseconds(0), kLongestWait);
    // The generation lets timer_fired ignore a timer that was cancelled or replaced yet still
    // fires; the weak pointer lets the application end before it fires.
    std::uint64_t generation = ++timer_generation_;
    std::weak_ptr<AppState> weak = app.weak_from_this();
    timer_due_ = earliest;
    timer_ = app.backend->start_timer(wait, [weak, generation] {
        if (auto state = weak.lock()) state->notifications.timer_fired(*state, generation);
    });
}

void NotificationCenter::timer_fired(AppState& app, std::uint64_t generation) {
    struct Due {
        NotificationId id;
        NotificationData data;
        Json listed;
    };
    std::vector<Due> due_now;
    {
        std::lock_guard lock(mutex_);
        if (generation != timer_generation_) return;  // cancelled or set anew meanwhile
        // Cleared first, so wake_for_earliest_locked below starts a new timer rather than keeping
        // this spent one.
        timer_.reset();
        WallTime now = wall_now(app);
        while (!due_.empty() && due_.begin()->first.first <= now) {
            std::uint64_t key = due_.begin()->second;
            due_.erase(due_.begin());
            auto it = held_.find(key);
            Held& held = it->second;
            // Data is built now, so changes to its channel or action type since holding apply.
            due_now.push_back({held.id, data_for_locked(app, held.request), held.listed});
            // Firings missed while the system slept are not made up for: one shows now.
            std::optional<WallTime> next;
            // A repeating schedule takes its next firing after now, counted from the anchor:
            // hourly from 9:00, fired at 12:40 after a sleep, is held again for 13:00.
            if (is_repeating(*held.request.schedule)) next = next_fire_time(*held.request.schedule, held.anchor, now);
            // It gets a new due order; the same id shows again and replaces its earlier showing on
            // the desktop.
            if (next) {
                set_due_locked(key, held, *next);
            } else {
                held_ids_.erase(held.id);
                held_.erase(it);
            }
        }
        wake_for_earliest_locked(app);
    }
    // Nobody waits for the answer: a notification that cannot be shown is dropped.
    for (auto& due : due_now) (void)show_now(app, due.id, std::move(due.data), std::move(due.listed));
}

}  // namespace platform::detail
