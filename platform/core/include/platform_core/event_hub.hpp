// The event channel: native listeners and page listeners (per document), and the
// delivery of each emit to the listeners registered at that moment.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"

namespace platform::detail {

struct WindowState;

class EventHub {
public:
    Result<ListenerId> listen_native(std::string name, EventTarget target, EventCallback callback);
    // A page listener of one document of a window's web view; the page's handler
    // is identified by handler_id in that document.
    Result<ListenerId> listen_page(std::string name, EventTarget target, const std::shared_ptr<WindowState>& window,
                                   std::uint64_t document, std::uint64_t handler_id);
    void unlisten(ListenerId id);
    // Removes a page listener, only when the window registered it.
    void unlisten_page(const WindowState& window, std::string_view name, ListenerId id);
    // A new document replaces the old one: its page listeners are gone.
    void forget_documents_except(const WindowState& window, std::uint64_t current_document);
    void forget_window(const WindowState& window);
    // The application ends: every listener goes (native listeners may hold the
    // application's own handle). The caller keeps the application alive meanwhile.
    void forget_all();

    // Emits to the listeners that the target selects (EventTarget::any() for all).
    Status emit(const EventTarget& target, std::string_view name, const Json& payload);

private:
    struct NativeListener {
        ListenerId id;
        std::string name;
        EventTarget target;
        std::shared_ptr<EventCallback> callback;
    };
    struct PageListener {
        ListenerId id;
        std::string name;
        EventTarget target;
        std::weak_ptr<WindowState> window;
        const WindowState* window_key;
        std::uint64_t document;
        std::uint64_t handler_id;
    };

    mutable std::mutex mutex_;
    ListenerId next_id_ = 1;
    std::vector<NativeListener> native_;
    std::vector<PageListener> page_;
};

}  // namespace platform::detail
