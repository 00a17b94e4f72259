// The sign-in jobs end to end against the test server playing the platform, with the record in
// the sandbox's gnome-keyring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "credential_store.hpp"
#include "device_lock.hpp"
#include "signin/commands.hpp"
#include "signin/handoff.hpp"
#include "signin/oneshot.hpp"
#include "signin/signout.hpp"
#include "signin_context.hpp"
#include "signin_dir.hpp"
#include "signout_mark.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "url/ticket_page.hpp"

namespace ss = talvo::shared_signin;
namespace sg = talvo::signin;
namespace fs = std::filesystem;
using nlohmann::json;
using std::string;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

using namespace talvo::test;  // the test server's control helpers

// Long enough to pass the length checks, which turn down the 15-character ticket and the refresh
// token "short" in the tables below. The two refresh tokens differ so that a test can tell which
// session was kept.
const string kTicket = "tk-0123456789abcdef";
const string kRefresh1 = "rt1-0123456789abcdef";
const string kRefresh2 = "rt2-0123456789abcdef";
const string kStart = "https://app.talvo.test/app/sports?standalone=1&sv=1.2.0.11";

json session_reply(const string& user, const string& refresh) {
  return ok({{"user", {{"id", user}}}, {"token", "session-access"}, {"refreshToken", refresh}});
}

}  // namespace

// The jobs as the shell runs them: the default entry, a sign-in directory of the test's own.
class SigninFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = talvo::test::make_temp_dir("/tmp/signin-flow-XXXXXX");
    ASSERT_FALSE(dir_.empty());
    ::setenv("TALVO_SIGNIN_DIR", dir_.c_str(), 1);
    ::unsetenv("TALVO_SHARED_SIGNIN");
    ctx_ = ss::make_context();
    reset();
    // The tests here share the default entry, so a record left by an aborted run has to go first.
    // Deleting with nothing stored must count as success, since the TearDown before has normally
    // emptied the entry already.
    ASSERT_TRUE(ss::delete_record(ctx_.store));
  }
  void TearDown() override {
    (void)ss::delete_record(ctx_.store);
    ::unsetenv("TALVO_SIGNIN_DIR");
    fs::remove_all(dir_);
  }
  std::optional<ss::SharedRecord> stored() { return ss::read_record(ctx_.store).value(); }
  void put(const ss::SharedRecord& r) { ASSERT_TRUE(ss::store_record(ctx_.store, r)); }
  // The job's result and its log.
  template <class F>
  std::pair<deskview::Result, string> logged(F job) {
    // gtest allows one stderr capture at a time, so a job passed in here must not start its own.
    CaptureStderr();
    deskview::Result r = job();
    return {r, GetCapturedStderr()};
  }

  fs::path dir_;
  ss::Context ctx_;
};

TEST_F(SigninFlow, MintStoresTheRecord) {
  script("/api/sso/ticket", {ok({{"ticket", kTicket}})});
  script("/api/sso/client-session", {session_reply("user_1", kRefresh1)});
  const auto before = ss::unix_millis_now();
  // mint trades the page's token for a ticket, then the ticket for a session, and stores that
  // session's user id and refresh token. Blanks around the token are tolerated.
  auto [r, log] = logged([&] { return sg::mint(ctx_, " page-access "); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json(nullptr));
  EXPECT_EQ(log, "[talvo-signin] mint: shared record written\n");
  auto rec = stored();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->user_id, "user_1");
  EXPECT_EQ(rec->refresh_token, kRefresh1);
  EXPECT_GE(rec->updated_at, before);
  EXPECT_FALSE(fs::exists(dir_ / "device.lock"));
  EXPECT_EQ(received("/api/sso/client-session")[0]["body"], R"({"ticket":")" + kTicket + R"("})");

  auto state = sg::state(ctx_);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, json(R"({"signed_in":true})"));
}

TEST_F(SigninFlow, FailedMintOrAdoptKeepsTheOldRecord) {
  // Differs from what the replies offer in user, token and time, so the comparison of whole
  // records below shows even a partial overwrite.
  const ss::SharedRecord old{1, "old_user", kRefresh2, 5};
  struct Case {
    const char* name;
    json ticket, session;
    bool adopt;
    // A reply the job cannot use is "bad-reply", as with the empty user id; one that is well
    // formed but holds a user id or refresh token the store will not take ends as "no-vault".
    string code;
    // 0 where the ticket step fails, as the session must then not be asked for.
    int session_calls;
  } cases[] = {
      {"ticket refused", status(401), session_reply("u", kRefresh1), false, "refused", 0},
      {"short ticket", ok({{"ticket", string(15, 't')}}), session_reply("u", kRefresh1), false, "bad-reply", 0},
      {"session refused", ok({{"ticket", kTicket}}), status(403), false, "refused", 1},
      {"session down", ok({{"ticket", kTicket}}), status(500), false, "unavailable", 1},
      {"session not JSON", ok({{"ticket", kTicket}}), {{"status", 200}, {"body", "<html>"}}, false, "bad-reply", 1},
      {"user id with a blank", ok({{"ticket", kTicket}}), session_reply("a b", kRefresh1), false, "no-vault", 1},
      {"short refresh token", ok({{"ticket", kTicket}}), session_reply("u", "short"), false, "no-vault", 1},
      {"adopt refused", json(), status(401), true, "refused", 1},
      {"adopt bad user id", json(), session_reply("", kRefresh1), true, "bad-reply", 1},
  };
  for (const auto& c : cases) {
    // Clears the requests received in the case before, which the count of session calls below
    // relies on.
    reset();
    put(old);
    // An adopt case has no ticket reply: share is given the ticket and starts at the session step.
    if (!c.ticket.is_null()) script("/api/sso/ticket", {c.ticket});
    script("/api/sso/client-session", {c.session});
    auto [r, log] = logged([&] { return c.adopt ? sg::share(ctx_, kTicket) : sg::mint(ctx_, "access"); });
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.code) << c.name;
    EXPECT_EQ(log, string("[talvo-signin] ") + (c.adopt ? "adopt: " : "mint: ") + c.code + "\n") << c.name;
    EXPECT_EQ(stored(), old) << c.name;
    EXPECT_EQ(received("/api/sso/client-session").size(), std::size_t(c.session_calls)) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "device.lock")) << c.name;
  }
}

TEST_F(SigninFlow, AdoptStoresTheRecord) {
  script("/api/sso/client-session", {session_reply("user-2", kRefresh2)});
  auto [r, log] = logged([&] { return sg::share(ctx_, kTicket); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(log, "[talvo-signin] adopt: shared record written\n");
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->user_id, "user-2");
  EXPECT_TRUE(received("/api/sso/ticket").empty());
}

TEST_F(SigninFlow, ForgetSignsTheDeviceOut) {
  put({1, "u1", kRefresh1, 5});
  script("/api/auth/logout", {status(500)});  // the answer does not matter

  auto [first, log1] = logged([&] { return sg::forget(ctx_); });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, json(true));
  EXPECT_EQ(log1, "[talvo-signin] forget: record removed\n");
  EXPECT_FALSE(stored());
  auto logout = received("/api/auth/logout");
  ASSERT_EQ(logout.size(), 1u);
  // The refresh token comes from the stored record, so forget has to read it before removing the
  // record.
  EXPECT_EQ(logout[0]["body"], R"({"everywhere":true,"refreshToken":")" + kRefresh1 + R"("})");
  const auto mark1 = ss::read_mark(dir_);
  EXPECT_GT(mark1, 0);

  auto [second, log2] = logged([&] { return sg::forget(ctx_); });
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, json(false));
  EXPECT_EQ(log2, "[talvo-signin] forget: no record\n");
  // Strictly greater, so a process that has seen mark1 still finds this sign-out new:
  // advance_last_seen_mark turns down an equal value.
  EXPECT_GT(ss::read_mark(dir_), mark1) << "a sign-out without a record still advances the mark";
  EXPECT_EQ(received("/api/auth/logout").size(), 1u);

  ::setenv("TALVO_SHARED_SIGNIN", "0", 1);
  // The store functions do not look at the switch, so the record can be put while sign-in is off;
  // forget does look.
  put({1, "u1", kRefresh1, 5});
  auto off = sg::forget(ctx_);
  ::unsetenv("TALVO_SHARED_SIGNIN");
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, json(false));
  EXPECT_TRUE(stored()) << "switched off, forget removes nothing";
}

TEST_F(SigninFlow, InvalidRecordIsLeftAlone) {
  // The user id and token are ones that ForgetSignsTheDeviceOut stores with success, so the "v" of
  // 2 is what makes the jobs pass this record over. It is written as raw text, not through
  // store_record.
  const string bad = R"({"v":2,"user_id":"u1","refresh_token":"rt1-0123456789abcdef","updated_at":1})";
  ASSERT_TRUE(ss::write_secret(ctx_.store, bad));
  EXPECT_EQ(*sg::state(ctx_), json(R"({"signed_in":false})"));
  auto [r, log] = logged([&] { return sg::forget(ctx_); });
  EXPECT_EQ(*r, json(false));
  EXPECT_EQ(log, "[talvo-signin] forget: no record\n");
  // Compared as raw text: a record the jobs cannot use is treated as absent, but neither removed
  // nor rewritten.
  EXPECT_EQ(ss::read_secret(ctx_.store).value().value_or(""), bad);
  EXPECT_TRUE(received("/api/auth/logout").empty());
  CaptureStderr();
  EXPECT_EQ(sg::startup_handoff(kStart), kStart);
  // No log line, as with an empty store; a hand-off that fails on a valid record does write one.
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(SigninFlow, HandOffOpensTheTicketPage) {
  put({1, "user_1", kRefresh1, 5});
  // The hand-off first renews the stored session, which yields an access token and replaces
  // kRefresh1 by kRefresh2, then asks for a ticket with that access token.
  script("/api/auth/refresh", {ok({{"token", "renewed-access"}, {"refreshToken", kRefresh2}})});
  script("/api/sso/ticket", {ok({{"ticket", kTicket}})});
  std::ofstream(dir_ / "signed-out-at") << "4242\n";

  CaptureStderr();
  const string first = sg::startup_handoff(kStart);
  EXPECT_EQ(GetCapturedStderr(), "[talvo-signin] start: shared session \u2192 ticket hand-off\n");
  // The next parameter is kStart without scheme and host, percent-encoded so that its "?" and "&"
  // stay part of one value: "/app/sports?standalone=1" becomes "%2Fapp%2Fsports%3Fstandalone%3D1".
  EXPECT_EQ(first, "https://app.talvo.test/api/sso/session?ticket=" + kTicket +
                       "&next=%2Fapp%2Fsports%3Fstandalone%3D1%26sv%3D1.2.0.11");
  EXPECT_EQ(sg::last_seen_mark(), 4242);
  auto rec = stored();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->user_id, "user_1");
  EXPECT_EQ(rec->refresh_token, kRefresh2) << "the renewed session is kept";
  EXPECT_EQ(received("/api/auth/refresh")[0]["body"], R"({"refreshToken":")" + kRefresh1 + R"("})");
  EXPECT_EQ(received("/api/sso/ticket")[0]["headers"]["authorization"], "Bearer renewed-access");
  EXPECT_FALSE(fs::exists(dir_ / "device.lock"));
}

TEST_F(SigninFlow, HandOffFallsBack) {
  const ss::SharedRecord rec{1, "user_1", kRefresh1, 5};
  const json renewed = ok({{"token", "renewed-access"}, {"refreshToken", kRefresh2}});
  struct Case {
    const char* name;
    json refresh, ticket;
    string code;
    // Where the refresh step fails, storing its result included, kRefresh1 stays. Once it has
    // worked, the record holds kRefresh2 even if the ticket service is down or answers badly, so a
    // later start can go on from the renewed session. A refused ticket is the one outcome in this
    // table that removes the record; a refused refresh does not.
    std::optional<string> kept_token;  // nullopt: the record is gone
  } cases[] = {
      {"ticket refused", renewed, status(403), "refused", std::nullopt},
      {"ticket down", renewed, status(502), "unavailable", kRefresh2},
      {"short ticket", renewed, ok({{"ticket", "short"}}), "bad-reply", kRefresh2},
      {"refresh refused", status(401), ok({{"ticket", kTicket}}), "refused", kRefresh1},
      {"refresh down", status(500), ok({{"ticket", kTicket}}), "unavailable", kRefresh1},
      {"refresh without refresh token", ok({{"token", "x"}}), ok({{"ticket", kTicket}}), "bad-reply", kRefresh1},
      {"refresh token not storable", ok({{"token", "x"}, {"refreshToken", "short"}}), ok({{"ticket", kTicket}}),
       "no-vault", kRefresh1},
  };
  for (const auto& c : cases) {
    reset();
    // The case before may have renewed or removed the record.
    put(rec);
    script("/api/auth/refresh", {c.refresh});
    script("/api/sso/ticket", {c.ticket});
    CaptureStderr();
    EXPECT_EQ(sg::startup_handoff(kStart), kStart) << c.name;
    EXPECT_EQ(GetCapturedStderr(), "[talvo-signin] start: own sign-in (" + c.code + ")\n") << c.name;
    auto now = stored();
    EXPECT_EQ(now.has_value(), c.kept_token.has_value()) << c.name;
    if (now && c.kept_token) {
      EXPECT_EQ(now->refresh_token, *c.kept_token) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir_ / "device.lock")) << c.name;
  }

  // Nothing stored: the page signs in by itself, quietly.
  ASSERT_TRUE(ss::delete_record(ctx_.store));
  // Drops the last case's requests, so the check for no refresh call looks at this start alone.
  reset();
  CaptureStderr();
  EXPECT_EQ(sg::startup_handoff(kStart), kStart);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_TRUE(received("/api/auth/refresh").empty());
}

TEST_F(SigninFlow, OneShotModes) {
  // The steps build on each other's record: the second puts one, the third removes it and the last
  // two must find none. Reordering them changes the expected output.
  struct Step {
    std::function<int()> mode;
    int status;
    string out;
  } steps[] = {
      {sg::run_signin_state_mode, 0, "shared sign-in: signed out\n"},
      {[this] { put({1, "u1", kRefresh1, 5}); return sg::run_signin_state_mode(); }, 0, "shared sign-in: signed in\n"},
      {sg::run_signout_mode, 0, "shared sign-in: signed out (record removed)\n"},
      {sg::run_signin_state_mode, 0, "shared sign-in: signed out\n"},
      {sg::run_signout_mode, 0, "shared sign-in: signed out (no record)\n"},
  };
  ::setenv("TALVO_SHARED_SIGNIN", "0", 1);  // the one-shot modes do not look at it
  for (const auto& s : steps) {
    CaptureStdout();
    CaptureStderr();
    const int status = s.mode();
    // Both captures end before the checks, as gtest prints failures to stdout and a running
    // capture would swallow them.
    const string out = GetCapturedStdout(), err = GetCapturedStderr();
    EXPECT_EQ(status, s.status);
    EXPECT_EQ(out, s.out);
    EXPECT_EQ(err, "");
  }
  ::unsetenv("TALVO_SHARED_SIGNIN");
  // One request for two sign-outs: the second found no record and so had no token to send.
  EXPECT_EQ(received("/api/auth/logout").size(), 1u);
}
