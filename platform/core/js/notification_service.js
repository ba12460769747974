// The notification service's start-up script: the page's standard Notification
// object sends through the platform's notification commands, so that a page
// written for browsers notifies on the desktop.
(function () {
  "use strict";
  const internals = window.__HOST_INTERNALS__;
  if (!internals) return;

  let permission = "default";

  class Notification extends EventTarget {
    #title;
    #options;
    constructor(title, options) {
      super();
      if (arguments.length === 0) throw new TypeError("Notification: the title is required");
      this.#title = String(title);
      this.#options = Object.assign({}, options || {});
      this.onclick = null;
      this.onshow = null;
      this.onerror = null;
      this.onclose = null;
      const sent = Object.assign({}, this.#options, { title: this.#title });
      internals.invoke("plugin:notification|notify", { options: sent }).then(
        () => this.#fire("show"),
        () => this.#fire("error")
      );
    }
    #fire(type) {
      const event = new Event(type);
      const handler = this["on" + type];
      if (typeof handler === "function") handler.call(this, event);
      this.dispatchEvent(event);
    }
    get title() {
      return this.#title;
    }
    get body() {
      return this.#options.body === undefined ? "" : String(this.#options.body);
    }
    get icon() {
      return this.#options.icon === undefined ? "" : String(this.#options.icon);
    }
    get tag() {
      return this.#options.tag === undefined ? "" : String(this.#options.tag);
    }
    get data() {
      return this.#options.data === undefined ? null : this.#options.data;
    }
    get silent() {
      return this.#options.silent === undefined ? null : Boolean(this.#options.silent);
    }
    close() {}

    static get permission() {
      return permission;
    }
    static requestPermission(callback) {
      return internals.invoke("plugin:notification|request_permission").then((state) => {
        permission = state;
        if (typeof callback === "function") callback(state);
        return state;
      });
    }
  }

  Object.defineProperty(window, "Notification", {
    value: Notification,
    enumerable: false,
    writable: true,
    configurable: true,
  });
})();
