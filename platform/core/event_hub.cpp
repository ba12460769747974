/*
 * Keeps the event channel's two listener lists under one mutex: native callbacks, and page
 * handlers tied to one document of a window. Each emit is delivered to the listeners whose name
 * matches and whose target the emit selects. Every registration and emit first checks the name
 * against one compiled pattern. Emit copies the matching listeners while locked and calls them
 * after unlocking, so callbacks may re-enter the hub. Page listeners hold their window weakly and
 * are removed by window address, by document, or all at once.
 */
#include "platform_core/event_hub.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>


#include "platform/text.hpp"
#include "platform_core/state.hpp"

namespace platform {
namespace {

// Compiled once: letters and digits in the Unicode sense, and "-", "/", ":", "_",
// from the very start to the very end of the name ("$" would also match before a
// final line feed, so the name would pass with one).
pcre2_code* event_name_regex() {
    // The function-local static runs the compile once, even when the first callers are concurrent.
    static pcre2_code* code = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(R"(\A[\p{Alphabetic}\p{N}\-/:_]*\z)"), PCRE2_ZERO_TERMINATED,
                             PCRE2_UTF, &error, &offset, nullptr);
    }();
    return code;
}

// Decides whether one listener receives an emit: Any on either side matches everything, and an App
// emit reaches only App listeners. Otherwise a listener matches when it has the same kind and
// label, or when it lives in the window named by the emit. Example: an emit to window "main"
// reaches an App-target page listener in window "main", through the last line.
bool target_selects(const EventTarget& emit_target, const EventTarget& listener_target, std::string_view window_label) {
    using Kind = EventTarget::Kind;
    if (emit_target.kind == Kind::Any) return true;
    if (listener_target.kind == Kind::Any) return true;
    if (emit_target.kind == Kind::App) return listener_target.kind == Kind::App;
    // A window or web view target: listeners registered for it, or living in it.
    if (listener_target.kind == emit_target.kind && listener_target.label == emit_target.label) return true;
    // Native listeners pass an empty label, so they match only through the same-kind-and-label
    // rule.
    return !window_label.empty() && window_label == emit_target.label;
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
    if (!is_valid_utf8(name)) return false;
    // Match data is allocated and freed on each call, so concurrent callers share only the
    // compiled pattern.
    pcre2_match_data* match = pcre2_match_data_create(1, nullptr);
    int rc = pcre2_match(event_name_regex(), reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0, match,
                         nullptr);
    pcre2_match_data_free(match);
    // A negative result, whether no match or a matching error, means invalid. The pattern allows
    // zero characters, so the empty name passes.
    return rc >= 0;
}

namespace detail {

namespace {
Error invalid_event_name(std::string_view name) {
    return make_error("invalid event name \"" + std::string(name) +
                      "\": only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed");
}
}  // namespace

Result<ListenerId> EventHub::listen_native(std::string name, EventTarget target, EventCallback callback) {
    if (!is_valid_event_name(name)) return invalid_event_name(name);
    std::lock_guard lock(mutex_);
    // Both lists draw ids from one counter, so unlisten can search both without knowing the
    // listener's kind.
    ListenerId id = next_id_++;
    // The callback is held by shared pointer so that emit can keep it and call it after the lock
    // is released, even if it is unlistened meanwhile.
    native_.push_back({id, std::move(name), std::move(target), std::make_shared<EventCallback>(std::move(callback))});
    return id;
}

Result<ListenerId> EventHub::listen_page(std::string name, EventTarget target, const std::shared_ptr<WindowState>& window,
                                         std::uint64_t document, std::uint64_t handler_id) {
    if (!is_valid_event_name(name)) return invalid_event_name(name);
    std::lock_guard lock(mutex_);
    ListenerId id = next_id_++;
    // The weak reference does not keep the window alive. The raw address is a key that still
    // compares after the window is gone.
    page_.push_back({id, std::move(name), std::move(target), window, window.get(), document, handler_id});
    return id;
}

void EventHub::unlisten(ListenerId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(native_, [&](const NativeListener& l) { return l.id == id; });
    std::erase_if(page_, [&](const PageListener& l) { return l.id == id; });
}

void EventHub::unlisten_page(const WindowState& window, std::string_view name, ListenerId id) {
    std::lock_guard lock(mutex_);
    // Matching the window and name as well as the id stops one window from removing another's
    // listener.
    std::erase_if(page_, [&](const PageListener& l) { return l.id == id && l.name == name && l.window_key == &window; });
}

void EventHub::forget_documents_except(const WindowState& window, std::uint64_t current_document) {
    std::lock_guard lock(mutex_);
    std::erase_if(page_, [&](const PageListener& l) { return l.window_key == &window && l.document != current_document; });
}

void EventHub::forget_window(const WindowState& window) {
    std::lock_guard lock(mutex_);
    std::erase_if(page_, [&](const PageListener& l) { return l.window_key == &window; });
}

void EventHub::forget_all() {
    // Destroyed after the lock is released: a listener's release may reach the hub.
    std::vector<NativeListener> natives;
    std::vector<PageListener> pages;
    // The lock is declared after the vectors, so it is released first and the old listeners are
    // destroyed unlocked.
    std::lock_guard lock(mutex_);
    natives.swap(native_);
    pages.swap(page_);
}

Status EventHub::emit(const EventTarget& target, std::string_view name, const Json& payload) {
    if (!is_valid_event_name(name)) return invalid_event_name(name);

    // Take the listeners registered at this moment; call them without the lock so
    // that a listener may listen, unlisten or emit itself.
    std::vector<std::pair<ListenerId, std::shared_ptr<EventCallback>>> natives;
    struct PageDelivery {
        std::shared_ptr<WindowState> window;
        std::uint64_t document;
        std::uint64_t handler_id;
        ListenerId id;
    };
    std::vector<PageDelivery> pages;
    {
        std::lock_guard lock(mutex_);
        for (const auto& l : native_)
            if (l.name == name && target_selects(target, l.target, {})) natives.emplace_back(l.id, l.callback);
        for (const auto& l : page_) {
            if (l.name != name) continue;
            // A listener whose window is gone is skipped but stays listed. The locked pointer
            // keeps the window alive through delivery.
            auto window = l.window.lock();
            if (!window || !target_selects(target, l.target, window->label)) continue;
            pages.push_back({std::move(window), l.document, l.handler_id, l.id});
        }
    }

    if (!natives.empty()) {
        // The payload is serialised once for all native callbacks.
        std::string text = to_json_text(payload);
        for (auto& [id, callback] : natives) (*callback)(Event{text, id});
    }
    for (auto& delivery : pages) {
        // A window whose backend pointer is null gets nothing.
        if (!delivery.window->backend) continue;
        Json event_object = {{"event", std::string(name)}, {"payload", payload}, {"id", delivery.id}};
        delivery.window->backend->deliver_to_page(delivery.document, delivery.handler_id, event_object);
    }
    return {};
}

}  // namespace detail
}  // namespace platform
