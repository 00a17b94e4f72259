// Window control plans, and the labels, sizes, address checks and prefix of panel windows.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <talvo/build_settings.hpp>

#include "main/start_address.hpp"
#include "support/node.hpp"
#include "window/rules.hpp"

namespace {

using namespace std::string_literals;
using namespace talvo::shell;

const std::string host(talvo::settings::platform_host);

struct PlanCase {
  std::string op;
  std::vector<PlannedStep> steps;
};

TEST(WindowCtl, OpsAndTheirSteps) {
  using S = WindowStep;
  const std::vector<PlanCase> cases = {
      {"size", {{S::leave_fullscreen, false}, {S::unmaximize, false}, {S::set_size, true}, {S::center, false}}},
      {"close", {{S::close, true}}},
      {"front", {{S::show, false}, {S::focus, true}}},
      {"framed", {{S::decorate, true}}},
      {"frameless", {{S::undecorate, true}}},
      {"maximize", {{S::maximize, true}}},
      {"fullscreen", {{S::enter_fullscreen, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    auto plan = plan_window_ctl(c.op, std::nullopt, std::nullopt);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->steps, c.steps);
  }
  for (std::string op : {"", "Size", "size ", "minimize", "FRONT", "max"}) {
    SCOPED_TRACE(op);
    auto plan = plan_window_ctl(op, 800.0, 600.0);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), "talvo_window_ctl: unknown op");
  }
}

struct SizeCase {
  std::optional<double> width, height;
  double w, h;
};

TEST(WindowCtl, SizeBounds) {
  const std::vector<SizeCase> cases = {
      {std::nullopt, std::nullopt, 1280, 800},
      {100, 100, 320, 240},
      {-5, 0, 320, 240},
      {320, 240, 320, 240},
      {10000, 10000, 7680, 4320},
      {1000.5, 500, 1000.5, 500},
      {std::nullopt, 5000, 1280, 4320},
  };
  for (const auto& c : cases) {
    auto plan = plan_window_ctl("size", c.width, c.height);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->size.width, c.w);
    EXPECT_EQ(plan->size.height, c.h);
  }
}

// A failed step that is reported answers the call and stops; an ignored one does not.
TEST(WindowCtl, RunningAPlan) {
  struct RunCase {
    std::string op;
    std::set<WindowStep> failing;
    std::vector<WindowStep> ran;
    std::optional<std::string> error;
  };
  using S = WindowStep;
  const std::vector<RunCase> cases = {
      {"size", {}, {S::leave_fullscreen, S::unmaximize, S::set_size, S::center}, std::nullopt},
      {"size", {S::leave_fullscreen, S::unmaximize, S::center},
       {S::leave_fullscreen, S::unmaximize, S::set_size, S::center}, std::nullopt},
      {"size", {S::set_size}, {S::leave_fullscreen, S::unmaximize, S::set_size}, "failed set_size"},
      {"front", {S::show}, {S::show, S::focus}, std::nullopt},
      {"front", {S::focus}, {S::show, S::focus}, "failed focus"},
      {"close", {S::close}, {S::close}, "failed close"},
  };
  const std::map<S, std::string> names = {{S::leave_fullscreen, "leave_fullscreen"},
                                          {S::unmaximize, "unmaximize"}, {S::set_size, "set_size"},
                                          {S::center, "center"}, {S::show, "show"},
                                          {S::focus, "focus"}, {S::close, "close"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    auto plan = plan_window_ctl(c.op, 900.0, std::nullopt);
    ASSERT_TRUE(plan);
    std::vector<S> ran;
    deskview::Size sized{};
    auto result = run_window_plan(*plan, [&](S step, deskview::Size size) -> deskview::Status {
      ran.push_back(step);
      if (step == S::set_size) sized = size;
      if (c.failing.contains(step)) return std::unexpected("failed " + names.at(step));
      return {};
    });
    EXPECT_EQ(ran, c.ran);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result);
      EXPECT_TRUE(result->is_null());
    }
    if (c.op == "size") {
      EXPECT_EQ(sized.width, 900);
      EXPECT_EQ(sized.height, 800);
    }
  }
}

TEST(PanelWindow, Labels) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "talvo-game"},
      {"", "talvo-game"},
      {"hello world! again!", "helloworldagain"},
      {"!!! ... ###", "talvo-game"},
      {"talvo-battle-1_x", "talvo-battle-1_x"},
      {"t\xC3\xA4lvo/../x", "tlvox"},
      {std::string(60, 'a'), std::string(48, 'a')},
      {std::string(50, '!') + "ab", "ab"},  // the limit counts kept characters
      {std::string(47, 'a') + " bc", std::string(47, 'a') + "b"},
  };
  for (const auto& [label, expected] : cases) {
    SCOPED_TRACE(label.value_or("(absent)"));
    EXPECT_EQ(sanitize_window_label(label), expected);
  }
}

TEST(PanelWindow, SizeBounds) {
  const std::vector<SizeCase> cases = {
      {std::nullopt, std::nullopt, 1280, 800},
      {100, 10000, 480, 4320},
      {8000, 200, 7680, 360},
      {479.5, 361, 480, 361},
      {640, std::nullopt, 640, 800},
  };
  for (const auto& c : cases) {
    auto size = panel_window_size(c.width, c.height);
    EXPECT_EQ(size.width, c.w);
    EXPECT_EQ(size.height, c.h);
  }
}

struct AddressCase {
  std::string start;
  std::string url;
  std::string open_window;      // error text, or "" for accepted
  std::string open_app_window;  // error text, or "" for accepted
};

TEST(PanelWindow, AddressChecks) {
  const std::string start = builtin_start_address();
  const std::vector<AddressCase> cases = {
      {start, "https://" + host + "/app/other?x=1", "", ""},
      {start, "HTTPS://" + host + "/app/other", "", ""},
      {start, "https://" + host + ":444/app", "", ""},
      {start, "/app/sports", "talvo_open_window: bad address", "bad address"},
      {start, "not an address", "talvo_open_window: bad address", "bad address"},
      {start, "https://other.test/app", "talvo_open_window: foreign host refused", "foreign host refused"},
      {start, "https://sub." + host + "/app", "talvo_open_window: foreign host refused", "foreign host refused"},
      {start, "http://" + host + "/app", "talvo_open_window: foreign host refused", "foreign host refused"},
      {start, "file:///etc/passwd", "talvo_open_window: foreign host refused", "foreign host refused"},
      // The start address is checked first by one command and second by the other.
      {"no address", "https://" + host + "/", "talvo_open_window: no panel address",
       "talvo_open_app_window: no panel address"},
      {"no address", "/relative", "talvo_open_window: no panel address", "bad address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start + " <- " + c.url);
    auto w = check_open_window_address(c.start, c.url);
    auto a = check_open_app_window_address(c.start, c.url);
    if (c.open_window.empty()) {
      ASSERT_TRUE(w);
      EXPECT_EQ(w->target, *deskview::Url::parse(c.url));
      EXPECT_EQ(w->start, *deskview::Url::parse(c.start));
    } else {
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error(), c.open_window);
    }
    if (c.open_app_window.empty()) {
      ASSERT_TRUE(a);
      EXPECT_EQ(a->target, *deskview::Url::parse(c.url));
    } else {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error(), c.open_app_window);
    }
  }
}

TEST(PanelWindow, Prefix) {
  EXPECT_EQ(panel_window_prefix("https://app.talvo.test/app/sports?standalone=1&sv=1.2.0.11"),
            "window.__TL_PANEL_URL=\"https://app.talvo.test/app/sports?standalone=1&sv=1.2.0.11\";\n");
  // Invalid UTF-8 by the shell's one rule: one U+FFFD per maximal ill-formed subpart.
  EXPECT_EQ(panel_window_prefix("a\xE2\x82" "b\xC0\x80"),
            "window.__TL_PANEL_URL=\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\";\n");
}

// The prefix runs as the first line of a script and sets exactly the address given.
TEST(PanelWindow, NodeRunsThePrefix) {
  const std::string address = "https://app.talvo.test/a\"b\\c\n\0d?q=\xE2\x80\xA8"s;
  std::string script = "\"use strict\";\nconst window = {};\n" + panel_window_prefix(address) +
                       "process.stdout.write(Buffer.from(window.__TL_PANEL_URL, 'utf8').toString('hex') + '\\n');\n";
  EXPECT_EQ(talvo::test::run_node(script), talvo::test::hex(address) + "\n");
}

}  // namespace
