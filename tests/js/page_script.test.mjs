// The injected page script run in node's vm against a stand-in window: the very file the build
// embeds, with the platform domain filled in the same way.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const DOMAIN = "talvo.test";
const SOURCE = readFileSync(new URL("../../scripts/page_script.js", import.meta.url), "utf8")
  .replaceAll("@TALVO_PARENT_DOMAIN@", DOMAIN);

const START = "https://app.talvo.test/app/sports?standalone=1&sv=1.2.0.11";
const tick = () => new Promise((r) => setImmediate(r));
async function settle(n = 20) {
  for (let i = 0; i < n; i++) await tick();
}

class FakeStorage {
  constructor() { this.map = new Map(); }
  getItem(k) { return this.map.has(k) ? this.map.get(k) : null; }
  setItem(k, v) { this.map.set(k, String(v)); }
}
const brokenStorage = {
  getItem() { throw new Error("SecurityError"); },
  setItem() { throw new Error("SecurityError"); },
};

// A window for one page load. `invoke(cmd, args)` answers the shell's commands.
function makeWindow({ href = START, panel = START, referrer = "", invoke, internals, storage,
                      now, fetch, top = true } = {}) {
  const listeners = [];
  const posted = [];
  const replaced = [];
  const calls = [];
  const clock = now || { t: 1_700_000_000_000 };
  const w = {
    URL, btoa, AbortController, console,
    Date: { now: () => clock.t },
    location: {
      get href() { return href; },
      get origin() { return new URL(href).origin; },
      get pathname() { return new URL(href).pathname; },
      get search() { return new URL(href).search; },
      replace(u) { replaced.push(u); },
    },
    document: { referrer },
    sessionStorage: storage || new FakeStorage(),
    __TL_PANEL_URL: panel,
    addEventListener(type, f) { if (type === "message") listeners.push(f); },
    // Messages and command arguments cross into this realm as copies, as they do in a browser.
    postMessage(data, targetOrigin) { posted.push({ data: structuredClone(data), targetOrigin }); },
  };
  w.window = w;
  w.top = top ? w : {};
  if (fetch) w.fetch = fetch;
  if (invoke) {
    w.__DESKVIEW__ = {
      core: {
        invoke(cmd, args) {
          const copy = JSON.parse(JSON.stringify(args));
          calls.push({ cmd, args: copy });
          return invoke(cmd, structuredClone(copy));
        },
      },
    };
  }
  if (internals) w.__DESKVIEW_INTERNALS__ = internals;
  vm.createContext(w);
  const load = () => vm.runInContext(SOURCE, w, { filename: "page_script.js" });
  load();
  // The page's own `window` as the script sees it (the context's global, not the sandbox).
  const self = vm.runInContext("globalThis", w);
  const dispatch = (data, { origin = new URL(href).origin, source = self } = {}) => {
    for (const f of listeners) f({ data, origin, source });
  };
  return { w, load, dispatch, posted, replaced, calls, clock, listeners };
}

// ---------------------------------------------------------------------------------------------
// Scope guard: the pure target rule.

test("scope target rule", () => {
  const { w } = makeWindow({ href: "https://app.talvo.test/app/sports/x" });
  const target = w.__tlScopeTarget;
  assert.equal(typeof target, "function");
  const o = "https://app.talvo.test";
  const cases = [
    // [start, here, referrer, expected]
    [START, o, "", START],
    [START, o + "/", "", START],
    [START, o + "/index.html", "", START],
    [START, o + "/index.htm", "", START],
    [START, o + "/home", "", START],
    [START, o + "/home/", "", ""],
    [START, o + "/index.php", "", ""],
    [START, o + "/HOME", "", ""],
    ...["auth", "next", "redirect", "share", "talvo_sso", "signin", "login", "ticket"]
      .map((k) => [START, o + "/?" + k + "=1", "", ""]),
    [START, o + "/?x=1&ticket", "", ""],
    [START, o + "/?authx=1", "", START],
    [START, o + "/app/chess", o + "/home", START],
    [START, o + "/app/chess", o + "/", START],
    [START, o + "/app/chess", o + "/home?auth=1", START],
    [START, o + "/app/chess", o + "/app/other", ""],
    [START, o + "/app/chess", "https://x.talvo.test/home", ""],
    [START, o + "/app/chess", "not an address", ""],
    [START, o + "/app/chess", "", ""],
    [START, o + "/app/chess?auth=1", o + "/home", ""],
    ["https://app.talvo.test/app/browser", o + "/", "", ""],
    ["https://app.talvo.test/app/browser/tab", o + "/home", "", ""],
    ["https://app.talvo.test/app/browsers", o + "/", "", "https://app.talvo.test/app/browsers"],
    [START, "https://x.talvo.test/", "", ""],
    [START, "http://app.talvo.test/", "", ""],
    [START, "https://app.talvo.test:8443/", "", ""],
    [START, o + "/app/sports", "", ""],
    [START, o + "/app/sports/", "", ""],
    [START, o + "/app/sports/live?x", o + "/home", ""],
    [START, o + "/app/sportsx", o + "/home", START],
    ["https://app.talvo.test/app/sports/deep/er", o + "/app/sports/z", o + "/", ""],
    ["https://app.talvo.test/app/", o + "/", "", ""],
    ["https://app.talvo.test/app", o + "/", "", ""],
    ["https://app.talvo.test/sports", o + "/", "", ""],
    ["not an address", o + "/", "", ""],
    [START, "nope", "", ""],
    ["HTTPS://APP.talvo.test/app/sports", o + "/", "", "HTTPS://APP.talvo.test/app/sports"],
  ];
  for (const [start, here, referrer, want] of cases) {
    assert.equal(target(start, here, referrer), want, `${start} | ${here} | ${referrer}`);
  }
});

// ---------------------------------------------------------------------------------------------
// Scope guard: what a page load does.

test("scope guard redirects only from the top frame with a start address", () => {
  const cases = [
    { opts: {}, want: [START] },
    { opts: { top: false }, want: [] },
    { opts: { panel: "" }, want: [] },
    { opts: { panel: 42 }, want: [] },
    { opts: { href: "https://app.talvo.test/?auth=1" }, want: [] },
    { opts: { href: "https://app.talvo.test/app/chess", referrer: "https://app.talvo.test/home" },
      want: [START] },
  ];
  for (const { opts, want } of cases) {
    const p = makeWindow({ href: "https://app.talvo.test/", ...opts });
    assert.deepEqual(p.replaced, want, JSON.stringify(opts));
  }
});

test("scope guard bounce counter in session storage", () => {
  const storage = new FakeStorage();
  const clock = { t: 1_700_000_000_000 };
  const land = () => makeWindow({ href: "https://app.talvo.test/", storage, now: clock }).replaced;
  assert.deepEqual(land(), [START]);
  assert.deepEqual(JSON.parse(storage.getItem("talvo.scope.bounce")), { n: 1, t: clock.t });
  clock.t += 1000;
  assert.deepEqual(land(), [START]);
  clock.t += 1000;
  assert.deepEqual(land(), [START]);
  clock.t += 1000;
  assert.deepEqual(land(), [], "fourth bounce within the window stays");
  assert.equal(JSON.parse(storage.getItem("talvo.scope.bounce")).n, 3);
  clock.t += 15_000;
  assert.deepEqual(land(), [START], "after 15 s the count starts again");
  assert.deepEqual(JSON.parse(storage.getItem("talvo.scope.bounce")), { n: 1, t: clock.t });
});

test("scope guard reads odd bounce records", () => {
  const t = 1_700_000_000_000;
  const cases = [
    // [stored text, redirects, n stored afterwards]
    [JSON.stringify({ n: 2.9, t: t - 10 }), true, 3],
    [JSON.stringify({ n: 3, t: t - 14_999 }), false, 3],
    [JSON.stringify({ n: 3, t: t - 15_000 }), true, 1],
    [JSON.stringify({ n: "5", t: t - 10 }), true, 1],
    [JSON.stringify({ n: 5, t: String(t) }), true, 1],
    [JSON.stringify({ n: 5 }), true, 1],
    ["null", true, 1],
    ["7", true, 1],
  ];
  for (const [stored, redirects, n] of cases) {
    const storage = new FakeStorage();
    storage.setItem("talvo.scope.bounce", stored);
    const p = makeWindow({ href: "https://app.talvo.test/home", storage, now: { t } });
    assert.equal(p.replaced.length, redirects ? 1 : 0, stored);
    assert.equal(JSON.parse(storage.getItem("talvo.scope.bounce")).n, n, stored);
  }
});

test("scope guard falls back to the tlb key without session storage", () => {
  const cases = [
    ["https://app.talvo.test/", START + "&tlb=1"],
    ["https://app.talvo.test/?tlb=1", START + "&tlb=2"],
    ["https://app.talvo.test/?tlb=2", null],
    ["https://app.talvo.test/?a=b&tlb=7", null],
    ["https://app.talvo.test/?xtlb=5", START + "&tlb=1"],
    ["https://app.talvo.test/?tlb=x&tlb=5", START + "&tlb=1"],
    ["https://app.talvo.test/#&tlb=5", START + "&tlb=1"],
  ];
  for (const [href, want] of cases) {
    const p = makeWindow({ href, storage: brokenStorage });
    assert.deepEqual(p.replaced, want ? [want] : [], href);
  }
  // A start address that already carries the key gets it replaced, not doubled.
  const p = makeWindow({ href: "https://app.talvo.test/?tlb=1", panel: START + "&tlb=9",
                         storage: brokenStorage });
  assert.deepEqual(p.replaced, [START + "&tlb=2"]);
  // Storage whose very methods cannot be reached behaves the same.
  assert.deepEqual(makeWindowNoStorage().replaced, [START + "&tlb=1"]);
});

function makeWindowNoStorage() {
  // sessionStorage getter that throws, as in a sandboxed document.
  const storage = {};
  Object.defineProperty(storage, "getItem", { get() { throw new Error("denied"); } });
  return makeWindow({ href: "https://app.talvo.test/", storage });
}

test("each part installs once per page", () => {
  const p = makeWindow({ href: "https://app.talvo.test/", invoke: () => Promise.resolve(true) });
  assert.equal(p.w.__TALVO_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.equal(p.w.__TALVO_DESKTOP__, true);
  assert.equal(p.w.__TL_SCOPE_GUARD__, true);
  const listeners = p.listeners.length;
  p.load();
  assert.equal(p.listeners.length, listeners);
  assert.equal(p.replaced.length, 1);
});

// ---------------------------------------------------------------------------------------------
// Speech bridge.

function speechPage({ available = true, origin, href = START } = {}) {
  const p = makeWindow({
    href,
    invoke: (cmd) => {
      if (cmd === "tts_available") {
        return typeof available === "function" ? available() : Promise.resolve(available);
      }
      return Promise.resolve(null);
    },
  });
  return p;
}

test("trusted origins", async () => {
  const cases = [
    ["https://app.talvo.test", true],
    ["https://talvo.test", true],
    ["https://a.b.talvo.test", true],
    ["http://x.talvo.test:8080", true],
    ["https://localhost", true],
    ["http://127.0.0.1:3000", true],
    ["https://evil.test", false],
    ["https://talvo.test.evil.test", false],
    ["https://eviltalvo.test", false],
    ["https://127.0.0.2", false],
    ["null", false],
    ["", false],
  ];
  for (const [origin, trusted] of cases) {
    const p = speechPage();
    p.dispatch({ type: "talvo.tts.speak", text: "hi" }, { origin });
    await settle();
    assert.equal(p.calls.some((c) => c.cmd === "tts_speak"), trusted, origin);
  }
  // The page's own origin is trusted whatever its host.
  const own = speechPage({ href: "https://other.test/app/x" });
  own.dispatch({ type: "talvo.tts.speak", text: "hi" }, { origin: "https://other.test" });
  await settle();
  assert.ok(own.calls.some((c) => c.cmd === "tts_speak"));
});

test("speech fields", async () => {
  const long = "a".repeat(500);
  const cases = [
    // [message fields, expected tts_speak args or null for no call]
    [{ text: "hello" }, { text: "hello", lang: "fa-IR", rate: 1 }],
    [{ text: long }, { text: "a".repeat(400), lang: "fa-IR", rate: 1 }],
    [{ text: "  " + "b".repeat(398) + "  tail" }, { text: "b".repeat(398), lang: "fa-IR", rate: 1 }],
    [{ text: "\u{1F600}".repeat(401) }, { text: "\u{1F600}".repeat(400), lang: "fa-IR", rate: 1 }],
    [{ text: "   \n\t " }, null],
    [{ text: "" }, null],
    [{ text: 42 }, null],
    [{}, null],
    [{ text: " x ", lang: "en_US" }, { text: "x", lang: "en_US", rate: 1 }],
    [{ text: "x", lang: 7 }, { text: "x", lang: "fa-IR", rate: 1 }],
    [{ text: "x", lang: "" }, { text: "x", lang: "", rate: 1 }],
    [{ text: "x", rate: 0 }, { text: "x", lang: "fa-IR", rate: 1 }],
    [{ text: "x", rate: 0.5 }, { text: "x", lang: "fa-IR", rate: 0.5 }],
    [{ text: "x", rate: 2 }, { text: "x", lang: "fa-IR", rate: 2 }],
    [{ text: "x", rate: 2.5 }, { text: "x", lang: "fa-IR", rate: 1 }],
    [{ text: "x", rate: -1 }, { text: "x", lang: "fa-IR", rate: 1 }],
    [{ text: "x", rate: "1.5" }, { text: "x", lang: "fa-IR", rate: 1 }],
    [{ text: "x", rate: NaN }, { text: "x", lang: "fa-IR", rate: 1 }],
  ];
  for (const [fields, want] of cases) {
    const p = speechPage();
    p.dispatch({ type: "talvo.tts.speak", ...fields });
    await settle();
    const speak = p.calls.filter((c) => c.cmd === "tts_speak");
    const label = JSON.stringify(fields).slice(0, 60);
    if (want === null) {
      assert.deepEqual(p.calls, [], label + " runs no probe either");
    } else {
      assert.deepEqual(p.calls.map((c) => c.cmd), ["tts_available", "tts_speak"], label);
      assert.deepEqual(speak[0].args, want, label);
    }
  }
});

test("speech messages that are ignored", async () => {
  const cases = [null, "talvo.tts.speak", { type: 1 }, { type: "talvo.ttsspeak", text: "x" },
    { type: "x.talvo.tts.speak", text: "x" }, { type: "talvo.tts.pong" }];
  for (const data of cases) {
    const p = speechPage();
    p.dispatch(data);
    await settle();
    assert.deepEqual(p.calls, [], JSON.stringify(data));
    assert.deepEqual(p.posted, []);
  }
});

test("speech probe runs once and decides speak, stop and ping", async () => {
  const cases = [
    // [what tts_available answers, speech available]
    [() => Promise.resolve(true), true],
    [() => Promise.resolve(1), true],
    [() => Promise.resolve(false), false],
    [() => Promise.resolve(null), false],
    [() => Promise.reject("Command tts_available not allowed by ACL"), false],
    [() => null, false],
    [() => true, false],
    [() => { throw new Error("boom"); }, false],
  ];
  for (const [available, ok] of cases) {
    const p = speechPage({ available });
    p.dispatch({ type: "talvo.tts.stop" });
    await settle();
    assert.deepEqual(p.calls, [], "a stop before any probe invokes nothing");
    p.dispatch({ type: "talvo.tts.ping" });
    p.dispatch({ type: "talvo.tts.speak", text: "one" });
    await settle();
    p.dispatch({ type: "talvo.tts.speak", text: "two" });
    p.dispatch({ type: "talvo.tts.stop" });
    p.dispatch({ type: "talvo.tts.ping" }, { origin: "null" });
    p.dispatch({ type: "talvo.tts.ping" });
    await settle();
    const cmds = p.calls.map((c) => c.cmd);
    assert.equal(cmds.filter((c) => c === "tts_available").length, 1, String(available));
    if (ok) {
      assert.deepEqual(cmds, ["tts_available", "tts_speak", "tts_speak", "tts_stop"]);
      assert.deepEqual(p.posted, [
        { data: { type: "talvo.tts.pong" }, targetOrigin: "https://app.talvo.test" },
        { data: { type: "talvo.tts.pong" }, targetOrigin: "https://app.talvo.test" },
      ], "the ping from an untrusted \"null\" origin is ignored");
    } else {
      assert.deepEqual(cmds, ["tts_available"]);
      assert.deepEqual(p.posted, []);
    }
  }
});

test("ping answers the source window, and a stop during the probe does nothing", async () => {
  let answer;
  const p = speechPage({ available: () => new Promise((r) => { answer = r; }) });
  const source = { got: [], postMessage(data, origin) { this.got.push({ data: structuredClone(data), origin }); } };
  p.dispatch({ type: "talvo.tts.ping" }, { source });
  p.dispatch({ type: "talvo.tts.ping" }, { source: null });
  p.dispatch({ type: "talvo.tts.stop" });
  await settle();
  assert.deepEqual(p.calls.map((c) => c.cmd), ["tts_available"]);
  answer(true);
  await settle();
  assert.deepEqual(source.got, [{ data: { type: "talvo.tts.pong" }, origin: "https://app.talvo.test" }]);
  assert.equal(p.posted.length, 1, "no source: posted to this window");
  const broken = { postMessage() { throw new Error("detached"); } };
  p.dispatch({ type: "talvo.tts.ping" }, { source: broken });
  await settle();
  p.dispatch({ type: "talvo.tts.stop" });
  await settle();
  assert.deepEqual(p.calls.map((c) => c.cmd), ["tts_available", "tts_stop"]);
});

test("speech without the framework's invoke object is silently unavailable", async () => {
  const p = makeWindow({});
  p.dispatch({ type: "talvo.tts.ping" });
  p.dispatch({ type: "talvo.tts.speak", text: "x" });
  await settle();
  assert.deepEqual(p.posted, []);
});

// ---------------------------------------------------------------------------------------------
// Package-install bridge.

const STORE = "https://app.talvo.test/app/pelmak-desktop/store";

function byteAt(i) { return (i * 7 + 3) % 256; }
function blob(n) {
  const b = new Uint8Array(n);
  for (let i = 0; i < n; i++) b[i] = byteAt(i);
  return b;
}

// A body whose every 4-byte group holds its own index, so bytes out of order show.
function numbered(n) {
  const b = new Uint8Array(n);
  const v = new DataView(b.buffer);
  for (let i = 0; i + 4 <= n; i += 4) v.setUint32(i, i / 4, true);
  return b;
}

// A fetch that serves `body` in pieces of `piece` bytes; `gate` (optional) is awaited before
// each read so a test can act in the middle of a download. Cancelling the reader ends a read
// that waits, as a stream reader's cancel does.
function fakeFetch({ status = 200, body = new Uint8Array(0), piece = 65536, contentLength = true,
                     noBody = false, gate, onRead } = {}) {
  const requests = [];
  const fetch = async (url, opts) => {
    requests.push({ url, opts });
    const signal = opts && opts.signal;
    let at = 0;
    let ended = null;
    const headers = new Map();
    if (contentLength) headers.set("content-length", String(body.length));
    const done = { done: true, value: undefined };
    const next = async () => {
      if (gate) await gate(at);
      if (fetch.cancelled) return done;
      if (signal && signal.aborted) {
        const e = new Error("The operation was aborted.");
        e.name = "AbortError";
        throw e;
      }
      if (onRead) onRead(at);
      if (at >= body.length) return done;
      const value = body.subarray(at, at + piece);
      at += value.length;
      return { done: false, value };
    };
    const reader = {
      read() {
        return new Promise((resolve, reject) => {
          ended = () => resolve(done);
          next().then(resolve, reject);
        });
      },
      cancel() {
        fetch.cancelled = true;
        if (ended) ended();
        return Promise.resolve();
      },
    };
    return {
      ok: status >= 200 && status < 300,
      status,
      headers: { get: (k) => (headers.has(k.toLowerCase()) ? headers.get(k.toLowerCase()) : null) },
      body: noBody ? null : { getReader: () => reader },
    };
  };
  fetch.requests = requests;
  fetch.cancelled = false;
  return fetch;
}

// A shell whose slot commands keep what they are sent.
function fakeShell({ install = { exit: 0, path: "/home/u/Applications/x.AppImage" }, fail = {} } = {}) {
  const shell = { begun: null, data: [], cancelled: 0 };
  shell.invoke = (cmd, args) => {
    if (fail[cmd]) return Promise.reject(fail[cmd]);
    switch (cmd) {
      case "talvo_pelmak_begin": shell.begun = args; return Promise.resolve("/tmp/talvo-pelmak/" + args.filename);
      case "talvo_pelmak_chunk": shell.data.push(args.data); return Promise.resolve(0);
      case "talvo_pelmak_cancel": shell.cancelled++; return Promise.resolve(null);
      case "talvo_pelmak_install": return Promise.resolve(install);
      case "talvo_pelmak_installed": return Promise.resolve([{ key: "a.AppImage" }]);
      case "talvo_pelmak_launch": return Promise.resolve(null);
    }
    return Promise.reject("Command " + cmd + " not found");
  };
  return shell;
}

// The same shell, but every chunk's answer waits until the test gives it, in any order.
function heldShell(opts) {
  const shell = fakeShell(opts);
  const plain = shell.invoke;
  shell.held = [];
  shell.maxOut = 0;
  shell.out = () => shell.held.filter((h) => !h.done).length;
  shell.invoke = (cmd, args) => {
    if (cmd !== "talvo_pelmak_chunk") return plain(cmd, args);
    shell.data.push(args.data);
    return new Promise((resolve, reject) => {
      const h = { done: false };
      h.resolve = (v) => { h.done = true; resolve(v); };
      h.reject = (e) => { h.done = true; reject(e); };
      shell.held.push(h);
      shell.maxOut = Math.max(shell.maxOut, shell.out());
    });
  };
  return shell;
}

// Rejections nobody handled while `body` ran, the page's realm included.
async function unhandled(body) {
  const seen = [];
  const note = (e) => seen.push(String(e));
  process.on("unhandledRejection", note);
  try {
    await body();
    await settle(20);
  } finally {
    process.off("unhandledRejection", note);
  }
  return seen;
}

function storePage({ shell = fakeShell(), fetch = fakeFetch(), href = STORE, now } = {}) {
  const p = makeWindow({ href, invoke: shell.invoke, fetch, now });
  p.shell = shell;
  p.fetch = fetch;
  p.replies = () => p.posted.map((m) => m.data).filter((d) => d.op !== "hello");
  p.states = (key) => p.replies().filter((d) => d.op === "state" && d.key === key).map((d) => d.state);
  p.request = (fields, opts) => p.dispatch({ talvoPelmak: 1, ...fields }, opts);
  return p;
}

test("install bridge is active only on the package-store panel with a shell", () => {
  const hello = (p) => p.posted.filter((m) => m.data.op === "hello").length;
  const cases = [
    [{ href: STORE, invoke: () => null }, 1],
    [{ href: "https://app.talvo.test/app/pelmak-desktop", invoke: () => null }, 1],
    [{ href: "https://app.talvo.test/app/pelmak-desktop?x=1", invoke: () => null }, 1],
    [{ href: "https://app.talvo.test/app/pelmak-desktop/", invoke: () => null }, 1],
    [{ href: "https://app.talvo.test/app/pelmak-desktopx", invoke: () => null }, 0],
    [{ href: "https://app.talvo.test/x/app/pelmak-desktop", invoke: () => null }, 0],
    [{ href: STORE, internals: { invoke: () => null } }, 1],
    [{ href: STORE }, 0],
  ];
  for (const [opts, want] of cases) {
    const p = makeWindow(opts);
    assert.equal(hello(p), want, JSON.stringify(opts));
    if (want) {
      assert.deepEqual(p.posted[0], { data: { talvoPelmakReply: 1, op: "hello", ok: true },
                                      targetOrigin: "https://app.talvo.test" });
      p.load();
      assert.equal(hello(p), 1, "installed once per page");
    }
  }
});

test("install bridge requests: marker, source, hello, installed, launch", async () => {
  const p = storePage();
  p.posted.length = 0;
  p.dispatch({ talvoPelmak: "1", op: "hello" });
  p.dispatch({ talvoPelmak: 1, op: "hello" }, { source: {} });
  p.dispatch({ op: "hello" });
  await settle();
  assert.deepEqual(p.posted, [], "wrong marker or another window's message is ignored");
  p.request({ op: "hello" });
  p.request({ op: "installed", id: 3 });
  p.request({ op: "launch", id: 4, path: "/home/u/Applications/talvo.AppImage" });
  p.request({ op: "launch", id: 5 });
  await settle();
  assert.deepEqual(p.posted.map((m) => m.data), [
    { talvoPelmakReply: 1, op: "hello", ok: true },
    { talvoPelmakReply: 1, op: "installed", id: 3, apps: [{ key: "a.AppImage" }] },
    { talvoPelmakReply: 1, op: "launched", id: 4 },
    { talvoPelmakReply: 1, op: "launched", id: 5 },
  ]);
  assert.deepEqual(p.calls.filter((c) => c.cmd === "talvo_pelmak_launch").map((c) => c.args),
    [{ path: "/home/u/Applications/talvo.AppImage" }, { path: "" }]);

  const q = storePage({ shell: fakeShell({ fail: { talvo_pelmak_installed: "boom",
                                                   talvo_pelmak_launch: "not a Talvo program" } }) });
  q.request({ op: "installed", id: 1 });
  q.request({ op: "launch", id: 2, path: "/bin/sh" });
  await settle();
  assert.deepEqual(q.replies(), [
    { talvoPelmakReply: 1, op: "installed", id: 1, apps: [] },
    { talvoPelmakReply: 1, op: "launched", id: 2, error: "not a Talvo program" },
  ]);
});

test("install bridge falls back to the internal IPC object, else 'no shell'", async () => {
  const seen = [];
  const p = makeWindow({ href: STORE, internals: { invoke: (cmd, args) => { seen.push([cmd, structuredClone(args)]); return Promise.resolve([1]); } } });
  p.dispatch({ talvoPelmak: 1, op: "installed", id: 9 });
  await settle();
  assert.deepEqual(seen, [["talvo_pelmak_installed", {}]]);
  assert.deepEqual(p.posted.at(-1).data, { talvoPelmakReply: 1, op: "installed", id: 9, apps: [1] });

  const q = makeWindow({ href: STORE, internals: {} });
  q.dispatch({ talvoPelmak: 1, op: "launch", id: 1, path: "x" });
  await settle();
  assert.deepEqual(q.posted.at(-1).data, { talvoPelmakReply: 1, op: "launched", id: 1, error: "no shell" });
});

test("install address check and file name", async () => {
  const cases = [
    // [url, file name, or null for "not a Talvo address"]
    ["https://app.talvo.test/dl/Talvo-Player-2.4.1.AppImage", "Talvo-Player-2.4.1.AppImage"],
    ["/dl/Setup%201.0.exe?x=1#y", "Setup 1.0.exe"],
    ["pkg.deb", "pkg.deb"],
    ["https://talvo.test/a/b.deb", "b.deb"],
    ["https://CDN-2.Files.TALVO.test/p/x.msi", "x.msi"],
    ["https://app.talvo.test/dl/", "k1.exe"],
    ["https://app.talvo.test", "k1.exe"],
    ["https://app.talvo.test/dl/%E0%A4%A.exe", "%E0%A4%A.exe"],
    ["http://app.talvo.test/x.deb", null],
    ["https://evil.test/x.deb", null],
    ["https://talvo.test.evil.test/x.deb", null],
    ["https://eviltalvo.test/x.deb", null],
    ["https://app.talvo.test:8443/x.deb", null],
    ["https://u:p@app.talvo.test/x.deb", null],
    ["https://a_b.talvo.test/x.deb", null],
    ["ftp://app.talvo.test/x.deb", null],
    ["https://[::1]/x.deb", null],
  ];
  for (const [url, name] of cases) {
    const p = storePage({ fetch: fakeFetch({ body: blob(10) }) });
    p.request({ op: "install", key: "k1", url });
    await settle();
    if (name === null) {
      assert.deepEqual(p.replies(), [{ talvoPelmakReply: 1, op: "state", key: "k1", state: "failed",
                                       reason: "not a Talvo address" }], url);
      assert.equal(p.fetch.requests.length, 0, "no download starts");
      assert.deepEqual(p.calls, []);
    } else {
      assert.equal(p.shell.begun && p.shell.begun.filename, name, url);
      assert.equal(p.fetch.requests[0].opts.credentials, "include");
      assert.ok(p.fetch.requests[0].opts.signal, "fetch gets the job's abort signal");
    }
  }
});

test("install job: states, progress, flushes and the install result", async () => {
  const size = (5 << 20) + 12345;
  const clock = { t: 1_000 };
  // Every read takes 100 ms of page time.
  const fetch = fakeFetch({ body: blob(size), piece: 300_000, onRead: () => { clock.t += 100; } });
  const p = storePage({ fetch, now: clock });
  p.request({ op: "install", key: "k", url: "/dl/Talvo-X.AppImage", size, kind: "appimage" });
  await settle(200);
  assert.deepEqual(p.states("k"), ["downloading", "verifying", "installing", "installed"]);
  const replies = p.replies();
  assert.deepEqual(replies.at(-1), { talvoPelmakReply: 1, op: "state", key: "k", state: "installed",
                                     path: "/home/u/Applications/x.AppImage" });
  assert.deepEqual(p.shell.begun, { filename: "Talvo-X.AppImage", total: size });
  assert.deepEqual(p.calls.find((c) => c.cmd === "talvo_pelmak_install").args, { kind: "appimage" });

  // The slot received exactly the bytes, in flushes of at least 2 MiB but the last.
  const parts = p.shell.data.map((d) => Buffer.from(d, "base64"));
  assert.deepEqual(Buffer.concat(parts), Buffer.from(blob(size)));
  for (const part of parts.slice(0, -1)) assert.ok(part.length >= 2 << 20 && part.length < (2 << 20) + 300_000);
  assert.equal(parts.length, 3);

  // Progress every 500 ms of page time, then the closing report.
  const progress = replies.filter((d) => d.op === "progress");
  const last = progress.at(-1);
  assert.deepEqual(last, { talvoPelmakReply: 1, op: "progress", key: "k", received: size, total: size, rate: 0 });
  const middle = progress.slice(0, -1);
  assert.ok(middle.length >= 2);
  for (const m of middle) {
    assert.equal(m.total, size);
    assert.equal(m.rate, 1_500_000 * 1000 / 500, "5 reads of 300,000 bytes in 500 ms");
  }
  // Order: downloading, progress..., verifying, installing, installed.
  const ops = replies.map((d) => (d.op === "state" ? d.state : d.op));
  assert.equal(ops[0], "downloading");
  assert.deepEqual(ops.slice(-4), ["progress", "verifying", "installing", "installed"]);
  assert.equal(p.shell.cancelled, 0);
});

test("install job: base64 of a flush is plain base64 of its bytes", async () => {
  for (const size of [1, 3, 0x7fff, 0x8000, 0x8001, 0x8000 * 3 + 7, (2 << 20) + 1]) {
    const body = new Uint8Array(size);
    for (let i = 0; i < size; i++) body[i] = (i * 131 + 17) & 0xff;
    const p = storePage({ fetch: fakeFetch({ body, piece: size }) });
    p.request({ op: "install", key: "b", url: "/x.deb" });
    await settle(50);
    assert.deepEqual(p.shell.data, [Buffer.from(body).toString("base64")], String(size));
  }
  // A read that brings more than two flushes goes out a flush at a time, so no message passes
  // the shell's bound.
  {
    const size = (9 << 20) + 5;
    const body = numbered(size);
    const p = storePage({ fetch: fakeFetch({ body, piece: size }) });
    p.request({ op: "install", key: "big", url: "/x.deb" });
    await settle(100);
    const parts = p.shell.data.map((d) => Buffer.from(d, "base64"));
    assert.deepEqual(parts.map((x) => x.length), [2 << 20, 2 << 20, 2 << 20, 2 << 20, (1 << 20) + 5]);
    assert.deepEqual(Buffer.concat(parts), Buffer.from(body));
    assert.deepEqual(p.states("big"), ["downloading", "verifying", "installing", "installed"]);
  }
  // An empty body sends no chunk at all.
  const p = storePage({ fetch: fakeFetch({ body: new Uint8Array(0) }) });
  p.request({ op: "install", key: "e", url: "/x.deb" });
  await settle(50);
  assert.deepEqual(p.shell.data, []);
  assert.deepEqual(p.states("e"), ["downloading", "verifying", "installing", "installed"]);
});

test("install job: totals and the catalogue size tolerance", async () => {
  const n = 10_000;
  const cases = [
    // [fields, content-length sent, begin total, final progress total, states, reason]
    [{}, true, n, n, ["downloading", "verifying", "installing", "installed"]],
    [{}, false, null, n, ["downloading", "verifying", "installing", "installed"]],
    [{ size: n + 500 }, false, n + 500, n + 500, ["downloading", "verifying", "installing", "installed"]],
    [{ size: n + 4096 }, true, n, n, ["downloading", "verifying", "installing", "installed"]],
    [{ size: n - 4096 }, true, n, n, ["downloading", "verifying", "installing", "installed"]],
    [{ size: n + 4097 }, true, n, n, ["downloading", "verifying", "failed"], "size differs from the catalogue"],
    [{ size: n - 4097 }, false, n - 4097, n - 4097, ["downloading", "verifying", "failed"], "size differs from the catalogue"],
  ];
  for (const [fields, contentLength, beginTotal, finalTotal, states, reason] of cases) {
    const p = storePage({ fetch: fakeFetch({ body: blob(n), contentLength }) });
    p.request({ op: "install", key: "s", url: "/a.AppImage", ...fields });
    await settle(50);
    const label = JSON.stringify([fields, contentLength]);
    assert.equal(p.shell.begun.total, beginTotal, label);
    assert.equal(p.replies().filter((d) => d.op === "progress").at(-1).total, finalTotal, label);
    assert.deepEqual(p.states("s"), states, label);
    const end = p.replies().at(-1);
    if (reason) {
      assert.equal(end.reason, reason, label);
      assert.equal(p.shell.cancelled, 1, "the partial file is dropped");
      assert.ok(!p.calls.some((c) => c.cmd === "talvo_pelmak_install"));
    }
  }
});

test("install job: failures and their reasons", async () => {
  const cases = [
    // [name, page setup, reason, cancel called]
    ["404", { fetch: fakeFetch({ status: 404 }) }, "download 404", 1],
    ["no body", { fetch: fakeFetch({ noBody: true }) }, "download 200", 1],
    ["network", { fetch: () => Promise.reject(new TypeError("Load failed")) }, "Load failed", 1],
    ["begin refused", { shell: fakeShell({ fail: { talvo_pelmak_begin: "bad installer name" } }) },
      "bad installer name", 1],
    ["chunk refused", { shell: fakeShell({ fail: { talvo_pelmak_chunk: "no download in progress" } }) },
      "no download in progress", 1],
    ["install refused", { shell: fakeShell({ fail: { talvo_pelmak_install: "incomplete download" } }) },
      "incomplete download", 1],
    ["cancel fails too", { shell: fakeShell({ fail: { talvo_pelmak_begin: "x", talvo_pelmak_cancel: "y" } }) },
      "x", 0],
    ["exit 100", { shell: fakeShell({ install: { exit: 100 } }) }, "installer exit 100", 0],
    ["exit -1", { shell: fakeShell({ install: { exit: -1 } }) }, "installer exit -1", 0],
    ["no result", { shell: fakeShell({ install: null }) }, "installer exit ?", 0],
  ];
  for (const [name, setup, reason, cancels] of cases) {
    const p = storePage({ fetch: fakeFetch({ body: blob(100) }), ...setup });
    p.request({ op: "install", key: "f", url: "/a.deb" });
    await settle(50);
    const end = p.replies().at(-1);
    assert.deepEqual(end, { talvoPelmakReply: 1, op: "state", key: "f", state: "failed", reason }, name);
    assert.equal(p.shell.cancelled, cancels, name);
  }
  // Installed without a path: the empty text.
  const p = storePage({ shell: fakeShell({ install: { exit: 0 } }), fetch: fakeFetch({ body: blob(5) }) });
  p.request({ op: "install", key: "d", url: "/a.deb" });
  await settle(50);
  assert.deepEqual(p.replies().at(-1), { talvoPelmakReply: 1, op: "state", key: "d", state: "installed", path: "" });
});

test("install job: cancel in the middle", async () => {
  let release;
  const gate = (at) => (at >= 3 * 65536 ? new Promise((r) => { release = r; }) : undefined);
  const fetch = fakeFetch({ body: blob(20 * 65536), gate });
  const p = storePage({ fetch });
  p.request({ op: "install", key: "c", url: "/a.AppImage" });
  p.request({ op: "install", key: "other", url: "https://evil.test/a" });
  await settle(50);
  assert.ok(release, "download is under way");
  p.request({ op: "cancel", key: "nobody" });
  p.request({ op: "cancel", key: "c" });
  assert.ok(fetch.requests[0].opts.signal.aborted, "cancel aborts the fetch");
  release();
  await settle(50);
  assert.deepEqual(p.states("c"), ["downloading", "cancelled"]);
  assert.equal(p.replies().at(-1).reason, "The operation was aborted.");
  assert.equal(p.shell.cancelled, 1);
  assert.ok(!p.calls.some((c) => c.cmd === "talvo_pelmak_install"));
  // A cancel for a finished job does nothing.
  p.request({ op: "cancel", key: "c" });
  await settle();
  assert.equal(p.shell.cancelled, 1);
});

test("install job: cancel seen after a read without an abort controller", async () => {
  let release;
  const gate = (at) => (at === 65536 ? new Promise((r) => { release = r; }) : undefined);
  const p = storePage({ fetch: fakeFetch({ body: blob(4 * 65536), gate }) });
  p.w.AbortController = undefined;
  p.request({ op: "install", key: "c", url: "/a.AppImage" });
  await settle(50);
  p.request({ op: "cancel", key: "c" });
  release();
  await settle(50);
  assert.deepEqual(p.replies().at(-1), { talvoPelmakReply: 1, op: "state", key: "c", state: "cancelled",
                                         reason: "cancelled" });
  assert.equal(p.fetch.requests[0].opts.signal, undefined);
});

test("install job: flushes go out in order without waiting, four at most, all answered before verifying", async () => {
  const MiB = 1 << 20;
  const body = numbered(9 * 2 * MiB + 777);
  const shell = heldShell();
  const p = storePage({ shell, fetch: fakeFetch({ body, piece: MiB }) });
  const seen = await unhandled(async () => {
    p.request({ op: "install", key: "p", url: "/a.AppImage" });
    await settle(100);
    assert.equal(shell.held.length, 4, "four flushes out before any answer");
    assert.equal(p.fetch.requests.length, 1);

    // Answers out of order: the newest first, the very first chunk's answer kept to the end.
    while (shell.held.length < 10) {
      const sent = shell.held.length;
      shell.held.filter((h) => !h.done && h !== shell.held[0]).at(-1).resolve(0);
      await settle(50);
      assert.equal(shell.held.length, sent + 1, "one answer lets exactly one more flush go");
    }
    for (const h of shell.held.slice(1)) h.resolve(0);
    await settle(50);
    assert.deepEqual(p.states("p"), ["downloading"], "no verifying while one answer is out");
    assert.ok(!p.replies().some((d) => d.op === "progress" && d.rate === 0));
    shell.held[0].resolve(0);
    await settle(50);
  });
  assert.deepEqual(seen, []);
  assert.equal(shell.maxOut, 4);
  assert.deepEqual(p.states("p"), ["downloading", "verifying", "installing", "installed"]);
  assert.deepEqual(p.calls.map((c) => c.cmd),
    ["talvo_pelmak_begin", ...Array(10).fill("talvo_pelmak_chunk"), "talvo_pelmak_install"]);
  const parts = shell.data.map((d) => Buffer.from(d, "base64"));
  assert.deepEqual(parts.map((b) => b.length), [...Array(9).fill(2 * MiB), 777]);
  assert.ok(Buffer.concat(parts).equals(Buffer.from(body)), "chunks are sent in the body's order");
  assert.equal(shell.cancelled, 0);
});

test("install job: the first chunk that fails ends a pipelined download", async () => {
  const MiB = 1 << 20;
  const ENOSPC = "No space left on device (os error 28)";
  const cases = [
    {
      name: "two failures at once while four are out",
      size: 12 * MiB,
      fail: async (shell) => {
        assert.equal(shell.held.length, 4);
        shell.held[1].reject(ENOSPC);
        shell.held[2].reject("bad base64");
        await settle(50);
        // Answers after the failure change nothing.
        shell.held[0].resolve(2 * MiB);
        shell.held[3].resolve(8 * MiB);
      },
      chunks: 4,
    },
    {
      name: "failure while a read waits for the network",
      size: 12 * MiB,
      gate: (at, hold) => (at >= 5 * MiB ? hold : undefined),
      fail: async (shell, p) => {
        assert.equal(shell.held.length, 2);
        shell.held[0].reject(ENOSPC);
      },
      chunks: 2,
    },
    {
      name: "failure of the last chunk",
      size: 5 * MiB,
      fail: async (shell, p) => {
        assert.equal(shell.held.length, 3);
        shell.held[0].resolve(2 * MiB);
        shell.held[1].resolve(4 * MiB);
        await settle(50);
        assert.deepEqual(p.states("f"), ["downloading"]);
        shell.held[2].reject(ENOSPC);
      },
      chunks: 3,
    },
  ];
  for (const c of cases) {
    const shell = heldShell();
    let release;
    const hold = new Promise((r) => { release = r; });
    const gate = c.gate && ((at) => c.gate(at, hold));
    const p = storePage({ shell, fetch: fakeFetch({ body: blob(c.size), piece: MiB, gate }) });
    const seen = await unhandled(async () => {
      p.request({ op: "install", key: "f", url: "/a.AppImage" });
      await settle(100);
      await c.fail(shell, p);
      await settle(50);
      assert.deepEqual(p.states("f"), ["downloading", "failed"], c.name + ": ended without the read");
      release();
      await settle(50);
    });
    assert.deepEqual(seen, [], c.name);
    assert.deepEqual(p.replies().at(-1),
      { talvoPelmakReply: 1, op: "state", key: "f", state: "failed", reason: ENOSPC }, c.name);
    assert.deepEqual(p.states("f"), ["downloading", "failed"], c.name);
    assert.deepEqual(p.calls.map((x) => x.cmd),
      ["talvo_pelmak_begin", ...Array(c.chunks).fill("talvo_pelmak_chunk"), "talvo_pelmak_cancel"],
      c.name + ": nothing is sent after the failure but the cancel");
    assert.ok(p.fetch.cancelled, c.name + ": the body is let go");
  }
});
