// The opener service's member of the page API, window.__HOST__.opener.
(function () {
  "use strict";
  const host = window.__HOST__;
  if (!host || host.opener) return;
  const invoke = host.core.invoke;

  const opener = Object.freeze({
    // Opens the URL with the system's handler, or with the named program.
    openUrl: (url, openWith) => invoke("plugin:opener|open_url", { url: url, with: openWith }),
    openPath: (path, openWith) => invoke("plugin:opener|open_path", { path: path, with: openWith }),
    // Shows one item, or several, in their folder.
    revealItemInDir: (paths) =>
      invoke("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(paths) ? paths : [paths] }),
  });

  Object.defineProperty(host, "opener", { value: opener, enumerable: true, writable: false, configurable: false });
})();
