/*
 * Implements the process runtime, the application backend and the window backends entirely in
 * memory, so tests can drive an application and inspect what it asked of the platform. Nearly
 * every backend call first appends a text entry to a shared log. It can then fail once through a
 * fault armed by fail_next; otherwise it updates records in the single State guarded by one
 * recursive mutex. detail::runtime() returns an InMemoryProcessRuntime whose run_app hands the
 * builder to InMemoryRuntime::start, which builds the application on a FakeAppBackend; that
 * backend makes a FakeWindowBackend and reuses a FakePage per window label. Time is simulated:
 * advance_clock moves a wall clock and a separate uptime clock together and fires due timers in
 * order, and reset tears the application down and restores every field.
 */
#include "platform/testing/in_memory.hpp"

#include <algorithm>

#include "platform/fatal.hpp"
#include "platform/origins.hpp"
#include "platform_core/page_calls.hpp"
#include "platform_core/runtime.hpp"
#include "platform_core/state.hpp"

namespace platform::testing {

namespace {

// Any kind other than Critical is logged as "informational".
std::string attention_name(AttentionKind kind) { return kind == AttentionKind::Critical ? "critical" : "informational"; }

// 2024-03-01T12:00:00Z: any fixed moment, so that tests of times are repeatable.
std::chrono::system_clock::time_point start_of_clock() {
    // Used both at construction and by clear(), so every test starts from the same wall-clock
    // reading regardless of the host clock.
    return std::chrono::sys_days(std::chrono::year(2024) / 3 / 1) + std::chrono::hours(12);
}

}  // namespace

// All mutable runtime data, shared by the runtime, its backends and the process runtime through
// the singleton.
struct InMemoryRuntime::State {
    // Recursive, so code on a thread that already holds it can call a helper that locks it again
    // without deadlocking.
    mutable std::recursive_mutex mutex;
    // One text entry per backend call, in call order; log() returns a copy.
    std::vector<std::string> log;
    std::vector<std::string> plugin_names;
    bool ran_app = false;
    std::vector<NotificationData> notifications;
    // Adds, for each shown notification, its token and the token it replaces; notifications keeps
    // only the data.
    std::vector<ShownNotification> shown_notifications;
    std::vector<std::uint64_t> closed_notifications;
    std::optional<std::string> bundle_type;
    // Can be jumped by set_wall_clock; advance_clock moves it forward by the same amounts as
    // uptime.
    std::chrono::system_clock::time_point clock = start_of_clock();
    // The timers' clock: it moves with the wall clock but is not set with it.
    std::chrono::milliseconds uptime{0};
    struct Timer {
        // Absolute on the uptime clock: uptime when started plus the delay.
        std::chrono::milliseconds due;  // on the timers' clock
        std::function<void()> fire;
    };
    // Ordered by id, so among timers with equal due times the lowest id fires first.
    std::map<detail::TimerId, Timer> timers;
    // Ids start at 1 and only grow until clear() resets them.
    detail::TimerId next_timer = 1;
    std::vector<std::string> opened_urls;
    std::vector<TrayRecord> trays;
    std::optional<int> exit_code;
    // std::less<> allows lookup by string_view without building a std::string.
    std::map<std::string, WindowRecord, std::less<>> windows;
    // Created lazily by page(); held by unique_ptr so references handed out stay valid while the
    // map grows.
    std::map<std::string, std::unique_ptr<FakePage>, std::less<>> pages;
    // At most one armed error per fault kind; fail_next overwrites, take_fault consumes.
    std::map<Fault, std::string> faults;
    // When unset, raw_command_line returns a one-element default list.
    std::optional<std::vector<std::string>> command_line;
    std::shared_ptr<detail::AppState> app;
    std::unique_ptr<detail::AppBackend> backend;

    // reset() moves app, backend and pages out before calling this, so their destruction happens
    // after the lock is released.
    void clear() {
        log.clear();
        plugin_names.clear();
        ran_app = false;
        notifications.clear();
        shown_notifications.clear();
        closed_notifications.clear();
        bundle_type.reset();
        clock = start_of_clock();
        uptime = std::chrono::milliseconds(0);
        timers.clear();
        next_timer = 1;
        opened_urls.clear();
        trays.clear();
        exit_code.reset();
        windows.clear();
        pages.clear();
        faults.clear();
        command_line.reset();
        app.reset();
        backend.reset();
    }
};

// --- Backends ------------------------------------------------------------------

class FakeWindowBackend final : public detail::WindowBackend {
public:
    // The backend keeps no window data itself; every call finds its record in state.windows by
    // label_.
    FakeWindowBackend(InMemoryRuntime& runtime, std::string label) : runtime_(runtime), label_(std::move(label)) {}

private:
    // Runs fn on the window's record under the state lock; a missing or closed window yields an
    // error and fn is not run.
    template <class Fn>
    Status with_record(Fn fn) {
        auto& state = *runtime_.state_;
        std::lock_guard lock(state.mutex);
        auto it = state.windows.find(label_);
        if (it == state.windows.end() || it->second.closed) return make_error("window \"" + label_ + "\" is closed");
        fn(it->second);
        return {};
    }
    template <class Fn>
    auto read(Fn fn) const {
        auto& state = *runtime_.state_;
        std::lock_guard lock(state.mutex);
        return fn(state.windows.at(label_));
    }


public:

    // The call is logged before an armed fault is consumed, so a failed show still appears in the
    // log but leaves the record unchanged.
    Status show() override {
        runtime_.record("show " + label_);
        if (auto fault = runtime_.take_fault(Fault::WindowShow)) return *fault;
        return with_record([](WindowRecord& w) {
            ++w.show_calls;
            w.visible = true;
        });
    }
    Status focus() override {
        runtime_.record("focus " + label_);
        if (auto fault = runtime_.take_fault(Fault::WindowFocus)) return *fault;
        return with_record([](WindowRecord& w) {
            ++w.focus_calls;
            // The call is counted either way, but focus only takes on a visible, unminimized
            // window.
            if (w.visible && !w.minimized) w.focused = true;
        });
    }
    Status request_attention(AttentionKind kind) override {
        runtime_.record("attention " + label_ + " " + attention_name(kind));
        if (auto fault = runtime_.take_fault(Fault::WindowAttention)) return *fault;
        return with_record([&](WindowRecord& w) {
            // A focused, unminimized window gets no request recorded; the call is still logged.
            if (w.focused && !w.minimized) return;  // already the active window
            w.attention_requests.push_back(kind);
        });
    }
    std::string title() const override { return read([](const WindowRecord& w) { return w.options.title; }); }
    bool is_visible() const override { return read([](const WindowRecord& w) { return w.visible; }); }
    bool is_focused() const override { return read([](const WindowRecord& w) { return w.focused; }); }
    bool is_minimized() const override { return read([](const WindowRecord& w) { return w.minimized; }); }
    std::pair<std::uint32_t, std::uint32_t> inner_size() const override {
        return read([](const WindowRecord& w) {
            return std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(w.options.inner_width),
                                                           static_cast<std::uint32_t>(w.options.inner_height));
        });
    }
    double scale_factor() const override { return 1.0; }

    // Takes the page's own mutex; page() locks and releases the state mutex before that.
    void deliver_to_page(std::uint64_t document, std::uint64_t handler_id, const Json& event_object) override {
        FakePage& page = runtime_.page(label_);
        std::lock_guard lock(page.mutex_);
        // A delivery for a document that is no longer shown reaches nothing.
        if (document != page.document_) return;
        // Each delivery is tagged with its document so deliveries() can later hide those for older
        // documents.
        page.deliveries_.push_back({document, PageDelivery{handler_id, event_object}});
    }

private:
    InMemoryRuntime& runtime_;
    std::string label_;
};

// Menus and menu items are only logged and may fail through their faults; nothing is stored for
// them.
class FakeAppBackend final : public detail::AppBackend {
public:
    explicit FakeAppBackend(InMemoryRuntime& runtime) : runtime_(runtime) {}

    Result<std::unique_ptr<detail::WindowBackend>> create_window(const std::shared_ptr<detail::WindowState>& window,
                                                                 const WindowBuilder::Options& options) override;
    Status create_menu_item(const detail::MenuItemState& item) override {
        runtime_.record("menu-item " + item.id);
        if (auto fault = runtime_.take_fault(Fault::MenuItem)) return *fault;
        return {};
    }
    Status create_menu(const detail::MenuState&) override {
        runtime_.record("menu");
        if (auto fault = runtime_.take_fault(Fault::Menu)) return *fault;
        return {};
    }
    Status create_tray(const TrayBuilder::Options& options) override;
    Status show_notification(detail::NotificationToken token, const NotificationData& data,
                             std::optional<detail::NotificationToken> replaces) override;
    void close_notification(detail::NotificationToken token) override;
    std::chrono::system_clock::time_point wall_clock() const override { return runtime_.wall_clock(); }
    detail::TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> fire) override;
    void cancel_timer(detail::TimerId id) override;
    bool supports_multiple_windows() const override { return true; }
    std::optional<std::string> bundle_type() const override;
    Status open_with_system(std::string_view url, std::optional<std::string_view> program) override;
    void native_listener_added(std::string_view name) override { runtime_.record("listen " + std::string(name)); }
    void event_emitted(std::string_view name) override { runtime_.record("emit " + std::string(name)); }
    void exit_app(int code) override;

private:
    InMemoryRuntime& runtime_;
};

class InMemoryProcessRuntime final : public detail::Runtime {
public:
    std::vector<std::string> raw_command_line() override;
    // Logs "thread <name> <stack size>", then either fails with an armed fault or starts a real
    // system thread.
    Result<NamedThread> spawn_thread(std::string name, std::size_t stack_size, std::function<void()> body) override {
        InMemoryRuntime::instance().record("thread " + name + " " + std::to_string(stack_size));
        if (auto fault = InMemoryRuntime::instance().take_fault(Fault::ThreadSpawn)) return *fault;
        return detail::spawn_system_thread(std::move(name), stack_size, std::move(body));
    }
    Status run_app(AppBuilder builder, AppContext context) override {
        return InMemoryRuntime::instance().start(std::move(builder), std::move(context));
    }
};

// --- InMemoryRuntime ---------------------------------------------------------------

InMemoryRuntime::InMemoryRuntime() : state_(std::make_unique<State>()) {}

// A function-local static: built once on first use; the process runtime and every backend reach
// the same state through it.
InMemoryRuntime& InMemoryRuntime::instance() {
    static InMemoryRuntime runtime;
    return runtime;
}

// Takes the application, backend and pages out under the lock, then clears everything else while
// still holding it.
void InMemoryRuntime::reset() {
    std::shared_ptr<detail::AppState> app;
    std::unique_ptr<detail::AppBackend> backend;
    std::map<std::string, std::unique_ptr<FakePage>, std::less<>> pages;
    {
        std::lock_guard lock(state_->mutex);
        app = std::move(state_->app);
        backend = std::move(state_->backend);
        pages = std::move(state_->pages);
        state_->clear();
    }
    // The application goes before its backend, outside the lock (its windows'
    // handlers may still call back).
    if (app) {
        {
            // The application's windows are dropped under its own windows mutex, then its event
            // registrations are forgotten.
            std::lock_guard lock(app->windows_mutex);
            app->windows.clear();
        }
        app->events.forget_all();
    }
    // Released explicitly so the application goes first; the locals pages and then backend are
    // destroyed afterwards, in reverse declaration order.
    app.reset();
}

void InMemoryRuntime::set_command_line(std::vector<std::string> args) {
    std::lock_guard lock(state_->mutex);
    state_->command_line = std::move(args);
}

// Arms a one-shot failure: the next backend call checking this fault returns an Error with this
// text; a second call before use replaces the text.
void InMemoryRuntime::fail_next(Fault fault, std::string error) {
    std::lock_guard lock(state_->mutex);
    state_->faults[fault] = std::move(error);
}

// Erases the armed entry, so only the first matching call fails and later ones succeed.
std::optional<Error> InMemoryRuntime::take_fault(Fault fault) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->faults.find(fault);
    if (it == state_->faults.end()) return std::nullopt;
    Error error{std::move(it->second)};
    state_->faults.erase(it);
    return error;
}

void InMemoryRuntime::record(std::string entry) {
    std::lock_guard lock(state_->mutex);
    state_->log.push_back(std::move(entry));
}

// Each getter copies under the lock, so the caller can keep the result while the application keeps
// running.
std::vector<std::string> InMemoryRuntime::log() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}
std::vector<std::string> InMemoryRuntime::plugin_names() const {
    std::lock_guard lock(state_->mutex);
    return state_->plugin_names;
}
bool InMemoryRuntime::ran_app() const {
    std::lock_guard lock(state_->mutex);
    return state_->ran_app;
}
std::vector<NotificationData> InMemoryRuntime::notifications() const {
    std::lock_guard lock(state_->mutex);
    return state_->notifications;
}
std::vector<ShownNotification> InMemoryRuntime::shown_notifications() const {
    std::lock_guard lock(state_->mutex);
    return state_->shown_notifications;
}
std::vector<std::uint64_t> InMemoryRuntime::closed_notifications() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed_notifications;
}
std::vector<std::string> InMemoryRuntime::opened_urls() const {
    std::lock_guard lock(state_->mutex);
    return state_->opened_urls;
}
std::vector<TrayRecord> InMemoryRuntime::trays() const {
    std::lock_guard lock(state_->mutex);
    return state_->trays;
}
std::optional<int> InMemoryRuntime::exit_code() const {
    std::lock_guard lock(state_->mutex);
    return state_->exit_code;
}
// A closed window still has a record, with closed set; only unknown labels give nullopt.
std::optional<WindowRecord> InMemoryRuntime::window_record(std::string_view label) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->windows.find(label);
    if (it == state_->windows.end()) return std::nullopt;
    return it->second;
}

std::optional<ApplicationHandle> InMemoryRuntime::app() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->app) return std::nullopt;
    return ApplicationHandle(state_->app);
}

// Log order: one "plugin" line per plugin, then entries from backend calls made while building,
// then "setup", then whatever the setup hook does.
Status InMemoryRuntime::start(AppBuilder builder, AppContext context) {
    std::shared_ptr<detail::AppState> app;
    {
        std::lock_guard lock(state_->mutex);
        state_->ran_app = true;
        for (const auto& plugin : builder.plugins()) {
            state_->plugin_names.emplace_back(plugin.name());
            state_->log.push_back("plugin " + std::string(plugin.name()) +
                                  (plugin.intercept_links ? " intercept-links" : ""));
        }
        state_->backend = std::make_unique<FakeAppBackend>(*this);
    }
    // Built without holding the state lock; each backend call made during the build locks the
    // state itself.
    app = detail::build_application(*state_->backend, builder, std::move(context));
    {
        std::lock_guard lock(state_->mutex);
        // Published before the setup hook runs, so the hook and tests can reach the application
        // through app().
        state_->app = app;
        state_->log.emplace_back("setup");
    }
    detail::run_setup_hook(app, builder.take_setup_hook());
    return {};
}

// Creates the page on first use; the reference stays valid until reset discards the pages.
FakePage& InMemoryRuntime::page(std::string_view label) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->pages.find(label);
    if (it == state_->pages.end()) it = state_->pages.emplace(std::string(label), std::make_unique<FakePage>()).first;
    return *it->second;
}

// Sets the three flags directly, bypassing the rule focus() applies; unknown labels are ignored.
void InMemoryRuntime::set_window_state(std::string_view label, bool visible, bool minimized, bool focused) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->windows.find(label);
    if (it == state_->windows.end()) return;
    it->second.visible = visible;
    it->second.minimized = minimized;
    it->second.focused = focused;
}

// Marks the record closed, so later with_record calls on this window fail; the application is told
// outside the lock, and the exit with code 0 happens only when forget_window returns true.
void InMemoryRuntime::close_window(std::string_view label) {
    std::shared_ptr<detail::AppState> app;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->windows.find(label);
        if (it == state_->windows.end()) return;
        it->second.closed = true;
        app = state_->app;
    }
    if (app && detail::forget_window(*app, label)) app->backend->exit_app(0);
}

// Does nothing when no application is running.
void InMemoryRuntime::choose_menu_item(std::string_view id) {
    auto handle = app();
    if (!handle) return;
    detail::dispatch_menu_event(handle->state(), std::string(id));
}

// The second launch is always logged; its arguments reach code only if a single-instance plugin
// with a handler is registered.
void InMemoryRuntime::launch_second_instance(std::vector<std::string> args, std::string cwd) {
    auto handle = app();
    if (!handle) return;
    record("second-instance");
    const Plugin* plugin = find_plugin(handle->state()->plugins, Plugin::Kind::SingleInstance);
    if (plugin && plugin->on_second_instance) plugin->on_second_instance(*handle, std::move(args), std::move(cwd));
}

// False when there is no application, no such window, no download handler or an unparsable URL;
// otherwise the handler's answer.
bool InMemoryRuntime::request_download(std::string_view label, std::string_view url,
                                       std::filesystem::path& destination) {
    auto handle = app();
    if (!handle) return false;
    auto window = handle->state()->window(label);
    if (!window) return false;
    auto parsed = parse_url(url);
    if (!parsed || !window->download_handler) return false;  // unparsable: cancelled without a call
    DownloadEvent event = DownloadRequest{std::move(*parsed), destination};
    return (*window->download_handler)(Webview(window), event);
}

// True once the handler has run, whatever it did; false in the same cases as request_download.
bool InMemoryRuntime::finish_download(std::string_view label, std::string_view url,
                                      std::optional<std::filesystem::path> path, bool success) {
    auto handle = app();
    if (!handle) return false;
    auto window = handle->state()->window(label);
    if (!window || !window->download_handler) return false;
    auto parsed = parse_url(url);
    if (!parsed) return false;
    DownloadEvent event = DownloadFinish{std::move(*parsed), std::move(path), success};
    (*window->download_handler)(Webview(window), event);
    return true;
}

// Plays the notification server closing a notification; ignored without an application.
void InMemoryRuntime::server_closes_notification(std::uint64_t token) {
    auto handle = app();
    if (handle) handle->state()->notifications.closed(token);
}

void InMemoryRuntime::invoke_notification_action(std::uint64_t token, std::string action_id) {
    auto handle = app();
    if (handle) handle->state()->notifications.action_invoked(*handle->state(), token, action_id);
}

void InMemoryRuntime::set_bundle_type(std::optional<std::string> type) {
    std::lock_guard lock(state_->mutex);
    state_->bundle_type = std::move(type);
}

std::chrono::system_clock::time_point InMemoryRuntime::wall_clock() const {
    std::lock_guard lock(state_->mutex);
    return state_->clock;
}

// Moves only the wall clock: timers keep their uptime deadlines, so jumping the wall clock fires
// nothing.
void InMemoryRuntime::set_wall_clock(std::chrono::system_clock::time_point time) {
    std::lock_guard lock(state_->mutex);
    state_->clock = time;
}

// The end point is fixed on entry. Example: uptime 0, timers due at 50 and 30, advancing by 100
// fires the 30 one (clocks +30), then the 50 one (+20), then moves to 100 (+50); a timer started
// by a callback and due by 100 also fires in this call.
void InMemoryRuntime::advance_clock(std::chrono::milliseconds duration) {
    std::chrono::milliseconds end;
    {
        std::lock_guard lock(state_->mutex);
        end = state_->uptime + duration;
    }
    // Both clocks move to a time, by the same amount.
    auto move_to = [this](std::chrono::milliseconds uptime) {
        if (uptime <= state_->uptime) return;
        state_->clock += uptime - state_->uptime;
        state_->uptime = uptime;
    };
    while (true) {
        std::function<void()> fire;
        {
            std::lock_guard lock(state_->mutex);
            auto next = state_->timers.end();
            // Picks the earliest timer due by end; the strict comparison keeps the lowest id on
            // ties.
            for (auto it = state_->timers.begin(); it != state_->timers.end(); ++it)
                if (it->second.due <= end && (next == state_->timers.end() || it->second.due < next->second.due))
                    next = it;
            if (next == state_->timers.end()) {
                move_to(end);
                return;
            }
            move_to(next->second.due);
            // The callback is taken and its entry erased before it runs, so it runs once and
            // cancelling its own id inside it is a no-op.
            fire = std::move(next->second.fire);
            state_->timers.erase(next);
        }
        // Outside the lock: the timer's work may start or cancel timers.
        fire();
    }
}

// Fired and cancelled timers are removed, so this counts only pending ones.
std::size_t InMemoryRuntime::timer_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->timers.size();
}

// --- FakePage ---------------------------------------------------------------------

Result<Json> FakePage::invoke(std::string_view command, const Json& args) {
    // Calls from a local asset URL run as local; any other URL is passed as the remote caller.
    CallerContext caller = is_local_asset_url(url_) ? CallerContext::local() : CallerContext::remote(url_);
    return invoke_as(command, args, caller);
}

// The document is read once here, so the command is attributed to the document shown at call time
// even if the page navigates meanwhile.
Result<Json> FakePage::invoke_as(std::string_view command, const Json& args, const CallerContext& caller) {
    if (!window_) return make_error("the page has no window");
    auto app = window_->app.lock();
    if (!app) return make_error("the application has ended");
    std::uint64_t document;
    {
        std::lock_guard lock(mutex_);
        document = document_;
    }
    return detail::invoke_page_command(app, detail::PageCallSource{window_, document, caller}, command, args);
}

// Goes through the event plugin's listen command with an Any target; the command's JSON result is
// read as the listener id.
Result<ListenerId> FakePage::listen(std::string_view event, std::uint64_t handler_id) {
    auto result = invoke("plugin:event|listen", Json{{"event", std::string(event)}, {"target", {{"kind", "Any"}}},
                                                     {"handler", handler_id}});
    if (!result) return result.error();
    return result->get<ListenerId>();
}

Status FakePage::emit(std::string_view event, const Json& payload) {
    auto result = invoke("plugin:event|emit", Json{{"event", std::string(event)}, {"payload", payload}});
    if (!result) return result.error();
    return {};
}

// Same URL, new document number: listeners and deliveries of the old document no longer count.
void FakePage::reload() { navigate(url_); }

// Each navigation increments the document number, then the application forgets this window's
// listeners registered by any other document.
void FakePage::navigate(const Url& url) {
    std::uint64_t document;
    {
        std::lock_guard lock(mutex_);
        url_ = url;
        document = ++document_;
    }
    if (window_) {
        if (auto app = window_->app.lock()) app->events.forget_documents_except(*window_, document);
    }
}

// Older deliveries stay stored but are filtered out. Example: two deliveries to document 1, then
// navigate, and this returns nothing until document 2 receives one.
std::vector<PageDelivery> FakePage::deliveries() const {
    std::lock_guard lock(mutex_);
    std::vector<PageDelivery> out;
    for (const auto& [document, delivery] : deliveries_)
        if (document == document_) out.push_back(delivery);
    return out;
}

// --- Backend definitions -------------------------------------------------------------

Result<std::unique_ptr<detail::WindowBackend>> FakeAppBackend::create_window(
    const std::shared_ptr<detail::WindowState>& window, const WindowBuilder::Options& options) {
    // A reused label overwrites the earlier record, and the page for that label is reset to
    // document 1 with its deliveries cleared.
    runtime_.record("window " + options.label);
    if (auto fault = runtime_.take_fault(Fault::WindowBuild)) return *fault;
    {
        auto& state = *runtime_.state_;
        std::lock_guard lock(state.mutex);
        WindowRecord record;
        record.options = options;
        // Starts focused even though visible is not set until show().
        record.focused = true;  // a new window comes up active
        state.windows[options.label] = std::move(record);
    }
    FakePage& page = runtime_.page(options.label);
    {
        std::lock_guard lock(page.mutex_);
        page.window_ = window;
        page.url_ = options.url;
        page.document_ = 1;
        page.deliveries_.clear();
    }
    return std::unique_ptr<detail::WindowBackend>(std::make_unique<FakeWindowBackend>(runtime_, options.label));
}

// Menu items and their enabled flags are stored in parallel lists, matching by index; the lock is
// taken only to append the record.
Status FakeAppBackend::create_tray(const TrayBuilder::Options& options) {
    runtime_.record("tray " + options.id);
    if (auto fault = runtime_.take_fault(Fault::TrayBuild)) return *fault;
    TrayRecord record;
    record.id = options.id;
    record.icon = options.icon;
    record.tooltip = options.tooltip;
    record.title = options.title;
    if (options.menu)
        for (const auto& item : options.menu->items()) {
            record.menu_items.emplace_back(item.id(), item.text());
            record.items_enabled.push_back(item.enabled());
        }
    record.has_menu_handler = static_cast<bool>(options.menu_handler);
    record.menu_on_left_click = options.menu_on_left_click;
    auto& state = *runtime_.state_;
    std::lock_guard lock(state.mutex);
    state.trays.push_back(std::move(record));
    return {};
}

Status FakeAppBackend::show_notification(detail::NotificationToken token, const NotificationData& data,
                                         std::optional<detail::NotificationToken> replaces) {
    // The fault check comes after the log entry and before anything is stored, so a failed
    // notification is logged but not recorded.
    runtime_.record("notify");
    if (auto fault = runtime_.take_fault(Fault::NotificationShow)) return *fault;
    auto& state = *runtime_.state_;
    std::lock_guard lock(state.mutex);
    state.notifications.push_back(data);
    state.shown_notifications.push_back({token, data, replaces});
    return {};
}

// No fault kind applies here; closing always succeeds and is recorded.
void FakeAppBackend::close_notification(detail::NotificationToken token) {
    runtime_.record("close-notification " + std::to_string(token));
    auto& state = *runtime_.state_;
    std::lock_guard lock(state.mutex);
    state.closed_notifications.push_back(token);
}

// Example: at uptime 200 a delay of 50 gives due 250, which fires once advance_clock reaches 250.
detail::TimerId FakeAppBackend::start_timer(std::chrono::milliseconds delay, std::function<void()> fire) {
    auto& state = *runtime_.state_;
    std::lock_guard lock(state.mutex);
    detail::TimerId id = state.next_timer++;
    state.timers[id] = {state.uptime + delay, std::move(fire)};
    return id;
}

// Erasing an unknown or already fired id does nothing.
void FakeAppBackend::cancel_timer(detail::TimerId id) {
    auto& state = *runtime_.state_;
    std::lock_guard lock(state.mutex);
    state.timers.erase(id);
}

std::optional<std::string> FakeAppBackend::bundle_type() const {
    auto& state = *runtime_.state_;
    std::lock_guard lock(state.mutex);
    return state.bundle_type;
}

Status FakeAppBackend::open_with_system(std::string_view url, std::optional<std::string_view> program) {
    runtime_.record("open " + std::string(url) + (program ? " with " + std::string(*program) : ""));
    if (auto fault = runtime_.take_fault(Fault::OpenWithSystem)) return *fault;
    auto& state = *runtime_.state_;
    std::lock_guard lock(state.mutex);
    state.opened_urls.emplace_back(url);
    return {};
}

// Every call is logged but only the first code is kept: exit 0 then exit 3 leaves exit_code 0.
void FakeAppBackend::exit_app(int code) {
    runtime_.record("exit " + std::to_string(code));
    auto& state = *runtime_.state_;
    std::lock_guard lock(state.mutex);
    if (!state.exit_code) state.exit_code = code;
}

// The list from set_command_line, or a single fixed program name when none was set.
std::vector<std::string> InMemoryProcessRuntime::raw_command_line() {
    auto& state = *InMemoryRuntime::instance().state_;
    std::lock_guard lock(state.mutex);
    if (state.command_line) return *state.command_line;
    return {"quellmarch-desktop"};
}

}  // namespace platform::testing

namespace platform::detail {
// The runtime the platform code uses is always the in-memory process runtime, a single instance
// built on first use.
Runtime& runtime() {
    static testing::InMemoryProcessRuntime instance;
    return instance;
}
}  // namespace platform::detail
