// The deep-link service's member of the page API, window.__HOST__.deepLink.
(function () {
  "use strict";
  const host = window.__HOST__;
  if (!host || host.deepLink) return;
  const invoke = host.core.invoke;

  const deepLink = Object.freeze({
    // The links the program was started with, or null.
    getCurrent: () => invoke("plugin:deep-link|get_current"),
    isRegistered: (protocol) => invoke("plugin:deep-link|is_registered", { protocol: protocol }),
    register: (protocol) => invoke("plugin:deep-link|register", { protocol: protocol }),
    unregister: (protocol) => invoke("plugin:deep-link|unregister", { protocol: protocol }),
    // The handler receives the list of URLs of each "deep-link://new-url" event.
    onOpenUrl: (handler) => host.event.listen("deep-link://new-url", (event) => handler(event.payload)),
  });

  Object.defineProperty(host, "deepLink", { value: deepLink, enumerable: true, writable: false, configurable: false });
})();
