// The notification service's and the application's page commands, called one
// after the other with arguments from the input, through the permission gate of
// the program's real tables, on the in-memory runtime (window "main" on the
// development origin, a fresh application for each input). After each call:
// - an error's text names the command;
// - the answer carries the whole value, as JSON that reads back as that value;
// - what the service lists (get_active, get_pending, list_channels) reads back as
//   well-formed JSON: a list of objects, each id a number (a text for channels)
//   that names one entry of its list;
// - what a call did shows in those lists: a notification shown or held is
//   listed, a cancelled one is no longer held, a removed one no longer shown, a
//   created channel is listed, a deleted one not;
// - the lists keep their order: a notification shown or held comes last in its
//   list (one with the same id leaves its place), a created channel comes last
//   (one that replaces another keeps its place), and what is removed leaves the
//   others in their order; no other command changes them.
// Input: steps of two fields each, cut at 0x1F: the command (first byte, modulo
// the number of commands) and how many minutes pass before the call (second byte,
// 0 without); the arguments as a JSON object (a step with other arguments is
// left out).
#include <algorithm>
#include <set>
#include <string>

#include "fuzz_application.hpp"
#include "fuzz_support.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"
#include "platform_core/page_requests.hpp"

namespace {

using platform::Json;

constexpr std::string_view kCommands[] = {
    "plugin:notification|is_permission_granted",
    "plugin:notification|request_permission",
    "plugin:notification|permission_state",
    "plugin:notification|check_permissions",
    "plugin:notification|notify",
    "plugin:notification|show",
    "plugin:notification|batch",
    "plugin:notification|get_active",
    "plugin:notification|remove_active",
    "plugin:notification|get_pending",
    "plugin:notification|cancel",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|list_channels",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:app|name",
    "plugin:app|version",
    "plugin:app|identifier",
    "plugin:app|host_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|bundle_type",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
};

constexpr std::size_t kMostSteps = 16;

fuzz::InMemoryApplication application("http://localhost:3000/app", 1, [](platform::AppBuilder& builder) {
    builder.add_plugin(platform::notification_plugin());
});

platform::Result<Json> call(std::string_view command, const Json& args) {
    return fuzz::InMemoryApplication::runtime().page("main").invoke(command, args);
}

// One of the service's lists, read as the page reads it; its ids, in order.
template <class Id>
std::vector<Id> listed_ids(std::string_view command) {
    platform::Result<Json> list = call(command, Json::object());
    fuzz::check(list.ok(), std::string(command) + " answers");
    const std::optional<Json> read = platform::parse_json(platform::to_json_text(*list));
    fuzz::check(read && *read == *list && read->is_array(), std::string(command) + " lists as well-formed JSON");
    std::vector<Id> ids;
    for (const Json& entry : *read) {
        const Json& id = platform::json_member(entry, "id");
        if constexpr (std::is_same_v<Id, std::string>) {
            fuzz::check(id.is_string() && !id.get_ref<const std::string&>().empty(),
                        std::string(command) + " lists entries with a text id");
            ids.push_back(id.get<std::string>());
        } else {
            fuzz::check(id.is_number_integer(), std::string(command) + " lists entries with a number id");
            ids.push_back(id.get<Id>());
        }
    }
    fuzz::check(std::set<Id>(ids.begin(), ids.end()).size() == ids.size(),
                std::string(command) + " lists each id once");
    return ids;
}

template <class Id>
bool contains(const std::vector<Id>& list, const Id& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// The ids that a notification's options give (none when they give none or one
// that is no whole number).
std::optional<std::int64_t> given_id(const Json& options) {
    const Json& id = platform::json_member(options, "id");
    if (!id.is_number_integer()) return std::nullopt;
    return id.get<std::int64_t>();
}

// The ids that a list of ids or of notifications names (none: all).
std::optional<std::vector<std::int64_t>> named_ids(const Json& list) {
    if (list.is_null()) return std::nullopt;
    std::vector<std::int64_t> ids;
    for (const Json& entry : list) {
        const Json& id = entry.is_object() ? platform::json_member(entry, "id") : entry;
        if (id.is_number_integer()) ids.push_back(id.get<std::int64_t>());
    }
    return ids;
}

// The service's three lists, as the page reads them.
struct Lists {
    std::vector<std::int64_t> active;
    std::vector<std::int64_t> pending;
    std::vector<std::string> channels;
};

Lists read_lists() {
    return {listed_ids<std::int64_t>("plugin:notification|get_active"),
            listed_ids<std::int64_t>("plugin:notification|get_pending"),
            listed_ids<std::string>("plugin:notification|list_channels")};
}

// The lists as a model of the service expects them after the call, from the
// lists before it; an id that the service picks itself is none (any id).
struct Expected {
    std::vector<std::optional<std::int64_t>> active;
    std::vector<std::optional<std::int64_t>> pending;
    std::vector<std::string> channels;
};

template <class Id>
std::vector<std::optional<Id>> as_expected(const std::vector<Id>& ids) {
    return std::vector<std::optional<Id>>(ids.begin(), ids.end());
}

void remove_id(std::vector<std::optional<std::int64_t>>& list, std::int64_t id) {
    std::erase(list, std::optional<std::int64_t>(id));
}

// One notification that the call showed or held, taken into the model.
void submitted(Expected& expected, const Json& options) {
    const std::optional<std::int64_t> id = given_id(options);
    auto& list = platform::json_member(options, "schedule").is_null() ? expected.active : expected.pending;
    if (id) remove_id(list, *id);
    list.push_back(id);
}

bool matches(const std::vector<std::int64_t>& listed, const std::vector<std::optional<std::int64_t>>& expected) {
    if (listed.size() != expected.size()) return false;
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (expected[i] && *expected[i] != listed[i]) return false;
    return true;
}

void check_order(std::string_view command, const Json& args, const Lists& before, const Lists& after) {
    Expected expected{as_expected(before.active), as_expected(before.pending), before.channels};
    const std::string_view name = command.substr(command.find('|') + 1);
    const bool notification = command.starts_with("plugin:notification|");
    if (notification && (name == "notify" || name == "show")) {
        submitted(expected, platform::json_member(args, "options"));
    } else if (notification && name == "batch") {
        for (const Json& options : platform::json_member(args, "notifications")) submitted(expected, options);
    } else if (notification && (name == "cancel" || name == "remove_active")) {
        auto& list = name == "cancel" ? expected.pending : expected.active;
        const auto ids = named_ids(platform::json_member(args, "notifications"));
        if (!ids) list.clear();
        else
            for (std::int64_t id : *ids) remove_id(list, id);
    } else if (notification && name == "create_channel") {
        const std::string id = platform::json_member(args, "id").get<std::string>();
        if (!contains(expected.channels, id)) expected.channels.push_back(id);
    } else if (notification && name == "delete_channel") {
        std::erase(expected.channels, platform::json_member(args, "id").get<std::string>());
    }
    fuzz::check(matches(after.active, expected.active), std::string(command) + " keeps the order of get_active");
    fuzz::check(matches(after.pending, expected.pending), std::string(command) + " keeps the order of get_pending");
    fuzz::check(after.channels == expected.channels, std::string(command) + " keeps the order of list_channels");
}

void check_effect(std::string_view command, const Json& args, const Lists& before) {
    const Lists after = read_lists();
    const auto& active = after.active;
    const auto& pending = after.pending;
    const auto& channels = after.channels;
    auto shown_or_held = [&](const Json& options) {
        if (auto id = given_id(options))
            fuzz::check(contains(active, *id) || contains(pending, *id),
                        "a notification shown or held is listed: " + std::to_string(*id));
    };
    const std::string_view name = command.substr(command.find('|') + 1);
    if (name == "notify" || name == "show") {
        shown_or_held(platform::json_member(args, "options"));
    } else if (name == "batch") {
        for (const Json& options : platform::json_member(args, "notifications")) shown_or_held(options);
    } else if (name == "cancel" || name == "remove_active") {
        const auto& list = name == "cancel" ? pending : active;
        const auto ids = named_ids(platform::json_member(args, "notifications"));
        if (!ids) fuzz::check(list.empty(), "all of them are gone");
        else
            for (std::int64_t id : *ids) fuzz::check(!contains(list, id), "a notification named is gone");
    } else if (name == "create_channel") {
        fuzz::check(contains(channels, platform::json_member(args, "id").get<std::string>()), "a channel is listed");
    } else if (name == "delete_channel") {
        fuzz::check(!contains(channels, platform::json_member(args, "id").get<std::string>()),
                    "a deleted channel is not");
    }
    check_order(command, args, before, after);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Fields fields(data, size);
    application.get();
    for (std::size_t step = 0; step < kMostSteps && fields.has(2 * step + 1); ++step) {
        const std::string_view control = fields[2 * step];
        const std::string_view command = kCommands[fields.choice(2 * step) % std::size(kCommands)];
        const std::optional<Json> args = platform::parse_json(fields[2 * step + 1]);
        if (!args || !args->is_object()) continue;
        if (control.size() > 1)
            fuzz::InMemoryApplication::runtime().advance_clock(std::chrono::minutes(static_cast<unsigned char>(control[1])));

        const Lists before = read_lists();
        const platform::Result<Json> result = call(command, *args);
        const std::string answer = platform::detail::page_answer_text(result, "");
        const std::optional<Json> read = platform::parse_json(answer);
        fuzz::check(read && read->is_array() && read->size() == 3, "an answer is a JSON array of three");
        if (!result) {
            const std::string& message = result.error().message;
            fuzz::check(message.find(command) != std::string::npos,
                        "an error names the command " + std::string(command) + ": " + fuzz::printable(message));
            fuzz::check((*read)[0] == "error", "an error's answer says error");
            continue;
        }
        fuzz::check((*read)[0] == "ok" && (*read)[1] == *result, "a value's answer carries the value");
        check_effect(command, *args, before);
    }
    return 0;
}
