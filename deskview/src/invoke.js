// The bridge between page scripts and the native side, injected into the top frame of every
// document before the page's own scripts.
//
// Each committed document gets its own key, asked for once right here, before anything of the
// page exists; the native side answers one such request per commit. Every call then carries the
// key in front of the message text, which this script builds itself: the key never sits in an
// object, and everything used on it was taken before the page could redefine it, so nothing a
// page defines (prototypes, getters, toJSON, Symbol.toPrimitive) ever runs with it in reach.
(function () {
  "use strict";
  if (window.__DESKVIEW__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.deskview;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toStr = String;
  var P = Promise;
  var then = P.prototype.then;
  var apply = Reflect.apply;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var KEY_LENGTH = 48;
  var MAX_LENGTH = 8388608;  // longer messages are dropped unread

  var key = null;
  var refused = false;
  // Calls made before the key has come: a chain of plain records, so no array method is needed.
  var first = null;
  var last = null;

  function settle(granted) {
    if (typeof granted === "string" && granted.length === KEY_LENGTH) key = granted;
    else refused = true;
    var w = first;
    first = last = null;
    for (; w !== null; w = w.next) send(w.cmd, w.body, w.resolve, w.reject);
  }
  // The secret stays in this one statement of the wrapper: no function a page can reach holds it
  // in its source text (Function.prototype.toString shows that text).
  apply(then, post("?" + "__DESKVIEW_HELLO_SECRET__" + location.href), [settle, function () { settle(null); }]);

  function send(cmd, body, resolve, reject) {
    if (key === null) {
      if (refused) {
        reject("Command " + cmd + " not allowed by ACL");
        return;
      }
      var w = { cmd: cmd, body: body, resolve: resolve, reject: reject, next: null };
      if (last === null) first = w;
      else last.next = w;
      last = w;
      return;
    }
    try {
      apply(then, post(key + body), [function (answer) {
        var r;
        try {
          r = parse(answer);
        } catch (e) {
          reject("Command " + cmd + " gave no answer");
          return;
        }
        if (r.ok === true) resolve(r.v);
        else reject(r.e);
      }, function (e) {
        reject(toStr(e));
      }]);
    } catch (e) {
      reject(toStr(e));
    }
  }

  function invoke(cmd, args) {
    var name, body;
    try {
      name = toStr(cmd);
      var a = stringify(args === undefined || args === null ? {} : args);
      body = '{"c":' + stringify(name) + ',"a":' + (a === undefined ? "{}" : a) + "}";
      if (KEY_LENGTH + body.length > MAX_LENGTH)
        throw "invalid args for command `" + name + "`: the message is longer than " + MAX_LENGTH + " characters";
    } catch (e) {
      var error = toStr(e);
      return new P(function (resolve, reject) { reject(error); });
    }
    return new P(function (resolve, reject) { send(name, body, resolve, reject); });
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
