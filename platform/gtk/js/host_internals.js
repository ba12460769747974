// The platform's internal page bridge, window.__HOST_INTERNALS__: the one road
// from page code to the native commands and back. It runs first in every
// main-frame document.
//
// A command travels as one JSON text over the web view's script-message channel,
// together with the document's token. Native code hands the token to this
// document right after it commits, bound to that document and its URL; a call
// without the current document's token is refused. A frame of another origin
// cannot read the token, so it cannot borrow this document's grants. Calls made
// before the token has arrived wait for it.
(function () {
  "use strict";
  if (window.__HOST_INTERNALS__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.hostIpc;
  if (!channel) return;
  const post = channel.postMessage;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isArray = Array.isArray;

  let token = null;
  const waiting = [];
  const callbacks = new Map();
  let mockHandler = null;

  // Callback ids are random, so that a delivery meant for an earlier document
  // can never reach a handler of this one.
  function randomId() {
    const words = new Uint32Array(2);
    crypto.getRandomValues(words);
    // 53 bits: exact as a JSON number on both sides.
    return (words[0] & 0x1fffff) * 0x100000000 + words[1];
  }

  function errorText(error) {
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  function transmit(request, resolve, reject) {
    // The token is the first member, so the text begins with {"token":" and the
    // token: native code compares it there before it reads anything else, and
    // refuses a call of another document or frame without reading it.
    let text;
    try {
      text = stringify({ token: token, cmd: request.cmd, args: request.args });
    } catch (error) {
      reject(errorText(error));
      return;
    }
    // The answer is ["ok", value, deliveries] or ["error", text, deliveries]: the
    // events delivered to this document while the call ran come with it, and
    // reach their handlers first. The error's text is a string of its own length
    // (a NUL in it included).
    apply(post, channel, [text]).then(
      (reply) => {
        let answer;
        try {
          answer = parse(reply);
          if (!isArray(answer)) throw new TypeError("the answer to a page call is not an array");
        } catch (error) {
          reject(errorText(error));
          return;
        }
        deliverAll(answer[2]);
        if (answer[0] === "ok") resolve(answer[1]);
        else reject(answer[1]);
      },
      (error) => reject(errorText(error))
    );
  }

  function invoke(cmd, args) {
    if (mockHandler) {
      const handler = mockHandler;
      return new Promise((resolve) => resolve(handler(cmd, args === undefined ? {} : args, nativeInvoke)));
    }
    return nativeInvoke(cmd, args);
  }

  function nativeInvoke(cmd, args) {
    const request = { cmd: cmd, args: args === undefined ? {} : args };
    return new Promise((resolve, reject) => {
      if (token === null) waiting.push([request, resolve, reject]);
      else transmit(request, resolve, reject);
    });
  }

  function transformCallback(callback, once) {
    let id = randomId();
    while (callbacks.has(id)) id = randomId();
    callbacks.set(id, { callback: callback, once: once === true });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Called by native code with an event object (or a channel message).
  function deliver(id, value) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    if (typeof entry.callback === "function") entry.callback(value);
  }

  function deliverAll(deliveries) {
    for (const [id, value] of deliveries) {
      try {
        deliver(id, value);
      } catch (error) {
        // A handler's error must not cost the others their events.
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  // Called by native code once the document has committed.
  function start(documentToken) {
    token = String(documentToken);
    const pending = waiting.splice(0, waiting.length);
    for (const [request, resolve, reject] of pending) transmit(request, resolve, reject);
  }

  // The test mocks route every call to their handler instead of native code.
  function setMockHandler(handler) {
    mockHandler = typeof handler === "function" ? handler : null;
  }

  const internals = {};
  const fixed = (value) => ({ value: value, enumerable: true, writable: false, configurable: false });
  Object.defineProperties(internals, {
    invoke: fixed(invoke),
    transformCallback: fixed(transformCallback),
    unregisterCallback: fixed(unregisterCallback),
    deliver: fixed(deliver),
    deliverAll: fixed(deliverAll),
    start: fixed(start),
    setMockHandler: fixed(setMockHandler),
    // Which window and web view this document lives in; set per window.
    metadata: {
      value: {
        currentWindow: { label: "" },
        currentWebview: { windowLabel: "", label: "" },
        path: { separator: "/", delimiter: ":" },
      },
      enumerable: true,
      writable: true,
      configurable: false,
    },
  });
  Object.preventExtensions(internals);
  Object.defineProperty(window, "__HOST_INTERNALS__", fixed(internals));
})();
