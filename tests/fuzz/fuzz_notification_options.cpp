// The notification service's page arguments as its readers take them (options,
// schedule, channel, action types, id lists), the date-time texts of schedules,
// and the times at which a schedule fires, under several time zones.
// - A reader's error names the argument it reads (its text begins with it).
// - A date text is taken only in its documented form, from 1970 to 9999, and reads
//   as the time it writes.
// - A schedule's next firing comes after the time asked about (and after the
//   anchor of an "every" schedule); it is one of the schedule's times: the date of
//   an "at", the local calendar fields of an "interval", the anchor and a whole
//   number of periods of an "every"; no firing is skipped: asked from any time
//   between, the answer is the same, and an "every" schedule's answer is the first
//   of its periods past that time.
// Input: fields cut at 0x1F: what to read (first byte: 0 options, 1 schedule and
// its times, 2 channel, 3 action types, 4 id list, 5 date text; its value modulo
// 6); the JSON text (or the date text); the anchor and the time asked about as
// date texts (2024-03-01T12:00:00Z when missing or unreadable); the time zone
// (first byte modulo their number).
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>

#include "fuzz_support.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"
#include "platform_core/notification_options.hpp"

namespace {

using platform::Json;
using platform::detail::NotificationSchedule;
using platform::detail::ScheduleAt;
using platform::detail::ScheduleEvery;
using platform::detail::ScheduleOnFields;
using platform::detail::WallTime;
using std::chrono::milliseconds;

struct Zone {
    const char* tz;
    bool fixed;  // no daylight saving time
};

// POSIX rules, so that no time zone files are needed: daylight saving time at
// 02:00 and 03:00, at midnight, by half an hour, south of the equator, none.
constexpr Zone kZones[] = {
    {"UTC0", true},
    {"CET-1CEST,M3.5.0,M10.5.0/3", false},
    {"EST5EDT,M3.2.0,M11.1.0", false},
    {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", false},
    {"<+0530>-5:30", true},
    {"<-03>3<-02>,M10.3.0/0,M2.3.0/0", false},
    {"NZST-12NZDT,M9.5.0,M4.1.0/3", false},
    {"<+14>-14", true},
};

const Zone& use_zone(unsigned choice) {
    static const Zone* current = nullptr;
    const Zone& zone = kZones[choice % std::size(kZones)];
    if (current != &zone) {
        ::setenv("TZ", zone.tz, 1);
        ::tzset();
        current = &zone;
    }
    return zone;
}

WallTime default_time() { return WallTime(std::chrono::sys_days(std::chrono::year(2024) / 3 / 1)) + std::chrono::hours(12); }

WallTime last_time() {
    return WallTime(std::chrono::sys_days(std::chrono::year(9999) / 12 / 31)) + std::chrono::days(1) - milliseconds(1);
}

std::string text_of(WallTime time) { return std::to_string(time.time_since_epoch().count()) + " ms"; }

std::tm local(WallTime time) {
    std::time_t seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    std::tm fields{};
    fuzz::check(localtime_r(&seconds, &fields) != nullptr, "a time of the years 1970 to 9999 is local time");
    return fields;
}

// --- Readers ---------------------------------------------------------------------------

template <class T>
void check_error_names(const platform::Result<T>& result, std::string_view where) {
    if (result) return;
    const std::string& message = result.error().message;
    const std::string name = where.empty() ? "\"" : "\"" + std::string(where);
    fuzz::check(message.starts_with(name) || (where.empty() && message.starts_with("the arguments ")),
                "the error names the argument: " + fuzz::printable(message));
}

bool is_absent(const Json& value, std::string_view member) { return platform::json_member(value, member).is_null(); }

void read_options(const Json& json) {
    auto request = platform::detail::read_notification_options(json, "options");
    check_error_names(request, "options");
    if (!request) return;
    fuzz::check(request->sent == json, "the options are kept as sent");
    fuzz::check(request->title.has_value() != is_absent(json, "title"), "a title exactly when one is given");
    fuzz::check(request->schedule.has_value() != is_absent(json, "schedule"), "a schedule exactly when one is given");
}

void read_channel(const Json& json) {
    auto channel = platform::detail::read_channel(json, "");
    check_error_names(channel, "");
    if (!channel) return;
    fuzz::check(!channel->id.empty() && channel->id == platform::json_member(json, "id"), "the channel's id");
    fuzz::check(channel->importance >= 0 && channel->importance <= 4, "an importance from 0 to 4");
}

void read_action_types(const Json& json) {
    auto types = platform::detail::read_action_types(json, "types");
    check_error_names(types, "types");
    if (!types) return;
    fuzz::check(types->size() == json.size(), "one type for each");
    for (const auto& type : *types) {
        fuzz::check(!type.id.empty(), "a type's id is not empty");
        std::set<std::string> ids;
        for (const auto& action : type.actions) {
            fuzz::check(!action.id.empty(), "an action's id is not empty");
            fuzz::check(ids.insert(action.id).second, "the actions of a type have their own ids");
        }
    }
}

void read_ids(const Json& json) {
    auto ids = platform::detail::read_notification_ids(json, "notifications");
    check_error_names(ids, "notifications");
    if (!ids) return;
    fuzz::check(ids->has_value() != json.is_null(), "all notifications exactly when none are named");
    if (*ids) fuzz::check((*ids)->size() == json.size(), "one id for each");
}

// --- Date texts --------------------------------------------------------------------------

bool digits(std::string_view text, std::size_t from, std::size_t count) {
    if (text.size() < from + count) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view text, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// The documented form, "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM[:SS[.fraction]]" and a
// zone ("Z", "+HH:MM", "-HH:MM" or none): where the zone begins, or none when the
// text is not of that form.
std::optional<std::size_t> zone_start(std::string_view text) {
    if (!digits(text, 0, 4) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2) || text[7] != '-' ||
        !digits(text, 8, 2))
        return std::nullopt;
    if (text.size() == 10) return 10;
    if (text.size() < 16 || text[10] != 'T' || !digits(text, 11, 2) || text[13] != ':' || !digits(text, 14, 2))
        return std::nullopt;
    std::size_t at = 16;
    if (at < text.size() && text[at] == ':') {
        if (!digits(text, at + 1, 2)) return std::nullopt;
        at += 3;
        if (at < text.size() && text[at] == '.') {
            ++at;
            std::size_t start = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
            if (at == start) return std::nullopt;
        }
    }
    std::string_view zone = text.substr(at);
    if (zone.empty() || zone == "Z") return at;
    if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
        digits(zone, 4, 2))
        return at;
    return std::nullopt;
}

// The milliseconds of the fraction, "5" being 500 and digits past the third cut off.
int fraction_ms(std::string_view text) {
    auto dot = text.find('.', 16);
    if (dot == std::string_view::npos) return 0;
    int ms = 0;
    bool digit = true;  // the fraction ends at the first other character
    for (std::size_t i = 1; i <= 3; ++i) {
        const char c = dot + i < text.size() ? text[dot + i] : '0';
        digit = digit && c >= '0' && c <= '9';
        ms = ms * 10 + (digit ? c - '0' : 0);
    }
    return ms;
}

void read_date(std::string_view text) {
    std::optional<WallTime> time = platform::detail::parse_date_time(text);
    if (!time) return;
    auto zone_at = zone_start(text);
    fuzz::check(zone_at.has_value(), "only a date text of the documented form is read: " + fuzz::printable(text));
    fuzz::check(*time >= WallTime() && *time <= last_time(), "a date from 1970 to 9999");
    const std::string_view zone = text.substr(*zone_at);
    const bool date_only = text.size() == 10;
    const int ms = date_only ? 0 : fraction_ms(text);
    // The fields that the text writes, to the second.
    const int year = number(text, 0, 4), month = number(text, 5, 2), day = number(text, 8, 2);
    const int hour = date_only ? 0 : number(text, 11, 2), minute = date_only ? 0 : number(text, 14, 2);
    const int second = !date_only && text.size() > 16 && text[16] == ':' ? number(text, 17, 2) : 0;
    fuzz::check((*time - std::chrono::floor<std::chrono::seconds>(*time)).count() == ms, "the milliseconds written");
    std::tm fields{};
    if (date_only || !zone.empty()) {
        // UTC, shifted by the offset written.
        int offset = zone.size() == 6 ? (zone[0] == '-' ? -1 : 1) * (number(zone, 1, 2) * 60 + number(zone, 4, 2)) : 0;
        std::time_t seconds =
            std::chrono::floor<std::chrono::seconds>(*time + std::chrono::minutes(offset)).time_since_epoch().count();
        fuzz::check(gmtime_r(&seconds, &fields) != nullptr, "a time in the calendar");
    } else {
        fields = local(*time);
        // A local time that does not exist (skipped by daylight saving time) is
        // read as JavaScript reads it, later by the skipped amount: it differs.
        if (fields.tm_hour != hour || fields.tm_min != minute || fields.tm_mday != day) {
            std::tm standard{};
            standard.tm_year = year - 1900;
            standard.tm_mon = month - 1;
            standard.tm_mday = day;
            standard.tm_hour = hour;
            standard.tm_min = minute;
            standard.tm_sec = second;
            standard.tm_isdst = -1;
            std::tm asked = standard;
            ::mktime(&standard);
            fuzz::check(standard.tm_hour != asked.tm_hour || standard.tm_min != asked.tm_min ||
                            standard.tm_mday != asked.tm_mday,
                        "a local time reads as that local time unless it does not exist: " + fuzz::printable(text));
            return;
        }
    }
    fuzz::check(fields.tm_year + 1900 == year && fields.tm_mon + 1 == month && fields.tm_mday == day &&
                    fields.tm_hour == hour && fields.tm_min == minute && fields.tm_sec == second,
                "the date reads as the time it writes: " + fuzz::printable(text) + " as " + text_of(*time));
}

// --- Schedules -----------------------------------------------------------------------------

// The k-th time of an "every" schedule (k from 1), worked out here on its own:
// from the anchor's local calendar date and time, a whole number of periods on.
std::optional<WallTime> every_time(const ScheduleEvery& every, WallTime anchor, std::int64_t k) {
    using Unit = ScheduleEvery::Unit;
    auto within = [](WallTime t) -> std::optional<WallTime> {
        if (t > last_time()) return std::nullopt;
        return t;
    };
    if (every.unit == Unit::Hour || every.unit == Unit::Minute || every.unit == Unit::Second) {
        std::int64_t unit = every.unit == Unit::Hour ? 3600 : every.unit == Unit::Minute ? 60 : 1;
        std::int64_t room = std::chrono::floor<std::chrono::seconds>(last_time() - anchor).count();
        if (k > room / unit / every.count + 1) return std::nullopt;
        return within(anchor + std::chrono::seconds(k * every.count * unit));
    }
    const std::tm start = local(anchor);
    const milliseconds below_second = anchor - std::chrono::floor<std::chrono::seconds>(anchor);
    std::tm fields = start;
    fields.tm_isdst = -1;
    if (every.unit == Unit::Year || every.unit == Unit::Month) {
        std::int64_t months = (every.unit == Unit::Year ? 12 : 1) * every.count;
        if (k > 9999 * 12 / months + 1) return std::nullopt;
        std::int64_t index = static_cast<std::int64_t>(start.tm_year + 1900) * 12 + start.tm_mon + k * months;
        if (index / 12 > 9999) return std::nullopt;
        auto year = std::chrono::year(static_cast<int>(index / 12));
        auto month = std::chrono::month(static_cast<unsigned>(index % 12 + 1));
        unsigned last_day = static_cast<unsigned>((year / month / std::chrono::last).day());
        fields.tm_year = static_cast<int>(index / 12) - 1900;
        fields.tm_mon = static_cast<int>(index % 12);
        fields.tm_mday = std::min(start.tm_mday, static_cast<int>(last_day));
    } else {
        std::int64_t days = (every.unit == Unit::TwoWeeks ? 14 : every.unit == Unit::Week ? 7 : 1) * every.count;
        if (k > 9999 * 366 / days + 1) return std::nullopt;
        // The day count is weighed before it becomes a calendar date: a date's
        // year holds no more than 32767, and a count past that wraps round.
        const std::int64_t first_day =
            std::chrono::sys_days(std::chrono::year(start.tm_year + 1900) / (start.tm_mon + 1) / start.tm_mday)
                .time_since_epoch()
                .count();
        const std::int64_t last_day =
            std::chrono::sys_days(std::chrono::year(9999) / 12 / 31).time_since_epoch().count();
        if (first_day + k * days > last_day) return std::nullopt;
        std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(first_day + k * days))};
        fields.tm_year = static_cast<int>(date.year()) - 1900;
        fields.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
        fields.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    }
    std::time_t seconds = ::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    return within(WallTime(std::chrono::seconds(seconds)) + below_second);
}

// The first time of an "every" schedule past `after`: its times come one after
// the other, so the first k whose time is past it (or that has none) is found by halving.
std::optional<WallTime> first_every_time_after(const ScheduleEvery& every, WallTime anchor, WallTime after) {
    auto past = [&](std::int64_t k) {
        auto t = every_time(every, anchor, k);
        return !t || *t > after;
    };
    std::int64_t low = 1, high = 1;
    while (!past(high)) high *= 2;
    while (low < high) {
        std::int64_t middle = low + (high - low) / 2;
        if (past(middle)) high = middle;
        else low = middle + 1;
    }
    return every_time(every, anchor, low);
}

void check_on_fields(const ScheduleOnFields& on, WallTime after, WallTime next, const Zone& zone) {
    const std::tm fields = local(next);
    const int finest = on.second ? 5 : on.minute ? 4 : on.hour ? 3 : (on.day || on.weekday) ? 2 : on.month ? 1 : 0;
    auto matches = [](std::optional<int> given, int value, bool any) { return given ? *given == value : any || value == 0; };
    fuzz::check((!on.year || *on.year == fields.tm_year + 1900) && (!on.month || *on.month == fields.tm_mon + 1) &&
                    (!on.day || *on.day == fields.tm_mday) && (!on.weekday || *on.weekday == fields.tm_wday + 1) &&
                    matches(on.hour, fields.tm_hour, finest > 3) && matches(on.minute, fields.tm_min, finest > 4) &&
                    matches(on.second, fields.tm_sec, false) &&
                    next - std::chrono::floor<std::chrono::seconds>(next) == milliseconds(0),
                "the firing has the local time of the fields given: " + text_of(next));
    // Without a date among the fields, the next one comes within the period of the
    // coarsest field not given (where local time moves on evenly).
    if (zone.fixed && !on.year && !on.month && !on.day && !on.weekday) {
        const auto period = on.hour ? std::chrono::hours(24) : on.minute ? std::chrono::hours(1) : std::chrono::minutes(1);
        fuzz::check(next - after <= period, "a firing within each period: " + text_of(after) + " to " + text_of(next));
    }
}

void read_schedule_and_times(const Json& json, WallTime anchor, WallTime after, const Zone& zone) {
    auto schedule = platform::detail::read_schedule(json, "schedule");
    check_error_names(schedule, "schedule");
    if (!schedule) return;
    const std::optional<WallTime> next = platform::detail::next_fire_time(*schedule, anchor, after);
    fuzz::check(next == platform::detail::next_fire_time(*schedule, anchor, after), "the same time each time");

    if (const auto* every = std::get_if<ScheduleEvery>(&*schedule)) {
        const auto expected = first_every_time_after(*every, anchor, after);
        fuzz::check(next == expected, "the first period past the time asked about: " +
                                          (next ? text_of(*next) : "none") + " instead of " +
                                          (expected ? text_of(*expected) : "none"));
    }
    if (!next) return;
    fuzz::check(*next > after, "the next firing comes after the time asked about");
    fuzz::check(*next <= last_time(), "a firing in the years to 9999");
    if (const auto* at = std::get_if<ScheduleAt>(&*schedule)) fuzz::check(*next == at->at, "an \"at\" fires at its date");
    if (std::holds_alternative<ScheduleEvery>(*schedule)) fuzz::check(*next > anchor, "never before its anchor");
    if (const auto* on = std::get_if<ScheduleOnFields>(&*schedule)) check_on_fields(*on, after, *next, zone);
    // No firing is skipped: asked from any time before it, the answer stays.
    for (WallTime between : {*next - milliseconds(1), after + (*next - after) / 2}) {
        if (between < after) continue;
        auto again = platform::detail::next_fire_time(*schedule, anchor, between);
        fuzz::check(again == next, "the same next firing from a time before it: " + text_of(between) + " gives " +
                                       (again ? text_of(*again) : "none") + ", not " + text_of(*next));
    }
}

std::optional<Json> json_of(std::string_view text) { return platform::parse_json(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Fields fields(data, size);
    const Zone& zone = use_zone(fields.choice(4));
    const unsigned what = fields.choice(0) % 6;
    if (what == 5) {
        read_date(fields[1]);
        return 0;
    }
    const std::optional<Json> json = json_of(fields[1]);
    if (!json) return 0;
    switch (what) {
        case 0:
            read_options(*json);
            break;
        case 1: {
            const WallTime anchor = platform::detail::parse_date_time(fields[2]).value_or(default_time());
            const WallTime after = platform::detail::parse_date_time(fields[3]).value_or(anchor);
            read_schedule_and_times(*json, anchor, after, zone);
            break;
        }
        case 2:
            read_channel(*json);
            break;
        case 3:
            read_action_types(*json);
            break;
        default:
            read_ids(*json);
            break;
    }
    return 0;
}
