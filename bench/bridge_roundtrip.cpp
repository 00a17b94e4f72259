// Bridge round trip (page -> native -> page) of a trivial command beside a raw script-message
// echo in the same web view. Needs a display (run it through tests/e2e/sandbox/run.sh).
// 10,000 sequential calls of each, in 20 interleaved rounds of 500; prints the median
// microseconds per call of each and the median of the per-round ratios.
#include <webkit2/webkit2.h>

#include <cstdio>

#include "deskview/app.hpp"
#include "deskview/invoke.hpp"

namespace {

const char* kPage = R"HTML(<!doctype html><html><body><script>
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
  const bridge = () => window.__DESKVIEW__.core.invoke('ping', {});
  const echo = () => raw.postMessage('x');
  for (let i = 0; i < 500; i++) { await bridge(); await echo(); }  // warm up
  raw.postMessage('done:' + JSON.stringify(await rounds(bridge, echo)));
})();
</script></body></html>)HTML";

gboolean on_raw(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer app_ptr) {
  char* s = jsc_value_to_string(value);
  std::string text = s ? s : "";
  g_free(s);
  if (text.rfind("done:", 0) == 0) {
    std::printf("%s\n", text.c_str() + 5);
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
                     g_signal_connect(ucm, "script-message-with-reply-received::rawecho", G_CALLBACK(on_raw), app_ptr);
                     webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "rawecho", nullptr);
                     webkit_web_view_load_html(view, kPage, "https://bench.invalid/");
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
