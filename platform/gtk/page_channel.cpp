#include "page_channel.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "gtk_app.hpp"
#include "gtk_scripts.hpp"
#include "platform/fatal.hpp"
#include "platform/origins.hpp"
#include "platform_core/page_calls.hpp"
#include "platform_core/page_requests.hpp"

namespace platform::gtk {
namespace {

// The script-message channel of the internal page bridge.
constexpr const char* kMessageHandler = "hostIpc";
// How often, and how far apart, handing a token to a document that has no
// bridge yet is tried again.
constexpr int kTokenAttempts = 100;
constexpr guint kTokenRetryMilliseconds = 10;

// 128 random bits from the system, as hexadecimal text.
std::string new_document_token() {
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fatal_error("cannot read random bytes for a page token", std::to_string(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 0xf]);
    }
    return token;
}

// A page served by the platform itself is a local caller; any other is remote
// with its full URL.
std::optional<CallerContext> caller_of(const char* uri) {
    if (!uri) return std::nullopt;
    Result<Url> url = parse_url(uri);
    if (!url) return std::nullopt;
    if (is_local_asset_url(*url)) return CallerContext::local();
    return CallerContext::remote(std::move(*url));
}

// The first `length` UTF-16 units of a page string, as UTF-8, without converting
// the rest: the engine's slice shares the string's characters. A unit that is not
// ASCII among them comes out as bytes that are not ASCII (or, alone of a
// surrogate pair, as none), where the token's place holds ASCII only: such a head
// carries no token.
std::string string_head(JSCValue* string, std::size_t length) {
    JSCValue* head = jsc_value_object_invoke_method(string, "slice", G_TYPE_INT, 0, G_TYPE_INT,
                                                    static_cast<gint>(std::min<std::size_t>(length, G_MAXINT)),
                                                    G_TYPE_NONE);
    std::string text;
    if (head && jsc_value_is_string(head)) {
        GBytes* bytes = jsc_value_to_string_as_bytes(head);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        text.assign(data ? data : "", size);
        g_bytes_unref(bytes);
    }
    if (head) g_object_unref(head);
    return text;
}

JSCValue* string_value(JSCContext* context, std::string_view text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    return value;
}

}  // namespace

PageChannel::PageChannel(GtkApp& app, std::weak_ptr<detail::WindowState> window, WebKitWebView* view,
                         WebKitUserContentManager* content)
    : app_(app),
      window_(std::move(window)),
      view_(view),
      content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))),
      alive_(std::make_shared<PageChannel*>(this)) {
    message_signal_ = g_signal_connect(content_, "script-message-with-reply-received::hostIpc",
                                       G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageHandler, nullptr);
}

PageChannel::~PageChannel() {
    web_view_destroyed();
    g_object_unref(content_);
}

std::vector<std::string> PageChannel::internal_scripts(std::string_view window_label) {
    std::string label = to_json_text(Json(std::string(window_label)));
    std::string metadata = "window.__HOST_INTERNALS__ && (window.__HOST_INTERNALS__.metadata = "
                           "Object.assign({}, window.__HOST_INTERNALS__.metadata, {currentWindow: {label: " +
                           label + "}, currentWebview: {windowLabel: " + label + ", label: " + label + "}}));";
    return {std::string(HOST_INTERNALS_SCRIPT), std::move(metadata)};
}

void PageChannel::load_started() { provisional_ = true; }

void PageChannel::load_finished() { provisional_ = false; }

void PageChannel::document_committed(std::uint64_t document) {
    provisional_ = false;
    document_ = document;
    // Calls with the earlier document's token are refused from now on.
    token_ = new_document_token();
    caller_ = view_ ? caller_of(webkit_web_view_get_uri(view_)) : std::nullopt;
    hand_token_to_document(0);
}

void PageChannel::uri_changed() {
    // A new URL within the same document (the history API or a fragment) cannot
    // change its origin; the caller keeps its URL up to date. During a navigation
    // the view already shows the next document's URL, which is not the caller's.
    if (provisional_ || !view_ || !caller_ || caller_->is_local()) return;
    std::optional<CallerContext> now = caller_of(webkit_web_view_get_uri(view_));
    if (!now || now->is_local()) return;
    const Url& before = std::get<CallerContext::Remote>(caller_->value).url;
    const Url& after = std::get<CallerContext::Remote>(now->value).url;
    if (before.scheme == after.scheme && before.host == after.host && before.port == after.port) caller_ = std::move(now);
}

void PageChannel::web_view_destroyed() {
    if (message_signal_) {
        g_signal_handler_disconnect(content_, message_signal_);
        webkit_user_content_manager_unregister_script_message_handler(content_, kMessageHandler);
        message_signal_ = 0;
    }
    alive_.reset();
    view_ = nullptr;
    token_.clear();
    caller_.reset();
}

void PageChannel::hand_token_to_document(int attempt) {
    if (!view_) return;
    // The bridge exists from the document's start; should the evaluation arrive
    // before it, it is tried again while the document is still the current one.
    std::string script = "window.__HOST_INTERNALS__ ? (window.__HOST_INTERNALS__.start(\"" + token_ +
                         "\"), true) : false";
    auto* pending = new PendingToken{alive_, document_, attempt};
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_token_handed, pending);
}

void PageChannel::on_token_handed(GObject* object, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingToken> pending(static_cast<PendingToken*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
    bool started = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    auto channel = pending->channel.lock();
    if (started || !channel || (*channel)->document_ != pending->document || pending->attempt + 1 >= kTokenAttempts)
        return;
    ++pending->attempt;
    g_timeout_add_full(G_PRIORITY_DEFAULT, kTokenRetryMilliseconds, retry_token, pending.release(), nullptr);
}

gboolean PageChannel::retry_token(gpointer data) {
    std::unique_ptr<PendingToken> pending(static_cast<PendingToken*>(data));
    auto channel = pending->channel.lock();
    if (channel && (*channel)->document_ == pending->document) (*channel)->hand_token_to_document(pending->attempt);
    return G_SOURCE_REMOVE;
}

gboolean PageChannel::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                 gpointer self) {
    auto* channel = static_cast<PageChannel*>(self);
    std::string answer = jsc_value_is_string(message)
                             ? channel->answer(message)
                             : detail::page_answer_text(make_error("malformed page call"), {});
    // Every answer, a refusal too, goes back as a value: the reply's error message
    // is a C string, which would end the text at its first NUL.
    JSCValue* value = string_value(jsc_value_get_context(message), answer);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

std::string PageChannel::answer(JSCValue* message) {
    // The token comes first. Until it has been found to be the current document's,
    // only the few characters that hold it are taken from the page's string: a
    // call of a frame or of an earlier document costs that much and no more,
    // however long it is (converting or parsing the whole of a long one takes the
    // UI thread a tenth of a second and more).
    const std::size_t span = detail::page_request_token_span(token_);
    if (Status carried = detail::check_page_request_token(string_head(message, span), token_); !carried)
        return detail::page_answer_text(carried.error(), {});
    GBytes* bytes = jsc_value_to_string_as_bytes(message);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text = answer(std::string_view(data ? data : "", size));
    g_bytes_unref(bytes);
    return text;
}

std::string PageChannel::answer(std::string_view text) {
    Result<detail::PageRequest> request = detail::parse_page_request(text, token_);
    if (!request) return detail::page_answer_text(request.error(), {});
    // The call carries the current document's token, so it speaks for that
    // document: for its window and its committed URL, while they last.
    auto window = window_.lock();
    if (!window || !caller_) return detail::page_answer_text(make_error(acl_refusal_text(request->command)), {});
    detail::PageCallSource source{window, document_, *caller_};
    calling_ = true;
    deliveries_.clear();
    Result<Json> result = detail::invoke_page_command(app_.state(), source, request->command, request->args);
    calling_ = false;
    std::string deliveries = std::move(deliveries_);
    deliveries_.clear();
    // An error answer carries what was delivered meanwhile as well.
    return detail::page_answer_text(result, deliveries);
}

bool PageChannel::take_delivery(std::uint64_t document, std::uint64_t handler_id, const Json& event_object) {
    if (!calling_ || document != document_) return false;
    if (!deliveries_.empty()) deliveries_.push_back(',');
    deliveries_ += "[" + std::to_string(handler_id) + "," + to_json_text(event_object) + "]";
    return true;
}

}  // namespace platform::gtk
