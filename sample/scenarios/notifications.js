// Scenarios for the notification service's page commands (window.__HOST__.notification
// and "plugin:notification|…"), and for notification texts the desktop must carry
// whole. They use report() and send() of app.js, sampleSleep() and sampleWaitFor()
// of services.js.
"use strict";
window.sampleScenarios = window.sampleScenarios || {};

function sampleNotification() {
  return window.__HOST__.notification;
}

function sampleInvoke(command, args) {
  return window.__HOST__.core.invoke(command, args || {});
}

function sampleErrorText(error) {
  return String(error && error.message ? error.message : error);
}

// Polls until the check holds; the last value it saw comes back.
async function samplePoll(read, check, timeoutMs) {
  var deadline = Date.now() + (timeoutMs || 30000);
  for (;;) {
    var value = await read();
    if (check(value)) return value;
    if (Date.now() > deadline) throw new Error("timed out; last seen " + JSON.stringify(value));
    await sampleSleep(50);
  }
}

// NUL inside a title and a body, through a page message and through the page API.
window.sampleScenarios["notify-texts-at-limits"] = async function (name) {
  send({ kind: "notify", title: "nul\u0000title", body: "nul\u0000body", sound: "message" });
  var api;
  try {
    await sampleInvoke("plugin:notification|show", { options: { title: "api\u0000title", body: "api\u0000body" } });
    api = { ok: true };
  } catch (error) {
    api = { error: sampleErrorText(error) };
  }
  await report(name, "sent", { api: api });
};

// Markup in the body of the very first notification, through a page message and
// through the page API.
window.sampleScenarios["notify-markup-first"] = async function (name) {
  send({ kind: "notify", title: "Markup first", body: '<a href="https://example.org/">link</a> & <b>bold</b>' });
  var api;
  try {
    await sampleInvoke("plugin:notification|show", {
      options: { title: "Markup by the API", body: "<i>italic</i> & <u>underlined</u>" },
    });
    api = { ok: true };
  } catch (error) {
    api = { error: sampleErrorText(error) };
  }
  await report(name, "sent", { api: api });
};

// Numbered notifications with markup in their bodies, one every 25 ms, while the
// test restarts the notification server.
window.sampleScenarios["notify-stream"] = async function (name) {
  await report(name, "started", {});
  for (var i = 1; i <= 800; i++) {
    send({ kind: "notify", title: "n" + i, body: "<b>" + i + "</b> & more" });
    await sampleSleep(25);
  }
  await report(name, "done", {});
};

// The server refuses a notification (the test server answers with the id 0): it
// is not listed as active, and one with the same id shown after it reaches the
// server and is listed.
window.sampleScenarios["notify-refused"] = async function (name) {
  var notification = sampleNotification();
  await sampleInvoke("plugin:notification|show", { options: { id: 5, title: "Refused" } });
  var refused;
  try {
    refused = { active: await samplePoll(notification.active, function (list) { return list.length === 0; }, 15000) };
  } catch (error) {
    refused = { error: sampleErrorText(error) };
  }
  await report(name, "refused", refused);
  await sampleInvoke("plugin:notification|show", { options: { id: 5, title: "Instead" } });
  await report(name, "shown", { active: await notification.active() });
};

// Two notifications on the desktop: listed, one closed by the server, the other
// removed by the page.
window.sampleScenarios["active-notifications"] = async function (name) {
  var notification = sampleNotification();
  await sampleInvoke("plugin:notification|show", { options: { id: 1, title: "First", body: "one", extra: { n: 1 } } });
  await sampleInvoke("plugin:notification|show", { options: { id: 2, title: "Second", body: "two" } });
  await report(name, "shown", { active: await notification.active() });
  var after = await samplePoll(notification.active, function (list) {
    return list.length === 1;
  });
  await report(name, "after-close", { active: after });
  await notification.removeActive([{ id: after[0].id }]);
  await report(name, "removed", { active: await notification.active() });
};

// Action types carried to the server, and the user's choice back to the page.
window.sampleScenarios["notification-actions"] = async function (name) {
  var notification = sampleNotification();
  var received = [];
  await notification.registerActionTypes([
    {
      id: "reply-type",
      actions: [
        { id: "reply", title: "Reply" },
        { id: "later", title: "Later" },
      ],
    },
  ]);
  await notification.onNotificationReceived(function (shown) {
    received.push(shown);
  });
  await notification.onAction(function (performed) {
    report(name, "action", performed);
  });
  await sampleInvoke("plugin:notification|show", {
    options: { id: 7, title: "Reply?", body: "Ada asks", actionTypeId: "reply-type" },
  });
  var unknown;
  try {
    await sampleInvoke("plugin:notification|show", { options: { title: "No type", actionTypeId: "no-such-type" } });
    unknown = { ok: true };
  } catch (error) {
    unknown = { error: sampleErrorText(error) };
  }
  await report(name, "shown", { received: received, unknown: unknown });
};

// A channel's sound and importance reach the server with the notification.
window.sampleScenarios["channel-sound"] = async function (name) {
  var notification = sampleNotification();
  await notification.createChannel({ id: "calls", name: "Calls", sound: "Call", importance: notification.Importance.High });
  await notification.createChannel({ id: "quiet", name: "Quiet", importance: notification.Importance.Low });
  await sampleInvoke("plugin:notification|show", { options: { title: "Call from Grace", channelId: "calls" } });
  await sampleInvoke("plugin:notification|show", { options: { title: "Quiet note", channelId: "quiet", sound: "IM" } });
  var channels = await notification.channels();
  await notification.removeChannel("quiet");
  await report(name, "shown", { channels: channels, after: await notification.channels() });
};

// Held notifications: shown at their time, one of them cancelled before it.
window.sampleScenarios["scheduled-notifications"] = async function (name) {
  var notification = sampleNotification();
  var Schedule = notification.Schedule;
  var now = Date.now();
  var times = { first: now + 1500, cancelled: now + 2500, sentinel: now + 3500 };
  await sampleInvoke("plugin:notification|batch", {
    notifications: [
      { id: 11, title: "First", body: "held", schedule: Schedule.at(new Date(times.first)) },
      { id: 12, title: "Cancelled", body: "held", schedule: Schedule.at(new Date(times.cancelled)) },
      { id: 13, title: "Sentinel", body: "held", schedule: Schedule.at(new Date(times.sentinel)) },
    ],
  });
  var held = await notification.pending();
  await notification.cancel([12]);
  var afterCancel = await notification.pending();
  var repeating;
  try {
    await sampleInvoke("plugin:notification|show", {
      options: { title: "Repeating", schedule: Schedule.at(new Date(now + 60000), true) },
    });
    repeating = { ok: true };
  } catch (error) {
    repeating = { error: sampleErrorText(error) };
  }
  await report(name, "held", { times: times, held: held, afterCancel: afterCancel, repeating: repeating });
  var empty = await samplePoll(notification.pending, function (list) {
    return list.length === 0;
  });
  await report(name, "all-shown", { pending: empty, active: await notification.active() });
};

// The application commands that answer about the platform and the package.
window.sampleScenarios["app-commands"] = async function (name) {
  var app = window.__HOST__.app;
  var answers = {};
  var calls = {
    hostVersion: app.getHostVersion,
    bundleType: app.getBundleType,
    supportsMultipleWindows: app.supportsMultipleWindows,
    version: app.getVersion,
  };
  for (var key in calls) {
    try {
      answers[key] = { value: await calls[key]() };
    } catch (error) {
      answers[key] = { error: sampleErrorText(error) };
    }
  }
  try {
    var listener = await window.__HOST__.core.addPluginListener("app", "back-button", function () {});
    await listener.unregister();
    answers.listener = { value: "registered and removed" };
  } catch (error) {
    answers.listener = { error: sampleErrorText(error) };
  }
  await report(name, "answers", answers);
};
