// Injected into every top frame of the shell's windows, after the prefix lines that set
// window.__TL_PANEL_URL (and __TL_BOOT_LANG in the main window). Three independent parts, each
// installed once per page. Everything is read from `window` at run time so the file can also run
// under node with a stand-in window.

// Speech bridge: the panel's "talvo.tts.*" messages answered with the shell's speech commands.
(function () {
  "use strict";
  var w = window;
  if (w.__TALVO_DESKTOP_BRIDGE_INSTALLED__ === true) return;
  w.__TALVO_DESKTOP_BRIDGE_INSTALLED__ = true;
  w.__TALVO_DESKTOP__ = true;

  var PARENT_DOMAIN = "@TALVO_PARENT_DOMAIN@";
  var TEXT_LIMIT = 400;
  var DEFAULT_LANG = "fa-IR";

  function trustedOrigin(origin) {
    try {
      if (origin === w.location.origin) return true;
    } catch (e) {}
    var host;
    try {
      host = new w.URL(origin).hostname;
    } catch (e) {
      return false;
    }
    var tail = "." + PARENT_DOMAIN;
    return host === PARENT_DOMAIN ||
      (host.length > tail.length && host.slice(-tail.length) === tail) ||
      host === "localhost" || host === "127.0.0.1";
  }

  function invoke(cmd, args) {
    try {
      var d = w.__DESKVIEW__;
      if (d && d.core && typeof d.core.invoke === "function") return d.core.invoke(cmd, args);
    } catch (e) {}
    return null;
  }

  function quiet(p) {
    if (p && typeof p.then === "function") p.then(null, function () {});
  }

  // One probe per page. A message that arrives while it is still out waits for the same answer,
  // so a ping sent right after the first speak still gets its pong.
  var probe = null;
  var probeDone = false;
  var available = false;
  function probeSpeech() {
    if (probe) return probe;
    var r = invoke("tts_available", {});
    if (!r || typeof r.then !== "function") {
      probeDone = true;
      probe = Promise.resolve(false);
      return probe;
    }
    probe = Promise.resolve(r).then(function (v) {
      available = !!v;
      probeDone = true;
      return available;
    }, function () {
      available = false;
      probeDone = true;
      return false;
    });
    return probe;
  }

  // Runs f when speech is available: at once once the probe has answered, so messages keep
  // their order (a stop right after a speak stops it).
  function whenAvailable(f) {
    if (probeDone) {
      if (available) f();
      return;
    }
    probeSpeech().then(function (ok) {
      if (ok) f();
    });
  }

  // Cut by code points, never leaving half of a surrogate pair.
  function firstChars(text, n) {
    if (text.length <= n) return text;
    var out = "";
    var count = 0;
    for (var i = 0; i < text.length && count < n; count++) {
      var c = text.charCodeAt(i);
      var step = c >= 0xd800 && c <= 0xdbff && i + 1 < text.length &&
        (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00 ? 2 : 1;
      out += text.substr(i, step);
      i += step;
    }
    return out;
  }

  function speak(d) {
    var text = typeof d.text === "string" ? firstChars(d.text, TEXT_LIMIT).trim() : "";
    if (!text) return;
    var lang = typeof d.lang === "string" ? d.lang : DEFAULT_LANG;
    var rate = typeof d.rate === "number" && d.rate > 0 && d.rate <= 2 ? d.rate : 1.0;
    whenAvailable(function () {
      quiet(invoke("tts_speak", { text: text, lang: lang, rate: rate }));
    });
  }

  function stop() {
    if (probeDone && available) quiet(invoke("tts_stop", {}));
  }

  function ping(ev) {
    whenAvailable(function () {
      try {
        var target = ev.source || w;
        target.postMessage({ type: "talvo.tts.pong" }, ev.origin === "null" ? "*" : ev.origin);
      } catch (e) {}
    });
  }

  w.addEventListener("message", function (ev) {
    try {
      var d = ev.data;
      if (!d || typeof d !== "object" || typeof d.type !== "string" ||
          d.type.indexOf("talvo.tts.") !== 0) return;
      if (!trustedOrigin(ev.origin)) return;
      if (d.type === "talvo.tts.speak") speak(d);
      else if (d.type === "talvo.tts.stop") stop();
      else if (d.type === "talvo.tts.ping") ping(ev);
    } catch (e) {}
  });
})();

// Scope guard: a window that lands on the platform's launcher entry goes back to its own panel.
(function () {
  "use strict";
  var w = window;
  if (w.__TL_SCOPE_GUARD__ === true) return;
  w.__TL_SCOPE_GUARD__ = true;

  var KEPT_KEYS = ["auth", "next", "redirect", "share", "talvo_sso", "signin", "login", "ticket"];
  var LAUNCHER_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
  var BROWSER_PANEL = "/app/browser";
  var BOUNCE_KEY = "talvo.scope.bounce";
  var BOUNCE_WINDOW_MS = 15000;
  var MAX_BOUNCES = 3;
  var FALLBACK_KEY = "tlb";
  var MAX_FALLBACK_BOUNCES = 2;

  function isLauncher(path) {
    return LAUNCHER_PATHS.indexOf(path) >= 0;
  }

  // The address to send the window to, or "" to stay.
  function scopeTarget(start, here, referrer) {
    var s, h;
    try {
      s = new w.URL(start);
      h = new w.URL(here);
    } catch (e) {
      return "";
    }
    if (s.origin !== h.origin) return "";
    var m = /^\/app\/([^\/]+)/.exec(s.pathname);
    if (!m) return "";
    var own = "/app/" + m[1];
    if (own === BROWSER_PANEL) return "";
    if (h.pathname === own || h.pathname.indexOf(own + "/") === 0) return "";
    for (var i = 0; i < KEPT_KEYS.length; i++) {
      if (h.searchParams.has(KEPT_KEYS[i])) return "";
    }
    if (isLauncher(h.pathname)) return start;
    if (referrer) {
      var r;
      try {
        r = new w.URL(referrer);
      } catch (e) {
        return "";
      }
      if (r.origin === s.origin && isLauncher(r.pathname)) return start;
    }
    return "";
  }
  w.__tlScopeTarget = scopeTarget;

  try {
    if (w.top !== w) return;
    var start = w.__TL_PANEL_URL;
    if (typeof start !== "string" || !start) return;
    var here = w.location.href;
    var referrer = "";
    try {
      referrer = String(w.document.referrer || "");
    } catch (e) {}
    var target = scopeTarget(start, here, referrer);
    if (!target) return;

    var go = "";
    try {
      var store = w.sessionStorage;
      var raw = store.getItem(BOUNCE_KEY);
      var n = 0;
      if (raw != null) {
        var rec = JSON.parse(raw);
        if (rec && typeof rec === "object" && typeof rec.t === "number" &&
            Date.now() - rec.t < BOUNCE_WINDOW_MS && typeof rec.n === "number") {
          n = Math.trunc(rec.n);
        }
      }
      if (n >= MAX_BOUNCES) return;
      store.setItem(BOUNCE_KEY, JSON.stringify({ n: n + 1, t: Date.now() }));
      go = target;
    } catch (e) {
      // No usable session storage: the count travels in the address instead.
      var seen = 0;
      var q = /[?&]tlb=(\d*)/.exec(new w.URL(here).search);
      if (q && q[1]) seen = parseInt(q[1], 10);
      if (seen >= MAX_FALLBACK_BOUNCES) return;
      var u = new w.URL(target);
      u.searchParams.set(FALLBACK_KEY, String(seen + 1));
      go = u.href;
    }
    w.location.replace(go);
  } catch (e) {}
})();

// Package-install bridge: the package-store panel's install protocol over postMessage, answered
// with the shell's package commands. The download streams through the page into the shell.
(function () {
  "use strict";
  var w = window;
  try {
    if (!/^\/app\/pelmak-desktop(\/|$)/.test(w.location.pathname)) return;
  } catch (e) {
    return;
  }
  if (!w.__DESKVIEW__ && !w.__DESKVIEW_INTERNALS__) return;
  if (w.__TL_PELMAK_BRIDGE__ === true) return;
  w.__TL_PELMAK_BRIDGE__ = true;

  var PARENT_DOMAIN = "@TALVO_PARENT_DOMAIN@";
  var REPORT_MS = 500;
  var FLUSH_BYTES = 2 << 20;
  // Flushes whose answer may still be out: two already let the page encode while the shell
  // parses and writes, two more ride out a slow write or a collection pause on either side.
  // About 11 MB of base64 text is held at most.
  var FLUSHES_IN_FLIGHT = 4;
  var SLICE_BYTES = 0x8000;
  var SIZE_TOLERANCE = 4096;
  var TALVO_ADDRESS = new RegExp("^https://([a-z0-9-]+\\.)*" +
    PARENT_DOMAIN.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "/", "i");

  var jobs = new Map();

  function invoke(cmd, args) {
    args = args || {};
    try {
      var d = w.__DESKVIEW__;
      if (d && d.core && typeof d.core.invoke === "function") {
        return Promise.resolve(d.core.invoke(cmd, args));
      }
      var i = w.__DESKVIEW_INTERNALS__;
      if (i && typeof i.invoke === "function") return Promise.resolve(i.invoke(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
    return Promise.reject(new Error("no shell"));
  }

  function reply(fields) {
    var m = { talvoPelmakReply: 1 };
    for (var k in fields) {
      if (Object.prototype.hasOwnProperty.call(fields, k)) m[k] = fields[k];
    }
    try {
      w.postMessage(m, w.location.origin);
    } catch (e) {}
  }

  function errorText(e) {
    return e && typeof e === "object" && typeof e.message === "string" ? e.message : String(e);
  }

  function base64(bytes) {
    var bin = "";
    for (var i = 0; i < bytes.length; i += SLICE_BYTES) {
      bin += String.fromCharCode.apply(null, bytes.subarray(i, i + SLICE_BYTES));
    }
    return w.btoa(bin);
  }

  function fileName(addr, key) {
    var seg = addr.pathname.slice(addr.pathname.lastIndexOf("/") + 1);
    try {
      seg = decodeURIComponent(seg);
    } catch (e) {}
    return seg || key + ".exe";
  }

  function quiet(p) {
    if (p && typeof p.then === "function") p.then(null, function () {});
  }

  // The chunk commands of one download, sent without waiting for each answer (the shell writes
  // them in the order they arrive). The first failure is kept and calls onFailure; a later
  // failure only counts as answered, so no rejection is left unhandled.
  function chunkPipe(onFailure) {
    var out = 0;
    var failure = null;
    var wake = null;
    function answered() {
      out--;
      if (wake) {
        var w = wake;
        wake = null;
        w();
      }
    }
    return {
      send: function (data) {
        out++;
        invoke("talvo_pelmak_chunk", { data: data }).then(answered, function (e) {
          if (!failure) {
            failure = { error: e };
            onFailure();
          }
          answered();
        });
      },
      // Until fewer than `limit` answers are out, or a chunk has failed.
      room: async function (limit) {
        while (!failure && out >= limit) {
          await new Promise(function (r) {
            wake = r;
          });
        }
        if (failure) throw failure.error;
      }
    };
  }

  function state(key, name, extra) {
    var m = { op: "state", key: key, state: name };
    if (extra) {
      for (var k in extra) m[k] = extra[k];
    }
    reply(m);
  }

  async function install(d) {
    var key = d.key;
    var addr = null;
    try {
      addr = new w.URL(d.url, w.location.href);
    } catch (e) {}
    if (!addr || !TALVO_ADDRESS.test(addr.href)) {
      state(key, "failed", { reason: "not a Talvo address" });
      return;
    }
    var job = { cancelled: false, abort: typeof w.AbortController === "function" ? new w.AbortController() : null };
    jobs.set(key, job);
    var filename = fileName(addr, key);
    state(key, "downloading");
    try {
      var opts = { credentials: "include" };
      if (job.abort) opts.signal = job.abort.signal;
      var res = await w.fetch(addr.href, opts);
      if (!res.ok || !res.body) throw new Error("download " + res.status);
      var total = Number(res.headers.get("Content-Length")) || Number(d.size) || 0;
      await invoke("talvo_pelmak_begin", { filename: filename, total: total || null });

      var reader = res.body.getReader();
      // A failed chunk also ends a read that is still waiting for the network.
      var pipe = chunkPipe(function () {
        try {
          quiet(reader.cancel());
        } catch (e) {}
      });
      var parts = [];
      var buffered = 0;
      var received = 0;
      var lastTime = Date.now();
      var lastReceived = 0;
      var flush = async function () {
        if (!buffered) return;
        var all = new Uint8Array(buffered);
        var at = 0;
        for (var i = 0; i < parts.length; i++) {
          all.set(parts[i], at);
          at += parts[i].length;
        }
        parts = [];
        buffered = 0;
        // A single read can bring far more than a flush; the shell drops messages past its
        // bound (8 Mi characters), so anything over two flushes goes out a flush at a time.
        var piece = all.length > 2 * FLUSH_BYTES ? FLUSH_BYTES : all.length;
        for (at = 0; at < all.length; at += piece) {
          await pipe.room(FLUSHES_IN_FLIGHT);
          pipe.send(base64(all.subarray(at, at + piece)));
        }
      };
      for (;;) {
        var step = await reader.read();
        if (job.cancelled) throw new Error("cancelled");
        if (step.done) break;
        var chunk = step.value;
        parts.push(chunk);
        buffered += chunk.length;
        received += chunk.length;
        var now = Date.now();
        if (now - lastTime >= REPORT_MS) {
          var rate = (received - lastReceived) * 1000 / (now - lastTime);
          reply({ op: "progress", key: key, received: received, total: total, rate: rate });
          lastTime = now;
          lastReceived = received;
        }
        if (buffered >= FLUSH_BYTES) await flush();
      }
      await flush();
      await pipe.room(1);

      reply({ op: "progress", key: key, received: received, total: total || received, rate: 0 });
      state(key, "verifying");
      if (d.size != null && Math.abs(Number(d.size) - received) > SIZE_TOLERANCE) {
        throw new Error("size differs from the catalogue");
      }
      state(key, "installing");
      var result = await invoke("talvo_pelmak_install", { kind: d.kind || null });
      if (result && result.exit === 0) {
        state(key, "installed", { path: result.path || "" });
      } else {
        state(key, "failed", {
          reason: "installer exit " + (result && result.exit != null ? result.exit : "?")
        });
      }
    } catch (e) {
      try {
        await invoke("talvo_pelmak_cancel", {});
      } catch (ignored) {}
      state(key, job.cancelled ? "cancelled" : "failed", { reason: errorText(e) });
    } finally {
      if (jobs.get(key) === job) jobs.delete(key);
    }
  }

  w.addEventListener("message", function (ev) {
    try {
      if (ev.source !== w) return;
      var d = ev.data;
      if (!d || typeof d !== "object" || d.talvoPelmak !== 1) return;
      var id = d.id;
      switch (d.op) {
        case "hello":
          reply({ op: "hello", ok: true });
          break;
        case "installed":
          invoke("talvo_pelmak_installed", {}).then(function (apps) {
            reply({ op: "installed", id: id, apps: apps || [] });
          }, function () {
            reply({ op: "installed", id: id, apps: [] });
          });
          break;
        case "launch":
          invoke("talvo_pelmak_launch", { path: d.path == null ? "" : String(d.path) }).then(function () {
            reply({ op: "launched", id: id });
          }, function (e) {
            reply({ op: "launched", id: id, error: errorText(e) });
          });
          break;
        case "cancel": {
          var job = jobs.get(d.key);
          if (job) {
            job.cancelled = true;
            if (job.abort) {
              try {
                job.abort.abort();
              } catch (e) {}
            }
          }
          break;
        }
        case "install":
          install(d);
          break;
      }
    } catch (e) {}
  });

  reply({ op: "hello", ok: true });
})();
