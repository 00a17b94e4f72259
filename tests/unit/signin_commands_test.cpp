// The sign-in jobs' paths that end before the credential store or the network: blank input,
// a busy device lock, shared sign-in switched off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "device_lock.hpp"
#include "signin/commands.hpp"
#include "signin/handoff.hpp"
#include "signin/oneshot.hpp"
#include "signin/signout.hpp"
#include "signin_context.hpp"
#include "signout_mark.hpp"
#include "support/temp_dir.hpp"

namespace ss = talvo::shared_signin;
namespace sg = talvo::signin;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// root_ is fresh for each test, while dir_ is just a name below it that SetUp does not create, so
// a test can see whether a job made the directory. mint, share, forget and state are handed ctx_;
// startup_handoff and run_signout_mode take no context and find dir_ through TALVO_SIGNIN_DIR.
class SigninJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = talvo::test::make_temp_dir("/tmp/signin-jobs-XXXXXX");
    ASSERT_FALSE(root_.empty());
    dir_ = root_ / "signin";
    ::setenv("TALVO_SIGNIN_DIR", dir_.c_str(), 1);
    ::unsetenv("TALVO_SHARED_SIGNIN");
    ctx_ = ss::make_context();
    // An entry nobody stores, so a path that wrongly reaches the store finds nothing.
    ctx_.store.account = "unit-test-unused";
  }
  void TearDown() override {
    ::unsetenv("TALVO_SIGNIN_DIR");
    ::unsetenv("TALVO_SHARED_SIGNIN");
    fs::remove_all(root_);
  }
  fs::path root_, dir_;
  ss::Context ctx_;
};

TEST_F(SigninJobs, BlankInputIsRefusedBeforeTheLock) {
  // The sign-in directory cannot even be made: any lock attempt would answer "busy".
  std::ofstream(root_ / "file") << "x";
  ctx_.dir = root_ / "file" / "signin";
  struct Case {
    const char* name;
    std::function<deskview::Result()> job;
    const char* code;
    const char* line;
  } cases[] = {
      {"mint blanks", [&] { return sg::mint(ctx_, " \t\n "); }, "bad-token", "[talvo-signin] mint: bad-token\n"},
      {"mint empty", [&] { return sg::mint(ctx_, ""); }, "bad-token", "[talvo-signin] mint: bad-token\n"},
      {"share blanks", [&] { return sg::share(ctx_, "\xe3\x80\x80 "); }, "bad-ticket", "[talvo-signin] adopt: bad-ticket\n"},
      {"mint real", [&] { return sg::mint(ctx_, "token"); }, "busy", "[talvo-signin] mint: busy\n"},
  };
  // The last row is the control: a token that is not blank goes on to the lock and gets "busy", so
  // the other codes show that the rows before it stopped earlier. The share row's input is a
  // U+3000 space in UTF-8 and an ASCII one, so blanks beyond ASCII count too.
  for (const auto& c : cases) {
    CaptureStderr();
    auto r = c.job();
    const std::string log = GetCapturedStderr();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.code) << c.name;
    EXPECT_EQ(log, c.line) << c.name;
  }
}

TEST_F(SigninJobs, BusyLock) {
  auto held = ss::acquire_device_lock(dir_, 0s);
  ASSERT_TRUE(held);
  // Taking the lock has created dir_; before that, this write would fail silently and the later
  // checks for 77 would have no mark to read.
  std::ofstream(dir_ / "signed-out-at") << "77\n";
  const auto start = std::chrono::steady_clock::now();

  CaptureStderr();
  auto minted = sg::mint(ctx_, "an-access-token");
  EXPECT_EQ(GetCapturedStderr(), "[talvo-signin] mint: busy\n");
  ASSERT_FALSE(minted);
  EXPECT_EQ(minted.error(), "busy");
  // A lower bound alone: the job must sit out the context's default wait, and a busy machine may
  // add to it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);

  ctx_.lock_wait = 100ms;  // the wait itself was shown above
  CaptureStderr();
  auto shared = sg::share(ctx_, "a-ticket");
  EXPECT_EQ(GetCapturedStderr(), "[talvo-signin] adopt: busy\n");
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error(), "busy");

  CaptureStderr();
  auto forgotten = sg::forget(ctx_);
  EXPECT_EQ(GetCapturedStderr(), "[talvo-signin] forget: busy\n");
  ASSERT_FALSE(forgotten);
  EXPECT_EQ(forgotten.error(), "busy");
  EXPECT_EQ(ss::read_mark(dir_), 77) << "a sign-out that did not happen leaves the mark";

  // The last seen mark belongs to the process, not to ctx_, so it is cleared first; the 77 checked
  // below must then come from the hand-off.
  sg::set_last_seen_mark(0);
  CaptureStderr();
  EXPECT_EQ(sg::startup_handoff("https://h/app?x=1"), "https://h/app?x=1");
  EXPECT_EQ(GetCapturedStderr(), "[talvo-signin] start: own sign-in (busy)\n");
  EXPECT_EQ(sg::last_seen_mark(), 77) << "the hand-off takes the current mark as seen";

  CaptureStdout();
  CaptureStderr();
  // This mode takes no argument, so the 100 ms set on ctx_ above do not apply to it.
  EXPECT_EQ(sg::run_signout_mode(), 2);
  EXPECT_EQ(GetCapturedStderr(), "shared sign-in: sign-out failed (busy)\n");
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(SigninJobs, SwitchedOff) {
  ::setenv("TALVO_SHARED_SIGNIN", " 0 ", 1);
  std::ofstream(root_ / "file") << "x";
  ctx_.dir = root_ / "file" / "signin";  // any work on the directory would fail

  CaptureStderr();
  auto forgotten = sg::forget(ctx_);
  auto state = sg::state(ctx_);
  EXPECT_EQ(GetCapturedStderr(), "");
  ASSERT_TRUE(forgotten);
  EXPECT_EQ(*forgotten, deskview::json(false));
  ASSERT_TRUE(state);
  // The value is a JSON string whose text is itself JSON, not an object.
  EXPECT_EQ(*state, deskview::json("{\"signed_in\":false}"));

  CaptureStderr();
  EXPECT_EQ(sg::startup_handoff("https://h/p"), "https://h/p");
  EXPECT_EQ(GetCapturedStderr(), "[talvo-signin] start: off\n");
  // startup_handoff gets dir_ from the environment, not the blocked ctx_.dir, so this is the check
  // that it left the directory alone.
  EXPECT_FALSE(fs::exists(dir_));
}

TEST(SignoutMarkSeen, AdvancesOnlyForward) {
  sg::set_last_seen_mark(100);
  // An equal mark is no news: with 100 seen, 100 and 99 answer false, while 101 answers true and
  // becomes the seen mark.
  EXPECT_FALSE(sg::advance_last_seen_mark(100));
  EXPECT_FALSE(sg::advance_last_seen_mark(99));
  EXPECT_TRUE(sg::advance_last_seen_mark(101));
  EXPECT_EQ(sg::last_seen_mark(), 101);
}
