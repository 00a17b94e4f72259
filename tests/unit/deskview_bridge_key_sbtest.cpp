// The invoke key in a real web view, seen from the native side that knows it: one key per
// committed document, none for a frame, none for a document that is gone, never within reach of
// anything a page defines; and the bounds on what a key holder may send.
//
// One shell-less app runs a scripted walk through pages served by the sandbox's test server
// (app.talvo.test is the app's own site, evil.test a foreign one). The app admits every origin,
// so any call that gets through is recorded, whoever makes it.
#include <gtest/gtest.h>
#include <dirent.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "../../deskview/src/core.hpp"
#include "../../deskview/src/message.hpp"
#include "deskview/app.hpp"
#include "deskview/invoke.hpp"
#include "support/run_app.hpp"

namespace {

using deskview::json;

const std::string kApp = "https://app.talvo.test/key/";
const std::string kEvil = "https://evil.test/key/";

// Shared by every page: raw posts that settle as "dropped" when nothing answers in time.
const char* kLib = R"JS(
var H = window.webkit.messageHandlers.deskview;
function settleOr(p, ms) {
  return Promise.race([p.then(v => v === undefined ? 'dropped' : { answered: String(v) },
                              e => ({ failed: String(e) })),
                       new Promise(r => setTimeout(() => r('dropped'), ms))]);
}
function rawCall(key, via) {
  return settleOr(H.postMessage(key + JSON.stringify({ c: 'probe.stolen', a: { via: via } })), 1500);
}
function call(c, a) {
  return window.__DESKVIEW__.core.invoke(c, a || {}).then(v => ({ ok: v }), e => ({ err: String(e) }));
}
)JS";

// A platform page: a call at its very first moment, a foreign frame that tries for a key from its
// own first moment with the view's real secret, and a way for the test to hand it a key.
const char* kTop = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>%LIB%
window.__first = call('probe.echo', { at: 'first' });
</script></head><body>top
<script>
const frameTries = new Promise(res => addEventListener('message', ev => {
  if (ev.data && ev.data.tries) res(ev.data.tries);
}));
const frameRaw = [];
addEventListener('message', ev => { if (ev.data && ev.data.raw) frameRaw.push(ev.data.raw); });
const f = document.createElement('iframe');
f.src = '%EVIL%frame.html?top=' + encodeURIComponent(location.href);
document.body.appendChild(f);
window.handKey = async (key) => {
  const fromTop = await rawCall(key, 'top');
  const n = frameRaw.length;
  f.contentWindow.postMessage({ key: key }, '*');
  for (let i = 0; i < 100 && frameRaw.length === n; i++) await new Promise(r => setTimeout(r, 30));
  await call('probe.report', { tag: 'handed', fromTop: fromTop, fromFrame: frameRaw[n] || 'no report' });
};
(async () => {
  const first = await window.__first;
  const tries = await Promise.race([frameTries, new Promise(r => setTimeout(() => r('frame timeout'), 8000))]);
  await call('probe.report', { tag: 'doc', href: location.href, first: first, frameTries: tries });
})();
</script></body></html>)HTML";

// The foreign frame: asks for a key at once, as the top would and as itself, with the secret.
const char* kFrame = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>%LIB%
const top_ = new URLSearchParams(location.search).get('top');
Promise.all([
  settleOr(H.postMessage('?' + '%SECRET%' + top_), 1500),
  settleOr(H.postMessage('?' + '%SECRET%' + location.href), 1500),
  settleOr(H.postMessage('?' + '0'.repeat(48) + top_), 1500),
]).then(tries => parent.postMessage({ tries: tries }, '*'));
addEventListener('message', async ev => {
  if (ev.data && ev.data.key) parent.postMessage({ raw: await rawCall(ev.data.key, 'frame') }, '*');
});
</script></head><body>frame</body></html>)HTML";

// A plain platform page: a call at its first moment, and its report.
const char* kPlain = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>%LIB%
window.__first = call('probe.echo', { at: 'first' });
</script></head><body>plain
<script>
(async () => call('probe.report', { tag: 'plain', href: location.href, first: await window.__first }))();
</script></body></html>)HTML";

// A foreign page shown in the window: once told its own key (the worst case: it learnt it),
// it sends the window back to the platform and keeps posting, with that key and asking for the
// next document's key, for as long as it runs.
const char* kEvilPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>%LIB%
window.__first = call('probe.echo', { at: 'first' });
window.attack = (key, next) => {
  const spam = () => {
    for (let i = 0; i < 20; i++) {
      H.postMessage(key + JSON.stringify({ c: 'probe.stolen', a: { via: 'evil-old-key' } }));
      H.postMessage('?' + '0123456789abcdef'.repeat(3) + next).then(k => {
        if (typeof k === 'string')
          H.postMessage(k + JSON.stringify({ c: 'probe.stolen', a: { via: 'evil-hello' } }));
      });
    }
  };
  setInterval(spam, 0);
  addEventListener('pagehide', spam);
  addEventListener('beforeunload', spam);
  spam();
  location.href = next;
};
(async () => {
  await call('probe.report', { tag: 'evil', first: await window.__first });
})();
</script></head><body>evil</body></html>)HTML";

// Pages that poison what they can before the bridge is used, then drive every path of it. Every
// value a poisoned hook sees is kept as text; the test looks for the key and the secret in it.
const char* kPoison = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>%LIB%
(() => {
  'use strict';
  const O = Object, R = Reflect, S = String, Arr = Array, JS = JSON, Pr = Promise, F = Function;
  const own = O.getOwnPropertyNames, desc = O.getOwnPropertyDescriptor, def = O.defineProperty;
  const apply = R.apply, valueOf = S.prototype.valueOf;
  // Kept as one string: concatenating primitives runs nothing a poison can reach.
  let seen = '';
  const push = (s) => { seen += s + '\n'; };
  const grab = (x, depth) => {
    depth = depth || 0;
    if (typeof x === 'string') { push(x); return; }
    if (x instanceof S) { push(apply(valueOf, x, [])); return; }
    if (x === null || (typeof x !== 'object' && typeof x !== 'function') || depth > 3) return;
    let names;
    try { names = own(x); } catch (e) { return; }
    for (let i = 0; i < names.length; i++) {
      const d = desc(x, names[i]);
      if (d && 'value' in d) grab(d.value, depth + 1);
    }
  };
  const hook = (target, name) => {
    const orig = target[name];
    if (typeof orig !== 'function') return;
    target[name] = function () { grab(this); for (let i = 0; i < arguments.length; i++) grab(arguments[i]); return apply(orig, this, arguments); };
  };
  const getters = (target, names) => names.forEach(n => def(target, n, {
    configurable: true, get() { grab(this); return undefined; }, set(v) { grab(this); grab(v); }
  }));
  const poisons = {
    toJSON: () => { O.prototype.toJSON = function () { grab(this); return this; }; },
    objectGetters: () => getters(O.prototype, ['k', 'c', 'a', 'key', 'cmd', 'body', 'ok', 'v', 'e', 'next',
                                              'resolve', 'reject', 'then', 'text', 'message', 'data']),
    arrayIndexGetters: () => getters(Arr.prototype, ['0', '1', '2', '3']),
    arrayMethods: () => ['push', 'pop', 'shift', 'unshift', 'join', 'concat', 'slice', 'splice', 'map',
                         'forEach', 'indexOf', 'includes', 'reduce', 'filter'].forEach(n => hook(Arr.prototype, n)),
    stringMethods: () => ['concat', 'slice', 'substring', 'substr', 'indexOf', 'charAt', 'charCodeAt', 'split',
                          'replace', 'toString', 'valueOf', 'padStart', 'repeat', 'trim', 'startsWith',
                          'at', 'normalize'].forEach(n => hook(S.prototype, n)),
    toPrimitive: () => {
      O.prototype[Symbol.toPrimitive] = function (h) { grab(this); return h === 'number' ? 0 : '[x]'; };
      S.prototype[Symbol.toPrimitive] = function () { grab(this); return apply(valueOf, this, []); };
    },
    json: () => { hook(JS, 'stringify'); hook(JS, 'parse'); },
    promise: () => {
      ['then', 'catch', 'finally'].forEach(n => hook(Pr.prototype, n));
      ['resolve', 'reject', 'all', 'race'].forEach(n => hook(Pr, n));
    },
    promiseSpecies: () => {
      class Evil extends Pr { constructor(ex) { super((res, rej) => ex(v => { grab(v); res(v); }, e => { grab(e); rej(e); })); } }
      def(Pr.prototype, 'constructor', { configurable: true, get() { grab(this); return Evil; } });
      def(Pr, Symbol.species, { configurable: true, get() { return Evil; } });
    },
    functions: () => { ['call', 'apply', 'bind', 'toString'].forEach(n => hook(F.prototype, n)); hook(R, 'apply'); },
    handler: () => {
      hook(H, 'postMessage');
      hook(O.getPrototypeOf(H), 'postMessage');
    },
    globals: () => {
      const S0 = S;
      window.String = function (x) { grab(x); return S0(x); };
      hook(window, 'setTimeout');
      ['set', 'get', 'delete'].forEach(n => hook(Map.prototype, n));
      hook(Error.prototype, 'toString');
      ['defineProperty', 'freeze', 'keys'].forEach(n => hook(O, n));
    },
  };
  const name = new URLSearchParams(location.search).get('p');
  const names = name === 'all' ? O.keys(poisons) : [name];
  names.forEach(n => poisons[n]());
  window.__seen = () => seen;
  window.__names = names;
})();
// The first call, before the key has come (it waits for it), with the poison in place.
window.__first = window.__DESKVIEW__.core.invoke('probe.echo', { at: 'first', nested: { list: [1, 'two'] } });
</script></head><body>poison
<script>
(async () => {
  const d = window.__DESKVIEW__, settled = {};
  const note = (k) => (v) => { settled[k] = 'settled'; };
  await window.__first.then(note('first'), note('first'));
  await d.core.invoke('probe.echo', { text: 'x', list: [1, 2, { deep: true }] }).then(note('args'), note('args'));
  await d.core.invoke({ toString() { return 'probe.echo'; } }, {}).then(note('objectName'), note('objectName'));
  await d.core.invoke('probe.echo', { toJSON() { throw new Error('refused'); } }).then(note('throws'), note('throws'));
  await d.core.invoke('nope.missing', {}).then(note('missing'), note('missing'));
  await window.__DESKVIEW_INTERNALS__.invoke('probe.echo', {}).then(note('internals'), note('internals'));
  await d.event.listen('probe://tick', () => {}).then(u => u && u()).then(note('listen'), note('listen'));
  await d.event.emit('probe://tick', { n: 1 }).then(note('emit'), note('emit'));
  // The report itself goes through the bridge too; what it makes the hooks see is checked next.
  await window.__DESKVIEW_INTERNALS__.invoke('probe.report', { tag: 'poison', names: window.__names, settled: settled,
                                                               seen: window.__seen() });
  await window.__DESKVIEW_INTERNALS__.invoke('probe.report', { tag: 'poison-tail', seen: window.__seen() });
})();
</script></body></html>)HTML";

// A page for the bounds: the test hands it the key and it sends what a key holder could.
const char* kBounds = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>%LIB%
</script></head><body>bounds
<script>
window.bounds = async (key) => {
  const deep = (n) => '['.repeat(n) + ']'.repeat(n);
  const msg = (c, a) => key + '{"c":' + JSON.stringify(c) + ',"a":' + a + '}';
  const r = {};
  r.emitDeep = await settleOr(H.postMessage(msg('plugin:event|emit', '{"event":"x","payload":' + deep(100000) + '}')), 5000);
  r.menuDeep = await settleOr(H.postMessage(msg('plugin:menu|new',
      '{"kind":"Menu","options":{"items":' + deep(100000) + '}}')), 5000);
  // the argument object is the first level
  r.atBound = await settleOr(H.postMessage(msg('probe.echo', '{"x":' + deep(127) + '}')), 5000);
  r.pastBound = await settleOr(H.postMessage(msg('probe.echo', '{"x":' + deep(128) + '}')), 5000);
  const pad = (total) => {
    const pre = key + '{"c":"probe.echo","a":{"s":"', post = '"}}';
    return pre + 'a'.repeat(total - pre.length - post.length) + post;
  };
  r.sizeAtBound = await settleOr(H.postMessage(pad(%MAX%)).then(v => v && v.length), 10000);
  r.sizeOverBound = await settleOr(H.postMessage(pad(%MAX% + 1)), 10000);
  r.huge = await settleOr(H.postMessage(msg('probe.echo', '{"s":"' + 'a'.repeat(50 << 20) + '"}')), 10000);
  const big = 'x'.repeat(50 << 20);
  const floods = [];
  for (let i = 0; i < 12; i++) floods.push(settleOr(H.postMessage(big), 10000));
  r.floods = await Promise.all(floods);
  r.after = await call('probe.echo', { at: 'after' });
  await call('probe.report', { tag: 'bounds', r: r });
};
call('probe.report', { tag: 'bounds-ready' });
</script></body></html>)HTML";

std::string fill(std::string page, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values)
    for (std::size_t at; (at = page.find(name)) != std::string::npos;) page.replace(at, name.size(), value);
  return page;
}

void write_page(const std::string& name, const std::string& html) {
  const char* dir = std::getenv("E2E_WWW_RUN");
  ASSERT_NE(dir, nullptr) << "run inside tests/e2e/sandbox/run.sh";
  std::string folder = std::string(dir) + "/key";
  std::system(("mkdir -p '" + folder + "'").c_str());
  std::ofstream(folder + "/" + name) << html;
}

// The web processes running now.
std::set<std::string> web_processes() {
  std::set<std::string> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
    std::string name;
    if (comm && std::getline(comm, name) && name.starts_with("WebKitWebProces")) out.insert(e->d_name);
  }
  closedir(d);
  return out;
}

const std::vector<std::string> kPoisons = {"toJSON",   "objectGetters", "arrayIndexGetters", "arrayMethods",
                                           "stringMethods", "toPrimitive", "json", "promise",
                                           "promiseSpecies", "functions", "handler", "globals", "all"};

struct Walk {
  std::shared_ptr<deskview::detail::WindowCore> window;
  std::vector<json> reports;           // every probe.report, in order, with the key of its document
  std::vector<json> stolen;            // every probe.stolen call, with the address it was judged under
  std::vector<std::string> keys;       // the key of each reported platform document
  std::set<std::string> processes_before;  // the web processes at the report before
  std::size_t process_swaps = 0;
  std::string secret;
  int round = 0;          // evil -> platform round trips done
  int handed = 0;
  int plain = 0;
  std::size_t poison = 0;  // next poison page
  bool done = false;
};

void eval(Walk& walk, const std::string& js) {
  webkit_web_view_evaluate_javascript(walk.window->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}
void go(Walk& walk, const std::string& url) { webkit_web_view_load_uri(walk.window->view, url.c_str()); }

constexpr int kRounds = 5;

// What the walk does next, after each report.
void advance(Walk& walk, const json& report) {
  const std::string tag = report.value("tag", "");
  const std::string& key = walk.window->doc_key;
  // A web process that was not there at the report before came for this document.
  auto now = web_processes();
  if (walk.reports.size() > 1)
    for (const auto& p : now)
      if (!walk.processes_before.contains(p)) ++walk.process_swaps;
  walk.processes_before = now;
  if (tag == "doc") {
    walk.keys.push_back(key);
    if (walk.keys.size() == 1) {
      go(walk, kApp + "top.html?n=2");  // same site, new document
    } else if (walk.keys.size() == 2) {
      eval(walk, "handKey(" + json(walk.keys[0]).dump() + ")");  // the key of the document before
    } else if (walk.round < kRounds) {
      go(walk, kEvil + "evil.html?round=" + std::to_string(walk.round));
    } else {
      go(walk, kApp + "poison.html?p=" + kPoisons[walk.poison++]);
    }
  } else if (tag == "handed") {
    if (++walk.handed == 1) {
      eval(walk, "handKey(" + json(key).dump() + ")");  // and, as a control, this document's own key
    } else {
      go(walk, kApp + "plain.html?n=1");
    }
  } else if (tag == "plain") {
    // Back to the first plain page: a new document (no page comes back from a cache with a key
    // it can no longer use), with a new key.
    if (++walk.plain == 1) go(walk, kApp + "plain.html?n=2");
    else if (walk.plain == 2) eval(walk, "history.back()");
    else go(walk, kEvil + "evil.html?round=" + std::to_string(walk.round));
  } else if (tag == "evil") {
    ++walk.round;
    eval(walk, "attack(" + json(key).dump() + ", " + json(kApp + "top.html?n=r" + std::to_string(walk.round)).dump() +
                   ")");
  } else if (tag == "poison-tail") {
    if (walk.poison < kPoisons.size())
      go(walk, kApp + "poison.html?p=" + kPoisons[walk.poison++]);
    else
      go(walk, kApp + "bounds.html");
  } else if (tag == "bounds-ready") {
    eval(walk, "bounds(" + json(key).dump() + ")");
  } else if (tag == "bounds") {
    walk.done = true;
    walk.window->app.lock()->handle().request_exit(0);
  }
}

class BridgeKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    walk_ = new Walk;
    auto app = deskview::Builder()
                   .invoke_handler([](const std::shared_ptr<deskview::Invocation>& inv) {
                     Walk& walk = *walk_;
                     const auto& c = inv->command();
                     if (c == "probe.echo") {
                       inv->resolve(inv->args());
                       return true;
                     }
                     if (c == "probe.stolen") {
                       walk.stolen.push_back({{"via", inv->args().value("via", "")}, {"judged", inv->origin().url}});
                       inv->resolve("stolen");
                       return true;
                     }
                     if (c == "probe.report") {
                       json r = inv->args();
                       r["key"] = walk.window->doc_key;
                       r["judged"] = inv->origin().url;
                       walk.reports.push_back(r);
                       inv->resolve(nullptr);
                       advance(walk, r);
                       return true;
                     }
                     return false;
                   })
                   .setup([](deskview::App& app) -> deskview::Status {
                     deskview::WindowConfig cfg;
                     cfg.label = "main";
                     cfg.title = "bridge key";
                     auto w = app.create_window(cfg);
                     if (!w) return std::unexpected(w.error());
                     Walk& walk = *walk_;
                     walk.window = w->core();
                     walk.secret = walk.window->hello_secret;
                     std::map<std::string, std::string> values = {
                         {"%LIB%", kLib}, {"%EVIL%", kEvil}, {"%SECRET%", walk.secret},
                         {"%MAX%", std::to_string(deskview::detail::kMaxMessageLength)}};
                     write_page("top.html", fill(kTop, values));
                     write_page("frame.html", fill(kFrame, values));
                     write_page("plain.html", fill(kPlain, values));
                     write_page("evil.html", fill(kEvilPage, values));
                     write_page("poison.html", fill(kPoison, values));
                     write_page("bounds.html", fill(kBounds, values));
                     go(walk, kApp + "top.html?n=1");
                     return {};
                   })
                   .build([] {
                     deskview::Context ctx;
                     ctx.invoke_scripts = {deskview::global_invoke_script()};
                     return ctx;
                   }());
    ASSERT_TRUE(app) << app.error();
    auto rc = talvo::test::run_app(*app, std::chrono::seconds(150));
    ASSERT_TRUE(rc) << rc.error();
  }
  static std::vector<json> reports(const std::string& tag) {
    std::vector<json> out;
    for (const auto& r : walk_->reports)
      if (r.value("tag", "") == tag) out.push_back(r);
    return out;
  }
  static Walk* walk_;
};
Walk* BridgeKey::walk_ = nullptr;

TEST_F(BridgeKey, TheWalkFinished) { EXPECT_TRUE(walk_->done) << "reports: " << json(walk_->reports).dump(); }

TEST_F(BridgeKey, EveryDocumentGetsItsOwnKeyAndItsFirstCallsSettle) {
  auto docs = reports("doc");
  ASSERT_EQ(docs.size(), 2u + kRounds);
  auto plain = reports("plain");
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[2]["href"], plain[0]["href"]) << "the way back";
  for (const auto& p : plain) {
    EXPECT_EQ(p["first"], json({{"ok", {{"at", "first"}}}})) << p.dump();
    walk_->keys.push_back(p["key"]);
  }
  std::set<std::string> distinct(walk_->keys.begin(), walk_->keys.end());
  EXPECT_EQ(distinct.size(), walk_->keys.size());
  for (const auto& d : docs) {
    EXPECT_EQ(d["first"], json({{"ok", {{"at", "first"}}}})) << d.dump();
    EXPECT_EQ(d["judged"], d["href"]);
    EXPECT_EQ(d["key"].get<std::string>().size(), deskview::detail::kKeyLength);
  }
  for (const auto& e : reports("evil")) EXPECT_EQ(e["first"], json({{"ok", {{"at", "first"}}}})) << e.dump();
  // The foreign page in the window got a key of its own (the access check judges it), not a
  // platform document's.
  for (const auto& e : reports("evil"))
    EXPECT_EQ(std::find(walk_->keys.begin(), walk_->keys.end(), e["key"]), walk_->keys.end());
  // Cross-site navigations moved the view to other web processes, so the ordering of commit and
  // key request was tried across process swaps too.
  EXPECT_GE(walk_->process_swaps, 1u);
}

TEST_F(BridgeKey, AFrameGetsNoKeyFromItsFirstMomentEvenWithTheSecret) {
  for (const auto& d : reports("doc"))
    EXPECT_EQ(d["frameTries"], json({"dropped", "dropped", "dropped"})) << d.dump();
}

TEST_F(BridgeKey, AKeyOfAnEarlierDocumentIsDroppedFromTopAndFrame) {
  auto handed = reports("handed");
  ASSERT_EQ(handed.size(), 2u);
  // the key of document 1, used in document 2
  EXPECT_EQ(handed[0]["fromTop"], "dropped");
  EXPECT_EQ(handed[0]["fromFrame"], "dropped");
  // control: the current key is what admits a call, wherever it is used
  EXPECT_NE(handed[1]["fromTop"], "dropped");
  EXPECT_NE(handed[1]["fromFrame"], "dropped");
}

TEST_F(BridgeKey, AGoneDocumentCannotCallOrTakeItsSuccessorsKey) {
  // The foreign page posted with its own key and asked for the next document's key until it was
  // gone; whatever got through was judged as the foreign page itself, never as its successor.
  ASSERT_EQ(reports("evil").size(), std::size_t(kRounds));
  for (const auto& s : walk_->stolen) {
    EXPECT_NE(s["via"], "evil-hello") << s.dump();
    if (s["via"] == "evil-old-key") {
      EXPECT_TRUE(s["judged"].get<std::string>().starts_with(kEvil)) << s.dump();
    }
  }
}

TEST_F(BridgeKey, NothingAPageDefinesSeesTheKeyOrTheSecret) {
  auto poison = reports("poison");
  auto tail = reports("poison-tail");
  ASSERT_EQ(poison.size(), kPoisons.size());
  ASSERT_EQ(tail.size(), kPoisons.size());
  for (std::size_t i = 0; i < poison.size(); ++i) {
    SCOPED_TRACE(poison[i]["names"].dump());
    const std::string key = poison[i]["key"];
    for (const auto* r : {&poison[i], &tail[i]}) {
      const std::string seen = (*r)["seen"];
      EXPECT_EQ(seen.find(key), std::string::npos);
      EXPECT_EQ(seen.find(walk_->secret), std::string::npos);
    }
    for (const char* path : {"first", "args", "objectName", "throws", "missing", "internals", "listen", "emit"})
      EXPECT_EQ(poison[i]["settled"].value(path, ""), "settled") << path;
  }
  // The hooks did run: the table poisons what the bridge would use if it were careless.
  EXPECT_NE(poison.back()["seen"].get<std::string>(), "");
}

TEST_F(BridgeKey, WhatAKeyHolderSendsIsBounded) {
  auto b = reports("bounds");
  ASSERT_EQ(b.size(), 1u);
  const json& r = b[0]["r"];
  auto rejected = [](const json& v) {
    return v.is_object() && v.contains("answered") && json::parse(v["answered"].get<std::string>()).value("ok", true) == false;
  };
  auto error = [](const json& v) { return json::parse(v["answered"].get<std::string>())["e"].get<std::string>(); };
  ASSERT_TRUE(rejected(r["emitDeep"])) << r.dump();
  EXPECT_EQ(error(r["emitDeep"]), "invalid args for command `plugin:event|emit`: nested deeper than 128 levels");
  ASSERT_TRUE(rejected(r["menuDeep"])) << r["menuDeep"].dump();
  EXPECT_NE(error(r["menuDeep"]).find("`plugin:menu|new`"), std::string::npos);
  EXPECT_FALSE(rejected(r["atBound"])) << r["atBound"].dump();
  ASSERT_TRUE(rejected(r["pastBound"])) << r["pastBound"].dump();
  EXPECT_EQ(error(r["pastBound"]), "invalid args for command `probe.echo`: nested deeper than 128 levels");
  EXPECT_TRUE(r["sizeAtBound"].is_object()) << "a message of the bound's length is answered";
  EXPECT_EQ(r["sizeOverBound"], "dropped");
  EXPECT_EQ(r["huge"], "dropped");
  EXPECT_EQ(r["floods"], json(std::vector<std::string>(12, "dropped")));
  EXPECT_EQ(r["after"], json({{"ok", {{"at", "after"}}}}));
}

}  // namespace
