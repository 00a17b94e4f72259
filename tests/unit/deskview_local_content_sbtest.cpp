// The app's own local content in a real web view: served from the embedded files, judged as a
// local origin by the access check, and reached by the bridge like any page.
#include <gtest/gtest.h>

#include <atomic>

#include "deskview/app.hpp"
#include "deskview/invoke.hpp"
#include "support/run_app.hpp"
#include "talvo/config.hpp"

namespace {

// Runs in the page once its DOM is ready. The call wrapper turns a rejection into an err text
// instead of letting it throw, so a refused command does not stop the steps after it. The results
// gather in one object, which goes back to the test as JSON text inside the tts_speak arguments.
const char* kProbe = R"JS(
addEventListener('DOMContentLoaded', async () => {
  const call = (c, a) => window.__DESKVIEW__.core.invoke(c, a || {}).then(v => ({ ok: v }), e => ({ err: String(e) }));
  const r = { href: location.href };
  r.own = await call('tts_available');
  r.service = await call('plugin:app|version');
  r.refused = await call('plugin:window|set_size', { value: { width: 10, height: 10 } });
  r.index = await fetch('/index.html').then(async x => ({ status: x.status, csp: x.headers.get('content-security-policy'),
      html: (await x.text()).includes('<body>') }), e => ({ err: String(e) }));
  r.missing = await fetch('/nope.html').then(x => ({ status: x.status }), e => ({ failed: true }));
  await call('tts_speak', { text: JSON.stringify(r) });
});
)JS";

TEST(LocalContent, ServedEmbeddedAndJudgedLocal) {
  // The handler writes these two locals by reference, so they are declared before the app and
  // outlive it.
  deskview::json report;
  std::atomic<bool> local_origin{false};
  auto app = deskview::Builder()
                 .invoke_handler([&](const std::shared_ptr<deskview::Invocation>& inv) {
                   // The page calls this first. Answering it here lets the test read how the
                   // origin of a real page was judged.
                   if (inv->command() == "tts_available") {
                     local_origin = inv->origin().local;
                     inv->resolve(true);
                     return true;
                   }
                   if (inv->command() == "tts_speak") {
                     report = deskview::json::parse(inv->args().value("text", "{}"));
                     inv->resolve(nullptr);
                     // Exit code 0 is requested only after the report has been parsed, so the
                     // later check on the code also proves that the report arrived.
                     inv->app().request_exit(0);
                     return true;
                   }
                   // False leaves the command unclaimed. The version answer expected below
                   // therefore does not come from this handler.
                   return false;
                 })
                 .setup([](deskview::App& app) -> deskview::Status {
                   deskview::WindowConfig cfg;
                   cfg.label = "main";
                   cfg.url = "deskview://localhost/index.html";
                   cfg.init_scripts = {kProbe};
                   auto w = app.create_window(cfg);
                   if (!w) return std::unexpected(w.error());
                   return {};
                 })
                 .build(talvo::config::build_context());
  ASSERT_TRUE(app) << app.error();
  auto rc = talvo::test::run_app(*app, std::chrono::seconds(60));
  ASSERT_TRUE(rc) << rc.error();
  ASSERT_EQ(*rc, 0) << "the page never reported";

  EXPECT_TRUE(local_origin);
  EXPECT_EQ(report["href"], "deskview://localhost/index.html");
  EXPECT_EQ(report["own"], deskview::json({{"ok", true}}));
  EXPECT_EQ(report["service"], deskview::json({{"ok", "1.2.0"}}));
  EXPECT_EQ(report["refused"], deskview::json({{"err", "Command plugin:window|set_size not allowed by ACL"}}));
  EXPECT_EQ(report["index"]["status"], 200);
  // Headers.get gives null for an absent header, so this asks that the index response carries no
  // such header. The status check above rules out a null that merely comes from a failed fetch.
  EXPECT_TRUE(report["index"]["csp"].is_null());
  EXPECT_EQ(report["index"]["html"], true);
  // A rejected fetch reports failed and an answered one reports its status. Either passes, as long
  // as the status is not 200.
  EXPECT_NE(report["missing"], deskview::json({{"status", 200}}));
}

}  // namespace
