// The notification service's page arguments read into checked values, and the
// times at which a held notification's schedule fires.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/app.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace platform::detail {

using NotificationId = std::int32_t;
// Wall-clock time to the millisecond (a JavaScript date's precision and range).
using WallTime = std::chrono::sys_time<std::chrono::milliseconds>;

// Once, at a moment.
struct ScheduleAt {
    WallTime at;
};

// At each local time whose calendar fields match the given ones (weekday 1 is
// Sunday, 7 Saturday). The fields finer than the finest given one are zero, the
// coarser ones that are not given match any value: {hour: 9} is every day at
// 09:00:00, {minute: 30} every hour at half past.
struct ScheduleOnFields {
    std::optional<int> year, month, day, weekday, hour, minute, second;
};

// Every `count` units from the moment it was scheduled. Days and longer units
// count on the local calendar (a day keeps its time of day across a change of
// daylight saving time; a month that lacks the day takes its last one).
struct ScheduleEvery {
    enum class Unit { Year, Month, TwoWeeks, Week, Day, Hour, Minute, Second };
    Unit unit = Unit::Day;
    std::int64_t count = 1;
};

using NotificationSchedule = std::variant<ScheduleAt, ScheduleOnFields, ScheduleEvery>;

// What the page asked to show. Members given as JSON null count as absent.
struct NotificationRequest {
    std::optional<NotificationId> id;
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> sound;
    std::optional<std::string> channel_id;
    std::optional<std::string> action_type_id;
    std::optional<NotificationSchedule> schedule;
    Json sent;  // the options object as the page sent it
};

// Importance, from none (0) to high (4).
struct NotificationChannel {
    std::string id;
    std::string name;
    std::optional<std::string> sound;
    int importance = 3;
    Json sent;  // the channel as the page created it
};

struct NotificationActionType {
    std::string id;
    std::vector<NotificationAction> actions;
};

// Each reader names the member at fault in its error, under `where` (the name of
// the argument that it reads: "options", "notifications[2]", …).
Result<NotificationRequest> read_notification_options(const Json& options, std::string_view where);
Result<NotificationSchedule> read_schedule(const Json& schedule, std::string_view where);
Result<NotificationChannel> read_channel(const Json& channel, std::string_view where);
Result<std::vector<NotificationActionType>> read_action_types(const Json& types, std::string_view where);
// A list of ids, or of objects with an "id" member; none (absent or null) means all.
Result<std::optional<std::vector<NotificationId>>> read_notification_ids(const Json& list, std::string_view where);

// A date as JSON gives it: "YYYY-MM-DD" (midnight UTC) or
// "YYYY-MM-DDTHH:MM[:SS[.fraction]]" followed by "Z", by "+HH:MM" / "-HH:MM",
// or by nothing (local time), as a JavaScript date reads them; years 1970 to 9999.
std::optional<WallTime> parse_date_time(std::string_view text);

// The first time after `after` at which the schedule fires, or none when it never
// does again. `anchor` is when the notification was scheduled (the start of an
// "every" schedule). Local times follow the process's time zone.
std::optional<WallTime> next_fire_time(const NotificationSchedule& schedule, WallTime anchor, WallTime after);

// Whether the schedule fires more than once.
bool is_repeating(const NotificationSchedule& schedule);

// The urgency that a channel's importance asks of the desktop.
NotificationUrgency urgency_for_importance(int importance);

}  // namespace platform::detail
