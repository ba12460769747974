// The page-to-native channel of one web view.
//
// Page calls arrive as script messages (with a reply) from the internal page
// bridge. A script message does not say which frame sent it, so each main-frame
// document gets a random token when it commits, bound to that document and its
// URL, and handed to it alone by evaluating script in the main frame. A call is
// judged as coming from the current document only when it carries that
// document's token; anything else (a frame, an earlier document, a forged
// message) is refused. The token stands at the start of the call's text and is
// compared before anything after it is read, so that such a message costs no
// more than finding its token, however large it is. The caller context comes
// from the committed URL, never from the message.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/permissions.hpp"
#include "platform_core/state.hpp"

namespace platform::gtk {

class GtkApp;

class PageChannel {
public:
    PageChannel(GtkApp& app, std::weak_ptr<detail::WindowState> window, WebKitWebView* view,
                WebKitUserContentManager* content);
    ~PageChannel();
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

    // The runtime's own scripts, first in every main-frame document of a window:
    // the internal page bridge, then the window's and web view's labels.
    static std::vector<std::string> internal_scripts(std::string_view window_label);

    // The main frame's load events.
    void load_started();
    void document_committed(std::uint64_t document);
    void load_finished();
    // The URL changed without a new document (history API, fragment).
    void uri_changed();
    // The web view is gone: nothing more is evaluated in it.
    void web_view_destroyed();

    // While a call of the document runs, deliveries to that document travel with
    // the call's answer (one message instead of one script evaluation each); they
    // reach the page's handlers before the call's promise settles, in order with
    // everything else sent to the page. False when no call of the document runs.
    bool take_delivery(std::uint64_t document, std::uint64_t handler_id, const Json& event_object);

private:
    static gboolean on_message(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    // Answers one call, the page's string as it came: its outcome and the
    // deliveries taken meanwhile, as the page bridge reads them
    // (detail::page_answer_text). A call without the current token is refused
    // having read no more of the string than where the token stands.
    std::string answer(JSCValue* message);
    std::string answer(std::string_view text);
    // An evaluation that hands the current token to the document.
    struct PendingToken {
        std::weak_ptr<PageChannel*> channel;
        std::uint64_t document;
        int attempt;
    };
    void hand_token_to_document(int attempt);
    static void on_token_handed(GObject* object, GAsyncResult* result, gpointer data);
    static gboolean retry_token(gpointer data);

    GtkApp& app_;
    std::weak_ptr<detail::WindowState> window_;
    WebKitWebView* view_;
    WebKitUserContentManager* content_;  // a reference of our own
    gulong message_signal_ = 0;
    std::shared_ptr<PageChannel*> alive_;  // watched by pending evaluations

    std::uint64_t document_ = 0;
    std::string token_;                    // the current document's; empty between documents
    std::optional<CallerContext> caller_;  // the current document's; none when its URL did not parse
    bool provisional_ = false;             // a main-frame navigation has started and not committed

    bool calling_ = false;       // a call of the current document runs
    std::string deliveries_;     // taken while it runs: "[handler,event]" items, comma-separated
};

}  // namespace platform::gtk
