// The bridge between page scripts and the native side, injected into the top frame of every
// page before the page's own scripts. The key below is this web view's own; it stays in this
// closure, so an embedded frame that reaches the message handler directly is ignored.
(function () {
  "use strict";
  if (window.__DESKVIEW__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.deskview;
  if (!channel) return;
  var KEY = "__DESKVIEW_INVOKE_KEY__";
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var P = Promise;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;

  function invoke(cmd, args) {
    var text;
    try {
      text = stringify({ k: KEY, c: String(cmd), a: args === undefined || args === null ? {} : args });
    } catch (e) {
      return P.reject(String(e));
    }
    return post(text).then(function (answer) {
      var r = parse(answer);
      if (r.ok) return r.v;
      throw r.e;
    });
  }

  var callbacks = new Map();
  var nextCallback = 1;
  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function runCallback(id, data) {
    var c = callbacks.get(id);
    if (!c) return;
    if (c.once) callbacks.delete(id);
    try {
      c.fn(data);
    } catch (e) {
      setTimeout(function () { throw e; });
    }
  }

  function listen(event, handler, options) {
    var id = transformCallback(handler);
    var target = options && options.target !== undefined ? options.target : null;
    return invoke("plugin:event|listen", { event: event, target: target, handler: id }).then(
      function (eventId) {
        return function unlisten() {
          unregisterCallback(id);
          return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
        };
      },
      function (e) {
        unregisterCallback(id);
        throw e;
      });
  }
  function once(event, handler, options) {
    var stop = null;
    var done = false;
    return listen(event, function (e) {
      if (done) return;
      done = true;
      if (stop) stop();
      handler(e);
    }, options).then(function (unlisten) {
      stop = unlisten;
      if (done) unlisten();
      return unlisten;
    });
  }
  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
  }
  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target: target, event: event, payload: payload === undefined ? null : payload });
  }

  var internals = freeze({
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    runCallback: runCallback
  });
  var api = freeze({
    core: freeze({ invoke: invoke, transformCallback: transformCallback }),
    event: freeze({ listen: listen, once: once, emit: emit, emitTo: emitTo })
  });
  defineProperty(window, "__DESKVIEW_INTERNALS__", { value: internals, writable: false, configurable: false });
  defineProperty(window, "__DESKVIEW__", { value: api, writable: false, configurable: false, enumerable: true });
})();
