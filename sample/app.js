// The sample web application: uses the desktop shell's bridge when it is there.
// With "?scenario=<name>" it runs one scripted scenario and reports what it saw
// to the sample server (POST /report), for the end-to-end tests.
"use strict";

var shell = window.QuellmarchShell;
var native = window.QuellmarchNative;
var startedWithBridge = typeof shell !== "undefined" && typeof native !== "undefined";

function report(scenario, step, data) {
  return fetch("/report", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ scenario: scenario, step: step, data: data }),
  });
}

function send(message) {
  if (window.QuellmarchNative) window.QuellmarchNative.postMessage(JSON.stringify(message));
}

// --- The interactive page -----------------------------------------------------------

document.getElementById("shell-state").textContent = startedWithBridge
  ? "Running in the Quellmarch desktop shell; features: " + JSON.stringify(shell.features)
  : "Running in a browser: the desktop shell's bridge is not here.";

document.querySelectorAll("[data-notify]").forEach(function (button) {
  button.addEventListener("click", function () {
    send({
      kind: "notify",
      title: document.getElementById("title").value,
      body: document.getElementById("body").value,
      sound: button.getAttribute("data-notify"),
    });
  });
});
document.getElementById("open-external").addEventListener("click", function () {
  send({ kind: "open-external", url: "https://example.org/" });
});
document.getElementById("open-mail").addEventListener("click", function () {
  send({ kind: "open-external", url: "mailto:someone@example.org" });
});
document.getElementById("screen-share").addEventListener("click", function () {
  send({ kind: "screen-share-mode", mode: "sharing" });
});

var receivedLinks = [];
window.addEventListener("quellmarch:shell-message", function (event) {
  var message;
  try {
    message = JSON.parse(event.detail);
  } catch (e) {
    return;
  }
  if (message.kind !== "deep-link") return;
  receivedLinks.push(message.url);
  var item = document.createElement("li");
  item.textContent = message.url;
  document.getElementById("deep-links").appendChild(item);
});

if (window.__HOST__ && window.__HOST__.deepLink) {
  window.__HOST__.deepLink.getCurrent().then(
    function (links) {
      if (links && links.length) document.getElementById("current-link").textContent = links.join(", ");
    },
    function () {}
  );
}

// The page tells its server when it has loaded and painted: two animation frames
// after "load", its first frame has been drawn. The demo takes its screenshot then.
function reportPainted() {
  requestAnimationFrame(function () {
    requestAnimationFrame(function () {
      report("page", "painted", { href: location.href });
    });
  });
}
if (document.readyState === "complete") reportPainted();
else window.addEventListener("load", reportPainted);

// --- Scenarios for the end-to-end tests ------------------------------------------------
// Each file in scenarios/ adds its own to window.sampleScenarios.

var scenarioName = new URLSearchParams(location.search).get("scenario");
var scenarios = window.sampleScenarios || {};
if (scenarioName && scenarios[scenarioName]) {
  Promise.resolve()
    .then(function () {
      return scenarios[scenarioName](scenarioName);
    })
    .catch(function (error) {
      report(scenarioName, "error", { message: String(error && error.message ? error.message : error) });
    });
}
