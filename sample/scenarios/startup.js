// Start-up scenarios. Runs before app.js, as the page's first own script.
"use strict";
window.sampleScenarios = window.sampleScenarios || {};
window.sampleBridgeAtFirstScript =
  typeof window.QuellmarchShell !== "undefined" && typeof window.QuellmarchNative !== "undefined";

// What the page sees when it loads.
window.sampleScenarios.hello = async function (name) {
  await report(name, "loaded", {
    href: location.href,
    features: window.QuellmarchShell ? window.QuellmarchShell.features : null,
    bridgeAtFirstScript: window.sampleBridgeAtFirstScript,
    innerWidth: window.innerWidth,
    innerHeight: window.innerHeight,
    devicePixelRatio: window.devicePixelRatio,
  });
};
