// Reading the notification service's page arguments, and the times of schedules.
#include "platform_core/notification_options.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <set>

namespace platform::detail {
namespace {

using std::chrono::days;
using std::chrono::milliseconds;

// The last year of any date or firing; max_time() is the last millisecond of its last day, in UTC.
constexpr int kLastYear = 9999;

// The name of an argument or member in an error: "options.title"; an empty
// `where` is the arguments themselves.
std::string member_name(std::string_view where, std::string_view member = {}) {
    // Example: where "options" and member "title" give "options.title" in quotes; an empty where
    // with member "id" gives "id" in quotes; both empty give the unquoted "the arguments".
    if (where.empty() && member.empty()) return "the arguments";
    std::string name(where);
    if (!member.empty()) name += (name.empty() ? "" : ".") + std::string(member);
    return "\"" + name + "\"";
}

// Builds errors such as: "options.id" must be a whole number from 1 to 10.
Error must_be(std::string_view where, std::string_view member, std::string_view what) {
    return make_error(member_name(where, member) + " must be " + std::string(what));
}

// Accepts JSON integers that fit int64, signed or unsigned; a float such as 2.0, a string or a
// boolean gives none.
std::optional<std::int64_t> integer(const Json& value) {
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// A member that may be absent (or null); otherwise of the one type asked for.
Result<std::optional<std::string>> optional_string(const Json& object, std::string_view where, std::string_view member) {
    // json_member gives null for a missing member or a non-object, so both count as absent.
    const Json& value = json_member(object, member);
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return must_be(where, member, "a string");
    return std::optional<std::string>(value.get<std::string>());
}

Result<std::optional<bool>> optional_bool(const Json& object, std::string_view where, std::string_view member) {
    const Json& value = json_member(object, member);
    if (value.is_null()) return std::optional<bool>();
    if (!value.is_boolean()) return must_be(where, member, "true or false");
    return std::optional<bool>(value.get<bool>());
}

Result<std::optional<std::int64_t>> optional_integer(const Json& object, std::string_view where, std::string_view member,
                                                     std::int64_t low, std::int64_t high) {
    // Bounds are inclusive and appear in the error text; a non-integer and an out-of-range value
    // get the same message.
    const Json& value = json_member(object, member);
    if (value.is_null()) return std::optional<std::int64_t>();
    auto number = integer(value);
    if (!number || *number < low || *number > high)
        return must_be(where, member, "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    return std::optional<std::int64_t>(*number);
}

Result<std::string> required_name(const Json& object, std::string_view where, std::string_view member) {
    const Json& value = json_member(object, member);
    // Missing, non-string and empty values are all refused alike.
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        return must_be(where, member, "a text that is not empty");
    return value.get<std::string>();
}

// --- Dates ---------------------------------------------------------------------------

bool read_digits(std::string_view& text, std::size_t count, int& out) {
    // Reads exactly `count` digits; on failure neither `text` nor `out` changes, so a caller can
    // try another form.
    if (text.size() < count) return false;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    text.remove_prefix(count);
    return true;
}

bool read_char(std::string_view& text, char c) {
    // Consumes the character only when it matches.
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

WallTime max_time() {
    return WallTime(std::chrono::sys_days(std::chrono::year(kLastYear) / std::chrono::December / 31)) + days(1) -
           milliseconds(1);
}

// Local civil time to wall time; none when the time does not exist there (a gap
// of daylight saving time) and `exact`, or when it cannot be represented.
std::optional<WallTime> from_local(int year, int month, int day, int hour, int minute, int second, bool exact) {
    // mktime with tm_isdst -1 lets the C library decide whether daylight saving time applies, and
    // it normalizes out-of-range fields: 31 April comes back as 1 May, and a time in a
    // spring-forward gap with another hour.
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    std::time_t seconds = std::mktime(&fields);
    // A result of -1 is taken as failure.
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    // With `exact`, any field changed by normalization means the local time does not exist, so it
    // is refused; without it the normalized time is kept.
    if (exact && (fields.tm_year != year - 1900 || fields.tm_mon != month - 1 || fields.tm_mday != day ||
                  fields.tm_hour != hour || fields.tm_min != minute || fields.tm_sec != second))
        return std::nullopt;
    return WallTime(std::chrono::seconds(seconds));
}

std::optional<std::tm> to_local(WallTime time) {
    // Floored to whole seconds first, so the fields never round up into the next second.
    std::time_t seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    std::tm fields{};
    if (!localtime_r(&seconds, &fields)) return std::nullopt;
    return fields;
}

Result<WallTime> read_date(const Json& value, std::string_view where, std::string_view member) {
    const char* what = "a date (a date-time text or milliseconds since 1970) from 1970 to 9999";
    std::optional<WallTime> time;
    if (value.is_string()) {
        time = parse_date_time(value.get_ref<const std::string&>());
    } else if (value.is_number()) {
        // A number is milliseconds since 1970 with its fraction dropped, so 1.7 reads as 1 ms;
        // negatives, NaN, infinities and times past max_time() are refused, as are booleans, which
        // are not JSON numbers.
        double ms = value.get<double>();
        if (std::isfinite(ms) && ms >= 0 && ms <= static_cast<double>(max_time().time_since_epoch().count()))
            time = WallTime(milliseconds(static_cast<std::int64_t>(std::floor(ms))));
    }
    if (!time) return must_be(where, member, what);
    return *time;
}

// --- Schedules -------------------------------------------------------------------------

std::optional<ScheduleEvery::Unit> unit_named(std::string_view name) {
    using Unit = ScheduleEvery::Unit;
    // Names are matched exactly, case included.
    static const std::pair<std::string_view, Unit> units[] = {
        {"year", Unit::Year}, {"month", Unit::Month},   {"twoWeeks", Unit::TwoWeeks}, {"week", Unit::Week},
        {"day", Unit::Day},   {"hour", Unit::Hour},     {"minute", Unit::Minute},     {"second", Unit::Second},
    };
    for (const auto& [text, unit] : units)
        if (text == name) return unit;
    return std::nullopt;
}

// The k-th firing of an "every" schedule (k from 1), or none past the last year.
std::optional<WallTime> every_firing(const ScheduleEvery& every, WallTime anchor, std::int64_t k) {
    using Unit = ScheduleEvery::Unit;
    // An upper bound on seconds up to the last year; comparing k against it divided by the unit
    // and count before multiplying keeps k * count * unit_seconds from overflowing.
    const std::int64_t limit = static_cast<std::int64_t>(kLastYear) * 366 * 24 * 3600;  // seconds, generously
    auto within = [](std::optional<WallTime> t) -> std::optional<WallTime> {
        if (!t || *t > max_time()) return std::nullopt;
        return t;
    };
    std::int64_t unit_seconds = every.unit == Unit::Hour ? 3600 : every.unit == Unit::Minute ? 60 : 1;
    // Hours, minutes and seconds are fixed lengths added to the anchor: every 90 minutes, the
    // third firing is anchor + 3 × 90 × 60 s = anchor + 16200 s.
    if (every.unit == Unit::Hour || every.unit == Unit::Minute || every.unit == Unit::Second) {
        if (k > limit / unit_seconds / every.count) return std::nullopt;
        return within(anchor + std::chrono::seconds(k * every.count * unit_seconds));
    }
    // Days and longer are counted in local calendar dates, keeping the anchor's local time of day
    // and its milliseconds, so firings stay at the same wall time across daylight saving changes.
    auto local = to_local(anchor);
    if (!local) return std::nullopt;
    milliseconds below_second = anchor - std::chrono::floor<std::chrono::seconds>(anchor);
    int year = local->tm_year + 1900;
    int month = local->tm_mon + 1;
    int day = local->tm_mday;
    if (every.unit == Unit::Year || every.unit == Unit::Month) {
        std::int64_t months_per = every.unit == Unit::Year ? 12 : 1;
        if (k > static_cast<std::int64_t>(kLastYear) * 12 / months_per / every.count) return std::nullopt;
        // Months are counted as one number, year × 12 + month index, so carries into the next year
        // come free; each firing is reckoned from the anchor, not from the previous firing.
        std::int64_t total = static_cast<std::int64_t>(year) * 12 + (month - 1) + k * every.count * months_per;
        if (total / 12 > kLastYear) return std::nullopt;
        year = static_cast<int>(total / 12);
        month = static_cast<int>(total % 12) + 1;
        std::chrono::year_month_day_last last{std::chrono::year(year), std::chrono::month_day_last(std::chrono::month(
                                                                            static_cast<unsigned>(month)))};
        // A day the month lacks is clipped to its last: monthly from 31 January gives 28 or 29
        // February, then 31 March again.
        day = std::min(day, static_cast<int>(static_cast<unsigned>(last.day())));
    } else {
        std::int64_t days_per = every.unit == Unit::TwoWeeks ? 14 : every.unit == Unit::Week ? 7 : 1;
        if (k > static_cast<std::int64_t>(kLastYear) * 366 / days_per / every.count) return std::nullopt;
        // Weeks and days are added to the local date with sys_days arithmetic, which carries
        // across month and year ends.
        auto date = std::chrono::sys_days(std::chrono::year(year) / month / day) + days(k * every.count * days_per);
        std::chrono::year_month_day ymd{date};
        if (static_cast<int>(ymd.year()) > kLastYear) return std::nullopt;
        year = static_cast<int>(ymd.year());
        month = static_cast<int>(static_cast<unsigned>(ymd.month()));
        day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    }
    // Not exact: a time of day inside a daylight saving gap is taken as mktime normalizes it
    // rather than skipped.
    auto time = from_local(year, month, day, local->tm_hour, local->tm_min, local->tm_sec, /*exact=*/false);
    if (!time) return std::nullopt;
    return within(*time + below_second);
}

// Starts from a guess k at or below the first firing after `after` and steps forward until a
// firing passes it; a firing past the last year, or 100000 steps, ends the search with none.
std::optional<WallTime> next_every(const ScheduleEvery& every, WallTime anchor, WallTime after) {
    using Unit = ScheduleEvery::Unit;
    // k stays 1 when `after` is not past the anchor, so the anchor itself never counts as a
    // firing.
    std::int64_t k = 1;
    if (after > anchor && (every.unit == Unit::Year || every.unit == Unit::Month)) {
        // Months and years differ in length: count the calendar months between
        // the two, and start from a firing in an earlier month than `after`.
        auto from = to_local(anchor);
        auto to = to_local(after);
        if (from && to) {
            // Example: anchor 15 January, after 20 June, every 2 months: months = 5, per = 2, k =
            // max(1, 5 / 2 − 1) = 1; 15 March and 15 May are not past 20 June, and k = 3 gives 15
            // July.
            std::int64_t months =
                (static_cast<std::int64_t>(to->tm_year) - from->tm_year) * 12 + to->tm_mon - from->tm_mon;
            std::int64_t per = (every.unit == Unit::Year ? 12 : 1) * every.count;
            k = std::max<std::int64_t>(1, months / per - 1);
        }
    } else if (after > anchor) {
        // Close to the answer from below, then forward one by one.
        std::int64_t elapsed = std::chrono::floor<std::chrono::seconds>(after - anchor).count();
        // Days and weeks are taken as 86400 s each, and 2 is taken off the estimate to stay below
        // the answer when daylight saving shortens days. Example: daily, 10.5 days elapsed: k
        // starts at 10 − 2 = 8, and k = 11 is the first firing past `after`.
        std::int64_t approx_seconds = every.unit == Unit::TwoWeeks ? 14 * 86400
                                      : every.unit == Unit::Week   ? 7 * 86400
                                      : every.unit == Unit::Day    ? 86400
                                      : every.unit == Unit::Hour   ? 3600
                                      : every.unit == Unit::Minute ? 60
                                                                   : 1;
        // A product past int64 caps the step instead of overflowing, which makes k start at 1.
        std::int64_t step = approx_seconds > std::numeric_limits<std::int64_t>::max() / every.count
                                ? std::numeric_limits<std::int64_t>::max()
                                : approx_seconds * every.count;
        k = std::max<std::int64_t>(1, elapsed / step - 2);
    }
    for (int guard = 0; guard < 100000; ++guard, ++k) {
        auto time = every_firing(every, anchor, k);
        if (!time) return std::nullopt;
        if (*time > after) return time;
    }
    return std::nullopt;
}

// Walks local days from the day of `after`, skipping those the year, month, day and weekday fields
// rule out, and tries the times each remaining day allows in ascending order; the first one after
// `after` wins.
std::optional<WallTime> next_on_fields(const ScheduleOnFields& f, WallTime after) {
    // How fine the finest given field is: 0 year, 1 month, 2 day or weekday,
    // 3 hour, 4 minute, 5 second.
    int finest = f.second ? 5 : f.minute ? 4 : f.hour ? 3 : (f.day || f.weekday) ? 2 : f.month ? 1 : 0;
    // A given field takes its one value; a field coarser than the finest given one takes all its
    // values, a finer one only 0. Example: minute 30 alone gives hours 0 to 23, minute 30, second
    // 0, firing at half past each hour; hour 9 alone fires daily at 09:00:00.
    auto range = [](std::optional<int> given, bool any, int last) {
        std::vector<int> values;
        if (given) values.push_back(*given);
        else if (any)
            for (int v = 0; v <= last; ++v) values.push_back(v);
        else values.push_back(0);
        return values;
    };
    const std::vector<int> hours = range(f.hour, finest > 3, 23);
    const std::vector<int> minutes = range(f.minute, finest > 4, 59);
    const std::vector<int> seconds = range(f.second, false, 59);

    auto local = to_local(after);
    if (!local) return std::nullopt;
    auto day = std::chrono::sys_days(std::chrono::year(local->tm_year + 1900) / (local->tm_mon + 1) / local->tm_mday);
    // A given year later than the current one starts the search at its 1 January.
    if (f.year && *f.year > local->tm_year + 1900) day = std::chrono::sys_days(std::chrono::year(*f.year) / 1 / 1);
    // A leap day on a given weekday comes back within 28 years.
    for (int i = 0; i < 366 * 29; ++i, day += days(1)) {
        std::chrono::year_month_day ymd{day};
        int year = static_cast<int>(ymd.year());
        // Past the given year or the last year nothing can match any more.
        if (year > kLastYear || (f.year && year > *f.year)) return std::nullopt;
        int month = static_cast<int>(static_cast<unsigned>(ymd.month()));
        int mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
        // c_encoding counts Sunday as 0, so weekday runs from 1 for Sunday to 7 for Saturday, the
        // accepted range 1 to 7.
        int weekday = static_cast<int>(std::chrono::weekday(day).c_encoding()) + 1;
        if ((f.year && year != *f.year) || (f.month && month != *f.month) || (f.day && mday != *f.day) ||
            (f.weekday && weekday != *f.weekday))
            continue;
        for (int hour : hours)
            for (int minute : minutes)
                for (int second : seconds) {
                    // Exact: a time inside a daylight saving gap does not exist that day and is
                    // skipped rather than moved.
                    auto time = from_local(year, month, mday, hour, minute, second, /*exact=*/true);
                    if (time && *time > after) return time;
                }
    }
    // None after 29 years of days without a match, e.g. fields naming day 30 of month 2.
    return std::nullopt;
}

}  // namespace

// Reads YYYY-MM-DD, optionally followed by THH:MM, an optional :SS with an optional fraction, and
// an optional Z or ±HH:MM offset; nothing may follow.
std::optional<WallTime> parse_date_time(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_digits(text, 4, year) || !read_char(text, '-') || !read_digits(text, 2, month) ||
        !read_char(text, '-') || !read_digits(text, 2, day))
        return std::nullopt;
    if (year < 1970 || year > kLastYear || month < 1 || month > 12) return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                     std::chrono::day(static_cast<unsigned>(day))};
    // The day is checked against its month and year by year_month_day::ok, so 2023-02-29 is
    // refused.
    if (!date.ok()) return std::nullopt;
    if (text.empty()) return WallTime(std::chrono::sys_days(date));  // a date alone is UTC
    if (!read_char(text, 'T') || !read_digits(text, 2, hour) || !read_char(text, ':') || !read_digits(text, 2, minute))
        return std::nullopt;
    int millis = 0;
    // A fraction belongs to the seconds: "12:20.5" is no time of day.
    if (read_char(text, ':')) {
        if (!read_digits(text, 2, second)) return std::nullopt;
        if (read_char(text, '.')) {
            std::size_t digits = 0;
            while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
            if (digits == 0) return std::nullopt;
            // Only the first three fraction digits count, truncated: .5 is 500 ms and .1239 is 123
            // ms; all the digits are consumed.
            for (std::size_t i = 0; i < 3; ++i) millis = millis * 10 + (i < digits ? text[i] - '0' : 0);
            text.remove_prefix(digits);
        }
    }
    // Leap seconds and hour 24 are refused.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    std::optional<WallTime> time;
    if (text.empty()) {
        // Without a zone the time is local; one inside a daylight saving gap is normalized, not
        // refused.
        time = from_local(year, month, day, hour, minute, second, /*exact=*/false);
    } else {
        int offset = 0;
        if (read_char(text, 'Z')) {
            offset = 0;
        } else {
            int sign = read_char(text, '+') ? 1 : read_char(text, '-') ? -1 : 0;
            int offset_hours = 0, offset_minutes = 0;
            if (sign == 0 || !read_digits(text, 2, offset_hours) || !read_char(text, ':') ||
                !read_digits(text, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59)
                return std::nullopt;
            offset = sign * (offset_hours * 60 + offset_minutes);
        }
        if (!text.empty()) return std::nullopt;
        // The offset in minutes is subtracted to reach UTC: 10:00+02:00 becomes 08:00Z; carries
        // past midnight follow from chrono arithmetic.
        time = WallTime(std::chrono::sys_days(date)) + std::chrono::hours(hour) + std::chrono::minutes(minute - offset) +
               std::chrono::seconds(second);
    }
    if (!time) return std::nullopt;
    *time += milliseconds(millis);
    // The result must lie from 1970 to max_time() in UTC, so 1970-01-01T00:30+01:00, which is
    // 23:30 the day before in UTC, is refused.
    if (*time < WallTime() || *time > max_time()) return std::nullopt;
    return time;
}

Result<NotificationSchedule> read_schedule(const Json& schedule, std::string_view where) {
    if (!schedule.is_object()) return must_be(where, {}, "an object");
    const Json& at = json_member(schedule, "at");
    const Json& interval = json_member(schedule, "interval");
    const Json& every = json_member(schedule, "every");
    // A member set to null counts as absent.
    int kinds = int(!at.is_null()) + int(!interval.is_null()) + int(!every.is_null());
    if (kinds != 1)
        return make_error(member_name(where) + " must hold exactly one of \"at\", \"interval\" and \"every\"");

    // inner names the chosen kind in errors, e.g. "options.schedule.every".
    std::string inner = std::string(where) + (at.is_null() ? interval.is_null() ? ".every" : ".interval" : ".at");
    const Json& kind = at.is_null() ? interval.is_null() ? every : interval : at;
    if (!kind.is_object()) return must_be(inner, {}, "an object");
    // The program shows every notification while it runs, idle or not.
    if (auto idle = optional_bool(kind, inner, "allowWhileIdle"); !idle) return idle.error();

    if (!at.is_null()) {
        // An "at" date must be given; a past date is accepted here and is shown at once when
        // submitted.
        auto date = read_date(json_member(at, "date"), inner, "date");
        if (!date) return date.error();
        auto repeating = optional_bool(at, inner, "repeating");
        if (!repeating) return repeating.error();
        // repeating that is false or absent is allowed; only true is refused.
        if (repeating->value_or(false))
            return make_error(member_name(inner, "repeating") +
                              ": a repeating \"at\" schedule names no period on this desktop; use \"every\" or "
                              "\"interval\"");
        return NotificationSchedule(ScheduleAt{*date});
    }
    if (!interval.is_null()) {
        std::string fields_where = inner + ".interval";
        // The calendar fields sit one level down, under interval.interval.
        const Json& fields = json_member(interval, "interval");
        if (!fields.is_object()) return must_be(fields_where, {}, "an object of calendar fields");
        ScheduleOnFields on;
        struct Field {
            const char* name;
            std::optional<int> ScheduleOnFields::*member;
            int low, high;
        };
        // Ranges per field; a combination that never occurs, such as day 31 of month 2, passes
        // here and is refused when checked, as no firing is found.
        static const Field kFields[] = {
            {"year", &ScheduleOnFields::year, 1970, kLastYear}, {"month", &ScheduleOnFields::month, 1, 12},
            {"day", &ScheduleOnFields::day, 1, 31},             {"weekday", &ScheduleOnFields::weekday, 1, 7},
            {"hour", &ScheduleOnFields::hour, 0, 23},           {"minute", &ScheduleOnFields::minute, 0, 59},
            {"second", &ScheduleOnFields::second, 0, 59},
        };
        bool any = false;
        for (const Field& field : kFields) {
            auto value = optional_integer(fields, fields_where, field.name, field.low, field.high);
            if (!value) return value.error();
            if (*value) {
                on.*field.member = static_cast<int>(**value);
                any = true;
            }
        }
        if (!any)
            return make_error(member_name(fields_where) +
                              " must give at least one of year, month, day, weekday, hour, minute and second");
        return NotificationSchedule(on);
    }
    // For "every", the member named interval holds the unit's name, and count is how many units
    // lie between firings, 1 when absent.
    const Json& unit = json_member(every, "interval");
    auto named = unit.is_string() ? unit_named(unit.get_ref<const std::string&>()) : std::nullopt;
    if (!named)
        return must_be(inner, "interval",
                       "one of \"year\", \"month\", \"twoWeeks\", \"week\", \"day\", \"hour\", \"minute\" and "
                       "\"second\"");
    auto count = optional_integer(every, inner, "count", 1, std::numeric_limits<std::int32_t>::max());
    if (!count) return count.error();
    return NotificationSchedule(ScheduleEvery{*named, count->value_or(1)});
}

Result<NotificationRequest> read_notification_options(const Json& options, std::string_view where) {
    if (!options.is_object()) return must_be(where, {}, "an object");
    NotificationRequest request;
    // id must fit NotificationId; an absent id leaves the choice to the notification state.
    auto id = optional_integer(options, where, "id", std::numeric_limits<NotificationId>::min(),
                               std::numeric_limits<NotificationId>::max());
    if (!id) return id.error();
    if (*id) request.id = static_cast<NotificationId>(**id);
    struct Text {
        const char* name;
        std::optional<std::string> NotificationRequest::*member;
    };
    static const Text kTexts[] = {
        {"title", &NotificationRequest::title},          {"body", &NotificationRequest::body},
        {"sound", &NotificationRequest::sound},          {"channelId", &NotificationRequest::channel_id},
        {"actionTypeId", &NotificationRequest::action_type_id},
    };
    // Each text member is an optional string, stored through its member pointer.
    for (const Text& text : kTexts) {
        auto value = optional_string(options, where, text.name);
        if (!value) return value.error();
        request.*text.member = std::move(*value);
    }
    const Json& schedule = json_member(options, "schedule");
    if (!schedule.is_null()) {
        auto read = read_schedule(schedule, std::string(where) + ".schedule");
        if (!read) return read.error();
        request.schedule = std::move(*read);
    }
    // The options are kept whole as sent, and become the listed JSON of the active and pending
    // lists.
    request.sent = options;
    return request;
}

Result<NotificationChannel> read_channel(const Json& channel, std::string_view where) {
    if (!channel.is_object()) return must_be(where, {}, "an object");
    NotificationChannel read;
    auto id = required_name(channel, where, "id");
    if (!id) return id.error();
    read.id = std::move(*id);
    const Json& name = json_member(channel, "name");
    // name must be a string but, unlike id, may be empty.
    if (!name.is_string()) return must_be(where, "name", "a string");
    read.name = name.get<std::string>();
    // These members are only checked for type; their values live on in `sent` alone.
    for (const char* member : {"description", "lightColor"})
        if (auto text = optional_string(channel, where, member); !text) return text.error();
    for (const char* member : {"lights", "vibration"})
        if (auto flag = optional_bool(channel, where, member); !flag) return flag.error();
    auto sound = optional_string(channel, where, "sound");
    if (!sound) return sound.error();
    read.sound = std::move(*sound);
    auto importance = optional_integer(channel, where, "importance", 0, 4);
    if (!importance) return importance.error();
    // importance defaults to 3, which gives Normal urgency.
    read.importance = static_cast<int>(importance->value_or(3));
    if (auto visibility = optional_integer(channel, where, "visibility", -1, 1); !visibility)
        return visibility.error();
    // The whole channel as sent is what the channel list reports.
    read.sent = channel;
    return read;
}

Result<std::vector<NotificationActionType>> read_action_types(const Json& types, std::string_view where) {
    if (!types.is_array()) return must_be(where, {}, "a list of action types");
    std::vector<NotificationActionType> read;
    for (std::size_t i = 0; i < types.size(); ++i) {
        // Errors name the place, e.g. "types[0].actions[2].id" in quotes.
        std::string type_where = std::string(where) + "[" + std::to_string(i) + "]";
        const Json& type = types[i];
        if (!type.is_object()) return must_be(type_where, {}, "an object");
        NotificationActionType action_type;
        auto id = required_name(type, type_where, "id");
        if (!id) return id.error();
        action_type.id = std::move(*id);
        const Json& actions = json_member(type, "actions");
        if (!actions.is_array()) return must_be(type_where, "actions", "a list of actions");
        std::set<std::string> seen;
        for (std::size_t j = 0; j < actions.size(); ++j) {
            std::string action_where = type_where + ".actions[" + std::to_string(j) + "]";
            const Json& action = actions[j];
            if (!action.is_object()) return must_be(action_where, {}, "an object");
            auto action_id = required_name(action, action_where, "id");
            if (!action_id) return action_id.error();
            const Json& title = json_member(action, "title");
            if (!title.is_string()) return must_be(action_where, "title", "a string");
            // Action ids must be unique within a type; other types may reuse them.
            if (!seen.insert(*action_id).second)
                return make_error(member_name(action_where, "id") + " repeats an action id of its type");
            action_type.actions.push_back({std::move(*action_id), title.get<std::string>()});
        }
        read.push_back(std::move(action_type));
    }
    return read;
}

Result<std::optional<std::vector<NotificationId>>> read_notification_ids(const Json& list, std::string_view where) {
    // null means no list, which removing and cancelling take as every notification.
    if (list.is_null()) return std::optional<std::vector<NotificationId>>();
    if (!list.is_array()) return must_be(where, {}, "a list of notification ids");
    std::vector<NotificationId> ids;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Each entry is an id or an object carrying one, so entries of the active or pending lists
        // can be passed back: [3, {"id": 4}] reads as 3 and 4.
        const Json& entry = list[i].is_object() ? json_member(list[i], "id") : list[i];
        auto id = integer(entry);
        if (!id || *id < std::numeric_limits<NotificationId>::min() || *id > std::numeric_limits<NotificationId>::max())
            return must_be(std::string(where) + "[" + std::to_string(i) + "]", {},
                           "a notification id (a 32-bit whole number, or an object with one as \"id\")");
        ids.push_back(static_cast<NotificationId>(*id));
    }
    return std::optional<std::vector<NotificationId>>(std::move(ids));
}

std::optional<WallTime> next_fire_time(const NotificationSchedule& schedule, WallTime anchor, WallTime after) {
    // An "at" time fires only when strictly after `after`; the anchor matters only for "every"
    // schedules.
    if (const auto* at = std::get_if<ScheduleAt>(&schedule)) {
        if (at->at > after) return at->at;
        return std::nullopt;
    }
    if (const auto* on = std::get_if<ScheduleOnFields>(&schedule)) return next_on_fields(*on, after);
    return next_every(std::get<ScheduleEvery>(schedule), anchor, after);
}

bool is_repeating(const NotificationSchedule& schedule) {
    if (std::holds_alternative<ScheduleAt>(schedule)) return false;
    // Fields that name the year fire within that year only, but may fire more than once there.
    return true;
}

NotificationUrgency urgency_for_importance(int importance) {
    // Importance 0 to 2 gives Low, 3 Normal and 4 Critical.
    if (importance <= 2) return NotificationUrgency::Low;
    if (importance == 3) return NotificationUrgency::Normal;
    return NotificationUrgency::Critical;
}

}  // namespace platform::detail
