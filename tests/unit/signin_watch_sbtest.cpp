// The "signed out elsewhere" check on a real window: a newer sign-out mark clears the web view's
// site data and shows the start address; the watch thread ends with its window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "deskview/app.hpp"
#include "deskview/runtime.hpp"
#include "signin/signout.hpp"
#include "signout_mark.hpp"
#include "support/temp_dir.hpp"

namespace sg = talvo::signin;
namespace ss = talvo::shared_signin;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using std::string;

namespace {

const string kPage = "https://app.talvo.test/signin/cookie.html";

fs::path result_file(const string& tag) { return fs::path(std::getenv("E2E_RESULTS")) / (tag + ".json"); }

// What the page posted under `tag`, once it has.
std::optional<json> wait_result(const string& tag, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(result_file(tag));
    if (in) {
      json rec = json::parse(in, nullptr, false);
      if (!rec.is_discarded()) return json::parse(rec["body"].get<string>());
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

}  // namespace

TEST(SignedOutElsewhere, ClearsAndRestartsThenTheWatchEnds) {
  ASSERT_NE(std::getenv("E2E_RESULTS"), nullptr) << "runs inside tests/e2e/sandbox/run.sh";
  const fs::path dir = talvo::test::make_temp_dir("/tmp/signin-watch-XXXXXX");
  ASSERT_FALSE(dir.empty());
  ::setenv("TALVO_SIGNIN_DIR", dir.c_str(), 1);
  sg::set_last_seen_mark(ss::read_mark(dir));

  std::thread driver;
  std::atomic<bool> watch_ended{false};
  auto built = deskview::Builder()
                   .setup([&](deskview::App& app) -> deskview::Status {
                     deskview::WindowConfig cfg;
                     cfg.label = "main";
                     cfg.url = kPage + "?tag=first&set=1";
                     auto made = app.create_window(cfg);
                     if (!made) return std::unexpected(made.error());
                     deskview::Window window = *made;
                     driver = std::thread([&app, &watch_ended, window, &dir]() mutable {
                       // Closing the only window ends the loop; a failure on the way ends it here.
                       struct Quit {
                         deskview::App& app;
                         deskview::Window& window;
                         ~Quit() {
                           if (window.alive()) app.request_exit(1);
                         }
                       } quit{app, window};
                       auto first = wait_result("first", 30s);
                       ASSERT_TRUE(first);
                       EXPECT_NE(first->value("cookie_after", ""), "");

                       // The focus handler: only gaining focus counts.
                       auto on_focus = sg::focus_check(window, kPage + "?tag=focus");
                       const auto mark1 = ss::write_mark(dir);
                       deskview::rt::run_on_main([&] { on_focus({deskview::WindowEventKind::unfocused}); }).get();
                       std::this_thread::sleep_for(1s);
                       EXPECT_FALSE(fs::exists(result_file("focus"))) << "losing focus changed nothing";
                       deskview::rt::run_on_main([&] { on_focus({deskview::WindowEventKind::focused}); }).get();
                       auto focus = wait_result("focus", 10s);
                       ASSERT_TRUE(focus) << "a newer mark restarts the page at the start address";
                       EXPECT_EQ(focus->at("found"), json({{"cookie", ""}, {"stored", nullptr}}));
                       EXPECT_EQ(sg::last_seen_mark(), mark1);

                       // The watch thread: quiet while the mark stays, acts within its period.
                       ASSERT_TRUE(window.navigate(kPage + "?tag=again&set=1"));
                       ASSERT_TRUE(wait_result("again", 10s));
                       std::thread([window, &watch_ended] {
                         sg::watch_signouts(window, kPage + "?tag=watch");
                         watch_ended = true;
                       }).detach();
                       std::this_thread::sleep_for(2s);
                       EXPECT_FALSE(fs::exists(result_file("watch"))) << "no sign-out, no restart";
                       ss::write_mark(dir);
                       auto watched = wait_result("watch", 10s);
                       ASSERT_TRUE(watched);
                       EXPECT_EQ(watched->at("found"), json({{"cookie", ""}, {"stored", nullptr}}));

                       ASSERT_TRUE(window.close());
                       for (int i = 0; i < 100 && !watch_ended; ++i) std::this_thread::sleep_for(50ms);
                       EXPECT_TRUE(watch_ended) << "the watch thread ends once its window is gone";
                       EXPECT_FALSE(sg::check_signed_out_elsewhere(window, kPage, dir));
                     });
                     return {};
                   })
                   .build(deskview::Context{});
  ASSERT_TRUE(built) << built.error();
  auto rc = built->run();
  if (driver.joinable()) driver.join();
  ASSERT_TRUE(rc) << rc.error();
  ::unsetenv("TALVO_SIGNIN_DIR");
  fs::remove_all(dir);
}
