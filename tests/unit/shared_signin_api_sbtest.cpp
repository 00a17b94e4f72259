// The platform's sign-in calls against the sandbox's HTTPS test server (real TLS, test CA).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/platform_api.hpp"
#include "support/test_server.hpp"
#include "url/ticket_page.hpp"

namespace net = talvo::shared_signin::net;
using nlohmann::json;
using std::string;

namespace {

using namespace talvo::test;  // the test server's control helpers

const string kTicket = "tk-0123456789abcd";  // 17 bytes
const string kRefresh = "rt-0123456789abcdef";

// One call's outcome as text: "ok", or its error code.
string outcome_of(const net::HttpClient& client, const string& call) {
  auto as_text = [](auto r) { return r ? string("ok") : string(net::code(r.error())); };
  if (call == "ticket") return as_text(net::request_ticket(client, "access-1"));
  if (call == "session") return as_text(net::client_session(client, kTicket));
  return as_text(net::refresh(client, kRefresh));
}

}  // namespace

class SigninApi : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  net::HttpClient client_;
};

TEST_F(SigninApi, AnswersAndFailureKinds) {
  const json session = {{"user", {{"id", "u-1"}}}, {"token", "acc"}, {"refreshToken", kRefresh}};
  struct Case {
    const char* name;
    string call, path;
    json response;
    string want;
  } cases[] = {
      {"ticket", "ticket", "/api/sso/ticket", ok({{"ticket", kTicket}}), "ok"},
      {"ticket of 16 bytes", "ticket", "/api/sso/ticket", ok({{"ticket", string(16, 't')}}), "ok"},
      {"ticket of 15 bytes", "ticket", "/api/sso/ticket", ok({{"ticket", string(15, 't')}}), "bad-reply"},
      {"ticket not text", "ticket", "/api/sso/ticket", ok({{"ticket", 1234567890123456789}}), "bad-reply"},
      {"ticket missing", "ticket", "/api/sso/ticket", ok(json::object()), "bad-reply"},
      {"ticket array body", "ticket", "/api/sso/ticket", ok(json::array({kTicket})), "bad-reply"},
      {"ticket not JSON", "ticket", "/api/sso/ticket", text(200, "ticket=abc"), "bad-reply"},
      {"ticket 401", "ticket", "/api/sso/ticket", status(401), "refused"},
      {"ticket 403", "ticket", "/api/sso/ticket", status(403), "refused"},
      {"ticket 500", "ticket", "/api/sso/ticket", text(500, "oops"), "unavailable"},
      {"ticket 404", "ticket", "/api/sso/ticket", status(404), "unavailable"},
      {"ticket 302 not followed", "ticket", "/api/sso/ticket",
       {{"status", 302}, {"headers", {{"Location", "/api/elsewhere"}}}, {"json", {{"ticket", kTicket}}}},
       "unavailable"},
      {"session", "session", "/api/sso/client-session", ok(session), "ok"},
      {"session extra fields", "session", "/api/sso/client-session",
       ok({{"user", {{"id", "u-1"}, {"name", "A"}}}, {"token", "acc"}, {"refreshToken", kRefresh}, {"x", 1}}), "ok"},
      {"session without user", "session", "/api/sso/client-session",
       ok({{"token", "acc"}, {"refreshToken", kRefresh}}), "bad-reply"},
      {"session empty user id", "session", "/api/sso/client-session",
       ok({{"user", {{"id", ""}}}, {"token", "acc"}, {"refreshToken", kRefresh}}), "bad-reply"},
      {"session numeric user id", "session", "/api/sso/client-session",
       ok({{"user", {{"id", 7}}}, {"token", "acc"}, {"refreshToken", kRefresh}}), "bad-reply"},
      {"session without token", "session", "/api/sso/client-session",
       ok({{"user", {{"id", "u-1"}}}, {"refreshToken", kRefresh}}), "bad-reply"},
      {"session without refresh token", "session", "/api/sso/client-session",
       ok({{"user", {{"id", "u-1"}}}, {"token", "acc"}}), "bad-reply"},
      {"session not JSON", "session", "/api/sso/client-session", text(200, "<html>"), "bad-reply"},
      {"session 403", "session", "/api/sso/client-session", status(403), "refused"},
      {"session 500", "session", "/api/sso/client-session", status(500), "unavailable"},
      {"refresh", "refresh", "/api/auth/refresh", ok({{"token", "acc"}, {"refreshToken", kRefresh}}), "ok"},
      {"refresh without token", "refresh", "/api/auth/refresh", ok({{"refreshToken", kRefresh}}), "bad-reply"},
      {"refresh refresh token null", "refresh", "/api/auth/refresh", ok({{"token", "acc"}, {"refreshToken", nullptr}}),
       "bad-reply"},
      {"refresh 401", "refresh", "/api/auth/refresh", status(401), "refused"},
      {"refresh 503", "refresh", "/api/auth/refresh", status(503), "unavailable"},
  };
  for (const auto& c : cases) {
    script(c.path, json::array({c.response}));
    EXPECT_EQ(outcome_of(client_, c.call), c.want) << c.name;
  }
}

TEST_F(SigninApi, ValuesAndWhatTheServerReceives) {
  script("/api/sso/ticket", {ok({{"ticket", kTicket}})});
  script("/api/sso/client-session", {ok({{"user", {{"id", "u-1"}}}, {"token", "acc-2"}, {"refreshToken", kRefresh}})});
  script("/api/auth/refresh", {ok({{"token", "acc-3"}, {"refreshToken", kRefresh + "x"}})});
  script("/api/auth/logout", {text(500, "ignored")});

  EXPECT_EQ(net::request_ticket(client_, "page-access").value_or(""), kTicket);
  auto session = net::client_session(client_, kTicket);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_id, "u-1");
  EXPECT_EQ(session->token, "acc-2");
  EXPECT_EQ(session->refresh_token, kRefresh);
  auto tokens = net::refresh(client_, kRefresh);
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->token, "acc-3");
  EXPECT_EQ(tokens->refresh_token, kRefresh + "x");
  net::logout(client_, kRefresh);

  struct Want {
    string path, body;
    bool bearer;
  } wants[] = {
      {"/api/sso/ticket", R"({"panel":"sivo-desktop"})", true},
      {"/api/sso/client-session", R"({"ticket":")" + kTicket + R"("})", false},
      {"/api/auth/refresh", R"({"refreshToken":")" + kRefresh + R"("})", false},
      {"/api/auth/logout", R"({"everywhere":true,"refreshToken":")" + kRefresh + R"("})", false},
  };
  for (const auto& w : wants) {
    json got = received(w.path);
    ASSERT_EQ(got.size(), 1u) << w.path;
    const json& r = got[0];
    EXPECT_EQ(r["method"], "POST") << w.path;
    EXPECT_EQ(r["body"], w.body) << w.path;
    EXPECT_EQ(r["headers"]["user-agent"], "TalvoDesktop-Signin/0.1.0") << w.path;
    EXPECT_EQ(r["headers"]["content-type"], "application/json") << w.path;
    EXPECT_EQ(r["headers"]["host"], "app.talvo.test") << w.path;
    if (w.bearer)
      EXPECT_EQ(r["headers"]["authorization"], "Bearer page-access");
    else
      EXPECT_FALSE(r["headers"].contains("authorization")) << w.path;
  }
}

TEST_F(SigninApi, NoAnswer) {
  // A server that answers too late, one that is not there, and one whose certificate does not
  // name the address used: all unavailable.
  script("/api/sso/ticket", {{{"status", 200}, {"json", {{"ticket", kTicket}}}, {"delay_ms", 12000}}});
  const auto start = std::chrono::steady_clock::now();
  auto late = net::request_ticket(client_, "a");
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), net::ApiError::unavailable);
  EXPECT_GE(waited, 7.9);
  EXPECT_LT(waited, 10.0);

  script("/api/sso/ticket", {ok({{"ticket", kTicket}})});
  net::HttpClient closed_port("https://app.talvo.test:1", {});
  net::HttpClient wrong_name("https://127.0.0.1", {});
  net::HttpClient plain_http("http://app.talvo.test", {});
  for (const net::HttpClient* c : {&closed_port, &wrong_name, &plain_http}) {
    auto r = net::request_ticket(*c, "a");
    ASSERT_FALSE(r) << c->base();
    EXPECT_EQ(r.error(), net::ApiError::unavailable) << c->base();
  }
  EXPECT_EQ(net::request_ticket(client_, "a").value_or(""), kTicket) << "the server itself answers";
}

TEST_F(SigninApi, AccessTokenCannotAddHeaders) {
  script("/api/sso/ticket", {ok({{"ticket", kTicket}})});
  auto r = net::request_ticket(client_, "a\r\nX-Injected: 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), net::ApiError::unavailable);
  EXPECT_TRUE(received("/api/sso/ticket").empty());
}
