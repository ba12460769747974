// The opener service's link interception: a click that would open a web, mail or
// telephone link outside the current page (target "_blank", or Ctrl or Shift
// held) asks the opener service to open it instead, through the page-call gate.
(function () {
  "use strict";
  var internals = window.__HOST_INTERNALS__;
  var schemes = ["http:", "https:", "mailto:", "tel:"];

  function isLink(node) {
    return node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement;
  }

  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = event.composedPath();
    var link = null;
    for (var i = 0; i < path.length; i++) {
      if (isLink(path[i])) {
        link = path[i];
        break;
      }
    }
    if (!link || !link.hasAttribute("href") || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    if (schemes.indexOf(link.protocol) === -1) return;
    event.preventDefault();
    var bridge = internals || window.__HOST_INTERNALS__;
    if (!bridge || typeof bridge.invoke !== "function") return;
    // Not awaited; the answer, a refusal included, changes nothing on the page.
    Promise.resolve(bridge.invoke("plugin:opener|open_url", { url: link.href })).catch(function () {});
  });
})();
