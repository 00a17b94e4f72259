// Bridge round trip (page -> native -> page) of a trivial command beside a raw script-message
// echo in the same web view. Needs a display (run it through tests/e2e/sandbox/run.sh).
// 10,000 sequential calls of each, in 20 interleaved rounds of 500; prints the median
// microseconds per call of each and the median of the per-round ratios. Before that, 400 fresh
// documents each time one call made in their first script: a bridge call, which waits for the
// document's key, or (every other document) a raw echo; first_bridge_us - first_raw_us, less
// bridge_us - raw_us, is what the key request adds to a document's first call. Last, round trips
// of messages at the bridge's size bound, read whole (bound_call) and dropped (bound_drop), and the
// main thread's CPU time per such message (_main_ms).
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "deskview/app.hpp"
#include "deskview/invoke.hpp"

namespace {

const char* kPage = R"HTML(<!doctype html><html><head><script>
const t0 = performance.now();
const viaBridge = !location.search.includes('raw');
const first = (viaBridge ? window.__DESKVIEW__.core.invoke('ping', {}) : window.webkit.messageHandlers.rawecho.postMessage('x'))
    .then(() => performance.now() - t0);
</script></head><body><script>
// Rounds of 500 bridge calls then 500 raw echoes, so both see the same machine load.
async function rounds(bridge, echo) {
  const per = async (call) => {
    const t = performance.now();
    for (let i = 0; i < 500; i++) await call();
    return (performance.now() - t) * 1000 / 500;
  };
  const b = [], r = [], ratio = [];
  for (let k = 0; k < 20; k++) {
    const x = await per(bridge), y = await per(echo);
    b.push(x); r.push(y); ratio.push(x / y);
  }
  const median = (v) => { v.sort((p, q) => p - q); return Math.round((v[9] + v[10]) / 2 * 100) / 100; };
  return { bridge_us: median(b), raw_us: median(r), ratio: median(ratio) };
}
(async () => {
  const raw = window.webkit.messageHandlers.rawecho;
  const firstUs = Math.round((await first) * 1000);
  if (!location.search.includes('rounds')) { raw.postMessage((viaBridge ? 'first:' : 'first-raw:') + firstUs); return; }
  const bridge = () => window.__DESKVIEW__.core.invoke('ping', {});
  const echo = () => raw.postMessage('x');
  for (let i = 0; i < 500; i++) { await bridge(); await echo(); }  // warm up
  const out = await rounds(bridge, echo);
  // Messages at the bridge's size bound (8 Mi characters): a call that is read whole, and one
  // without a key, dropped on its first characters. Round trips in milliseconds, medians of 10.
  const MAX = 8388608, head = '{"c":"ping","a":{"s":""}}'.length + 48;
  const big = 'a'.repeat(MAX - head);
  const cpu = async () => Number(await raw.postMessage('cpu'));
  const timed = async (name, f) => {
    const v = [];
    const c0 = await cpu();
    for (let i = 0; i < 10; i++) { const t = performance.now(); await f(); v.push(performance.now() - t); }
    out[name + '_main_ms'] = Math.round((await cpu() - c0) / 10 * 10) / 10;
    v.sort((p, q) => p - q);
    out[name + '_ms'] = Math.round((v[4] + v[5]) / 2 * 10) / 10;
  };
  await timed('bound_call', () => window.__DESKVIEW__.core.invoke('ping', { s: big }));
  const unkeyed = 'x'.repeat(MAX);
  await timed('bound_drop', () => window.webkit.messageHandlers.deskview.postMessage(unkeyed));
  raw.postMessage('done:' + JSON.stringify(out));
})();
</script></body></html>)HTML";

constexpr int kFreshDocuments = 400;
std::vector<long> first_calls[2];  // bridge, raw

gboolean on_raw(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply, gpointer app_ptr) {
  char* s = jsc_value_to_string(value);
  std::string text = s ? s : "";
  g_free(s);
  if (text == "cpu") {  // this thread's CPU time so far, in milliseconds
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    JSCValue* v = jsc_value_new_string(jsc_value_get_context(value),
                                       std::to_string(ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6).c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    return TRUE;
  }
  if (text.rfind("first", 0) == 0) {
    bool raw = text.rfind("first-raw:", 0) == 0;
    first_calls[raw].push_back(std::stol(text.substr(text.find(':') + 1)));
    auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(ucm), "bench-view"));
    // a new document each time, the kinds in turn; the last one also runs the rounds
    std::size_t done = first_calls[0].size() + first_calls[1].size();
    const char* next = done == kFreshDocuments ? "https://bench.invalid/?rounds"
                       : done % 2                ? "https://bench.invalid/?raw"
                                                 : "https://bench.invalid/?first";
    webkit_web_view_load_html(view, kPage, next);
  }
  if (text.rfind("done:", 0) == 0) {
    // The page's clock has a coarse grain, so means over many documents.
    auto mean = [](const std::vector<long>& v) {
      long sum = 0;
      for (long x : v) sum += x;
      return v.empty() ? 0 : sum / long(v.size());
    };
    auto result = text.substr(5);
    std::printf("%s,\"first_bridge_us\":%ld,\"first_raw_us\":%ld}\n", result.substr(0, result.size() - 1).c_str(),
                mean(first_calls[0]), mean(first_calls[1]));
    static_cast<deskview::App*>(app_ptr)->request_exit(0);
  }
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), "x");
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

}  // namespace

int main() {
  deskview::Context ctx;
  ctx.config.identifier = "org.example.deskview.bench";
  ctx.invoke_scripts = {deskview::global_invoke_script()};
  static deskview::App* app_ptr = nullptr;
  auto app = deskview::Builder()
                 .invoke_handler([](const std::shared_ptr<deskview::Invocation>& inv) {
                   if (inv->command() != "ping") return false;
                   inv->resolve(nullptr);
                   return true;
                 })
                 .setup([](deskview::App& app) -> deskview::Status {
                   deskview::WindowConfig cfg;
                   cfg.label = "main";
                   cfg.title = "bridge bench";
                   auto w = app.create_window(cfg);
                   if (!w) return std::unexpected(w.error());
                   return w->with_webview([](WebKitWebView* view) {
                     auto* ucm = webkit_web_view_get_user_content_manager(view);
                     g_object_set_data(G_OBJECT(ucm), "bench-view", view);
                     g_signal_connect(ucm, "script-message-with-reply-received::rawecho", G_CALLBACK(on_raw), app_ptr);
                     webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "rawecho", nullptr);
                     webkit_web_view_load_html(view, kPage, "https://bench.invalid/?first");
                   });
                 })
                 .build(std::move(ctx));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  app_ptr = &*app;
  auto rc = app->run();
  return rc ? *rc : 1;
}
