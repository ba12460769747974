// Page bridge scenarios: what the page sees of the platform's page API and the
// shell's bridge, and what its calls lead to.
"use strict";
window.sampleScenarios = window.sampleScenarios || {};

function sleep(ms) {
  return new Promise(function (resolve) {
    setTimeout(resolve, ms);
  });
}

// The outcome of a page call: {ok: value} or {error: the rejection's text}.
function outcome(promise) {
  return promise.then(
    function (value) {
      return { ok: value === undefined ? null : value };
    },
    function (error) {
      return { error: typeof error === "string" ? error : String(error && error.message ? error.message : error) };
    }
  );
}

function addFrame(src) {
  var frame = document.createElement("iframe");
  frame.src = src;
  document.body.appendChild(frame);
}

// Every "quellmarch:shell-message" that reaches window or document.
var shellMessages = { window: [], document: [] };
window.addEventListener("quellmarch:shell-message", function (e) {
  shellMessages.window.push(e.detail);
});
document.addEventListener("quellmarch:shell-message", function (e) {
  shellMessages.document.push(e.detail);
});

function waitForShellMessage(detail, timeout) {
  var deadline = Date.now() + timeout;
  return new Promise(function (resolve, reject) {
    (function poll() {
      if (shellMessages.window.indexOf(detail) >= 0) return resolve();
      if (Date.now() > deadline) return reject(new Error("no shell message " + detail));
      setTimeout(poll, 20);
    })();
  });
}

// The globals of the main document, and two frames (one of this origin, one of
// another) that report what they see.
window.sampleScenarios["bridge-globals"] = async function (name) {
  var host = window.__HOST__;
  var members = {};
  ["deepLink", "notification", "opener"].forEach(function (member) {
    var descriptor = host ? Object.getOwnPropertyDescriptor(host, member) : undefined;
    members[member] = descriptor
      ? { type: typeof descriptor.value, writable: descriptor.writable, configurable: descriptor.configurable }
      : null;
  });
  await report(name, "globals", {
    bridgeAtFirstScript: window.sampleBridgeAtFirstScript,
    features: window.QuellmarchShell ? window.QuellmarchShell.features : null,
    postMessage: window.QuellmarchNative ? typeof window.QuellmarchNative.postMessage : null,
    hostKeys: host ? Object.keys(host).sort() : null,
    members: members,
    moduleTypes: host
      ? Object.keys(host).map(function (key) {
          return typeof host[key];
        })
      : null,
  });
  addFrame("/frame");
  addFrame("http://localhost:3001/frame");
};

// Messages to the native side: only the JSON text arrives; everything else is dropped.
window.sampleScenarios["bridge-to-native"] = async function (name) {
  var post = window.QuellmarchNative.postMessage;
  post({ kind: "notify", title: "an object", body: "dropped" });
  post(42);
  post(null);
  post();
  post(["not", "text"]);
  post(true);
  post("");
  // A text that JSON.stringify wrote, and one written by hand with escapes.
  post(
    JSON.stringify({
      kind: "notify",
      title: 'Quote " backslash \\ slash / caf\u00e9 \u{1F600}',
      body: "line one\nline two\ttab \\n stays \u00e9",
      sound: "none",
    })
  );
  post('{"kind":"notify","title":"\\u00e9\\u0041 \\"q\\" \\\\","body":"a\\\\b\\/c\\r\\n\\u2026","sound":"none"}');
  await report(name, "sent", {});
};

// Messages from the native side arrive as one DOM event each on window, also
// after a reload; an object payload gives none; the page's own string emit comes
// back.
window.sampleScenarios["bridge-to-web"] = async function (name) {
  if (!sessionStorage.getItem("bridge-to-web-reloaded")) {
    sessionStorage.setItem("bridge-to-web-reloaded", "1");
    location.reload();
    return;
  }
  var emit = window.__HOST__.event.emit;
  // The bridge registered its listener before this emit was made, so the echo
  // proves that the registration is in place.
  await emit("shell://to-web", "probe from the page");
  await waitForShellMessage("probe from the page", 10000);
  await emit("shell://to-web", { kind: "deep-link", url: "quellmarch://object" });
  await emit("shell://to-web", "after the object");
  await waitForShellMessage("after the object", 10000);
  await report(name, "ready", { received: shellMessages.window.slice(), onDocument: shellMessages.document.length });

  // Then native messages from a later launch of the program.
  var before = shellMessages.window.length;
  var deadline = Date.now() + 30000;
  while (shellMessages.window.length === before && Date.now() < deadline) await sleep(20);
  await sleep(1500);
  await report(name, "native", {
    received: shellMessages.window.slice(before),
    onDocument: shellMessages.document.length,
  });
};

// The page calls of a page that the grants admit.
window.sampleScenarios["bridge-calls"] = async function (name) {
  var host = window.__HOST__;
  var results = {
    version: await outcome(host.app.getVersion()),
    name: await outcome(host.app.getName()),
    identifier: await outcome(host.app.getIdentifier()),
    currentDeepLink: await outcome(host.deepLink.getCurrent()),
    openUrl: await outcome(host.opener.openUrl("https://example.org/")),
    registerScheme: await outcome(host.deepLink.register("quellmarch")),
    setTitle: await outcome(host.window.getCurrentWindow().setTitle("changed")),
    title: await outcome(host.window.getCurrentWindow().title()),
    isVisible: await outcome(host.window.getCurrentWindow().isVisible()),
    join: await outcome(host.path.join("a", "b")),
    badEventName: await outcome(host.event.emit("not a valid name!", "x")),
    permission: await outcome(window.Notification.requestPermission()),
    notificationGranted: await outcome(host.notification.isPermissionGranted()),
  };
  // The standard Notification object goes to the desktop's notification server.
  new window.Notification("Sent by new Notification", { body: "through the page API" });
  // Listen, emit to it, and stop listening.
  var heard = [];
  var stop = await host.event.listen("sample/echo", function (e) {
    heard.push({ event: e.event, payload: e.payload, hasId: typeof e.id === "number" });
  });
  await host.event.emit("sample/echo", { n: 1, text: "caf\u00e9" });
  await host.event.emit("sample/echo");
  var deadline = Date.now() + 10000;
  while (heard.length < 2 && Date.now() < deadline) await sleep(20);
  await stop();
  await host.event.emit("sample/echo", "after unlisten");
  await sleep(500);
  results.heard = heard;
  await report(name, "results", results);
};

// A page of an origin without grants: every call is refused.
window.sampleScenarios["bridge-refused"] = async function (name) {
  var host = window.__HOST__;
  await report(name, "results", {
    emit: await outcome(host.event.emit("shell://to-native", '{"kind":"notify","title":"refused"}')),
    listen: await outcome(host.event.listen("shell://to-web", function () {})),
    version: await outcome(host.app.getVersion()),
    openUrl: await outcome(host.opener.openUrl("https://example.org/")),
  });
};

// A frame of another origin tries the channel itself.
window.sampleScenarios["bridge-frame-attempt"] = async function (name) {
  addFrame("http://localhost:3001/scenarios/bridge-frame.html");
  await report(name, "frame-added", {});
};
