// The notification service's member of the page API, window.__HOST__.notification.
// Sending and asking for permission go through the page's standard Notification
// object, which the notification service's own start-up script has replaced.
(function () {
  "use strict";
  const host = window.__HOST__;
  if (!host || host.notification) return;
  const invoke = host.core.invoke;
  const addPluginListener = host.core.addPluginListener;

  const Importance = Object.freeze({ None: 0, Min: 1, Low: 2, Default: 3, High: 4 });
  const Visibility = Object.freeze({ Secret: -1, Private: 0, Public: 1 });
  const ScheduleEvery = Object.freeze({
    Year: "year",
    Month: "month",
    TwoWeeks: "twoWeeks",
    Week: "week",
    Day: "day",
    Hour: "hour",
    Minute: "minute",
    Second: "second",
  });

  // When a scheduled notification fires: at a moment, on matching calendar
  // fields, or every interval.
  class Schedule {
    static at(date, repeating, allowWhileIdle) {
      return { at: { date: date, repeating: repeating === true, allowWhileIdle: allowWhileIdle === true } };
    }
    static interval(interval, allowWhileIdle) {
      return { interval: { interval: interval, allowWhileIdle: allowWhileIdle === true } };
    }
    static every(kind, count, allowWhileIdle) {
      return { every: { interval: kind, count: count, allowWhileIdle: allowWhileIdle === true } };
    }
  }

  async function isPermissionGranted() {
    const permission = window.Notification.permission;
    if (permission !== "default") return permission === "granted";
    return invoke("plugin:notification|is_permission_granted");
  }

  function requestPermission() {
    return window.Notification.requestPermission();
  }

  function sendNotification(options) {
    if (typeof options === "string") new window.Notification(options);
    else new window.Notification(options.title, options);
  }

  const notification = Object.freeze({
    Importance,
    Visibility,
    ScheduleEvery,
    Schedule,
    isPermissionGranted,
    requestPermission,
    sendNotification,
    registerActionTypes: (types) => invoke("plugin:notification|register_action_types", { types: types }),
    pending: () => invoke("plugin:notification|get_pending"),
    cancel: (notifications) => invoke("plugin:notification|cancel", { notifications: notifications }),
    cancelAll: () => invoke("plugin:notification|cancel"),
    active: () => invoke("plugin:notification|get_active"),
    removeActive: (notifications) => invoke("plugin:notification|remove_active", { notifications: notifications }),
    removeAllActive: () => invoke("plugin:notification|remove_active"),
    createChannel: (channel) => invoke("plugin:notification|create_channel", Object.assign({}, channel)),
    removeChannel: (id) => invoke("plugin:notification|delete_channel", { id: id }),
    channels: () => invoke("plugin:notification|list_channels"),
    onNotificationReceived: (handler) => addPluginListener("notification", "notification", handler),
    onAction: (handler) => addPluginListener("notification", "actionPerformed", handler),
  });

  Object.defineProperty(host, "notification", {
    value: notification,
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
