// Scenarios for the desktop services: notifications and attention, external
// links, deep links and downloads. They use report() and send() of app.js.
"use strict";
window.sampleScenarios = window.sampleScenarios || {};

function sampleSleep(ms) {
  return new Promise(function (resolve) {
    setTimeout(resolve, ms);
  });
}

async function sampleWaitFor(predicate, timeoutMs) {
  var deadline = Date.now() + (timeoutMs || 20000);
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error("timed out");
    await sampleSleep(50);
  }
}

// The page's internal bridge, as the platform's scripts left it.
function sampleInternals() {
  return window.__HOST_INTERNALS__;
}

// The deep-link service's current link, as the page reads it.
function sampleCurrentLink() {
  if (window.__HOST__ && window.__HOST__.deepLink && window.__HOST__.deepLink.getCurrent)
    return window.__HOST__.deepLink.getCurrent();
  return sampleInternals().invoke("plugin:deep-link|get_current", {});
}

// One of each sound: a message, a call, and a silent notification.
window.sampleScenarios["notify-sounds"] = async function (name) {
  send({ kind: "notify", title: "Message from Ada", body: "Lunch at noon?", sound: "message" });
  send({ kind: "notify", title: "Call from Grace", body: "Incoming call", sound: "call" });
  send({ kind: "notify", title: "Silent note", body: "" });
  await report(name, "sent", {});
};

// A call while another window is active: sent once the page has lost the focus.
window.sampleScenarios["call-when-inactive"] = async function (name) {
  await sampleWaitFor(function () {
    return document.hasFocus();
  });
  await report(name, "waiting", {});
  await sampleWaitFor(function () {
    return !document.hasFocus();
  }, 60000);
  send({ kind: "notify", title: "Call from Grace", body: "Incoming call", sound: "call" });
  await report(name, "sent", {});
};

// A call while the window is the active one.
window.sampleScenarios["call-when-active"] = async function (name) {
  await sampleWaitFor(function () {
    return document.hasFocus();
  });
  send({ kind: "notify", title: "Call from Grace", body: "Incoming call", sound: "call" });
  await report(name, "sent", { hasFocus: document.hasFocus() });
};

// Links for the system: one with a NUL, which must not open cut short at it, a
// web link (with characters that a shell would act on) and a mail link.
window.sampleScenarios["open-external"] = async function (name) {
  send({ kind: "open-external", url: "https://example.org/cut\u0000off" });
  send({ kind: "open-external", url: "https://example.org/a b?q=$(touch x)&r=`id`;echo" });
  send({ kind: "open-external", url: "mailto:someone@example.org?subject=Hello" });
  await report(name, "sent", {});
};

// Link clicks, each dispatched on a link of the page: which of them the opener's
// link interception takes over (their default action prevented). The page's own
// listener runs after the interception's and stops every navigation itself.
window.sampleScenarios["link-clicks"] = async function (name) {
  var area = document.createElement("div");
  document.body.appendChild(area);
  function link(href, target) {
    var a = document.createElement("a");
    if (href !== null) a.setAttribute("href", href);
    if (target) a.target = target;
    a.textContent = "link";
    area.appendChild(a);
    return a;
  }
  var shadowHost = document.createElement("div");
  area.appendChild(shadowHost);
  var shadowLink = document.createElement("a");
  shadowLink.href = "https://example.org/shadow";
  shadowLink.target = "_blank";
  var shadowText = document.createElement("span");
  shadowText.textContent = "in a shadow tree";
  shadowLink.appendChild(shadowText);
  shadowHost.attachShadow({ mode: "open" }).appendChild(shadowLink);
  var nested = link("https://example.org/nested", "_blank");
  var nestedText = document.createElement("b");
  nestedText.textContent = "nested";
  nested.appendChild(nestedText);
  var prevented = link("https://example.org/prevented", "_blank");
  prevented.addEventListener("click", function (event) {
    event.preventDefault();
  });

  var cases = [
    { name: "blank https", target: link("https://example.org/", "_blank") },
    { name: "blank http", target: link("http://example.org/", "_blank") },
    { name: "blank mailto", target: link("mailto:someone@example.org", "_blank") },
    { name: "blank tel", target: link("tel:+10000000", "_blank") },
    { name: "ctrl https", target: link("https://example.org/"), init: { ctrlKey: true } },
    { name: "shift https", target: link("https://example.org/"), init: { shiftKey: true } },
    { name: "plain https", target: link("https://example.org/") },
    { name: "blank meta", target: link("https://example.org/", "_blank"), init: { metaKey: true } },
    { name: "blank alt", target: link("https://example.org/", "_blank"), init: { altKey: true } },
    { name: "blank middle button", target: link("https://example.org/", "_blank"), init: { button: 1 } },
    { name: "blank file", target: link("file:///tmp/report.pdf", "_blank") },
    { name: "blank ftp", target: link("ftp://example.org/file", "_blank") },
    { name: "blank without address", target: link(null, "_blank") },
    { name: "inside a link", target: nestedText },
    { name: "inside a shadow tree", target: shadowText },
    { name: "already prevented", target: prevented },
  ];

  var seen = null;
  window.addEventListener("click", function (event) {
    seen = event.defaultPrevented;
    event.preventDefault();
  });
  // The page calls that the clicks make, and their answers, seen through the
  // internal bridge's test hook (the calls still go to native code).
  var calls = [];
  var current = null;
  sampleInternals().setMockHandler(function (cmd, args, nativeInvoke) {
    var call = { case: current, cmd: cmd, args: args };
    calls.push(call);
    return nativeInvoke(cmd, args).then(
      function (value) {
        call.answer = value;
        return value;
      },
      function (error) {
        call.error = String(error && error.message ? error.message : error);
        throw error;
      }
    );
  });
  var results = {};
  for (var i = 0; i < cases.length; i++) {
    seen = null;
    current = cases[i].name;
    var init = Object.assign({ bubbles: true, cancelable: true, composed: true, button: 0 }, cases[i].init || {});
    cases[i].target.dispatchEvent(new MouseEvent("click", init));
    results[cases[i].name] = seen;
  }
  await sampleSleep(1000);
  sampleInternals().setMockHandler(null);
  await report(name, "results", { results: results, calls: calls, href: location.href });
};

// A real click on the page's own "_blank" link: the test clicks it.
window.sampleScenarios["blank-link-click"] = async function (name) {
  var link = document.getElementById("blank-link");
  link.scrollIntoView();
  var clicks = [];
  window.addEventListener("click", function (event) {
    clicks.push({ defaultPrevented: event.defaultPrevented, trusted: event.isTrusted });
  });
  var rect = link.getBoundingClientRect();
  await report(name, "ready", { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 });
  await sampleWaitFor(function () {
    return clicks.length > 0;
  }, 60000);
  await sampleSleep(1000);
  await report(name, "clicked", { clicks: clicks, href: location.href });
};

// Deep links: the start-up link that the deep-link service keeps, and every
// deep link that the shell sends later, in order.
window.sampleScenarios["deep-links"] = async function (name) {
  // One report after the other: requests sent at once may reach the server in
  // any order, and the test reads the order in which the page received them.
  var reported = Promise.resolve();
  window.addEventListener("quellmarch:shell-message", function (event) {
    var detail = event.detail;
    reported = reported.then(function () {
      return report(name, "message", { detail: detail });
    });
  });
  var current;
  try {
    current = { value: await sampleCurrentLink() };
  } catch (error) {
    current = { error: String(error && error.message ? error.message : error) };
  }
  await report(name, "current", current);
};

// Downloads from the page: one from its own origin.
window.sampleScenarios["download-same-origin"] = async function (name) {
  await report(name, "started", {});
  document.getElementById("download-same").click();
};

// A download from the page's own origin whose connection breaks off half-way.
window.sampleScenarios["download-broken"] = async function (name) {
  await report(name, "started", {});
  sampleDownloadLink("/download/broken.bin?broken");
};

function sampleDownloadLink(href, fileName) {
  var a = document.createElement("a");
  a.href = href;
  if (fileName) a.download = fileName;
  document.body.appendChild(a);
  a.click();
}

// Downloads that the shell refuses (another origin, a blob, a data URL), then
// one that it allows, so that the test knows when all are done. Each starts as
// a navigation of the page, which a later one would cancel: one at a time.
window.sampleScenarios["download-refused"] = async function (name) {
  // Reported first: a navigation that turns into a download may cut short the
  // page's own requests that are under way.
  await report(name, "started", {});
  document.getElementById("download-other").click();
  await sampleSleep(1500);
  sampleDownloadLink(URL.createObjectURL(new Blob(["made by the page\n"], { type: "application/octet-stream" })),
                     "blob.bin");
  await sampleSleep(1500);
  sampleDownloadLink("data:application/octet-stream,made%20by%20the%20page", "data.bin");
  await sampleSleep(1500);
  sampleDownloadLink("/download/sentinel.txt");
};
