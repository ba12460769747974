// The download attribute of a link names the file that following the link saves.
// The web engine drops such a download without a trace when the name holds a line
// break, so before a link is followed its name loses its control characters (each
// becomes "_", as the engine does with the names that servers send). Run in every
// frame, before the page's own scripts.
(function () {
  "use strict";
  var control = /[\u0000-\u001f\u007f]/;
  var controls = /[\u0000-\u001f\u007f]/g;

  function clean(node) {
    if (!(node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement)) return;
    var name = node.getAttribute("download");
    if (name !== null && control.test(name)) node.setAttribute("download", name.replace(controls, "_"));
  }

  // Links in the document: the click reaches the window first.
  window.addEventListener(
    "click",
    function (event) {
      var path = event.composedPath();
      for (var i = 0; i < path.length; i++) clean(path[i]);
    },
    true
  );

  // Links outside any document, followed by a script's click().
  var click = HTMLElement.prototype.click;
  Object.defineProperty(HTMLElement.prototype, "click", {
    value: function () {
      clean(this);
      return click.apply(this, arguments);
    },
    writable: true,
    configurable: true,
    enumerable: false,
  });
})();
