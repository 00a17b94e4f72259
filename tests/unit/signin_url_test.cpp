#include <gtest/gtest.h>

#include <string>

#include <talvo/build_settings.hpp>

#include "url/ticket_page.hpp"

namespace ss = talvo::shared_signin;
using std::string;

TEST(TicketPage, ReturnPath) {
  const string host(talvo::settings::platform_host);
  struct Case {
    string address, want;
  } cases[] = {
      {"https://" + host + "/app/sports?standalone=1&sv=1.2.0.11", "/app/sports?standalone=1&sv=1.2.0.11"},
      {"https://" + host, "/"},
      {"https://" + host + "?a=1", "/?a=1"},
      {"https://" + host + "#top", "/#top"},
      {"https://" + host + ":8443/x/y#f", "/x/y#f"},
      {"  https://h/p?q  \n", "/p?q"},
      {"https://h//evil.test/p", "/evil.test/p"},
      {"https://h////", "/"},
      {"https://h/", "/"},
      {"/already/a/path", "/already/a/path"},
      {"//evil.test", "/evil.test"},
      {"host.only", "/"},
      {"", "/"},
      {"a://b://c/d", "/c/d"},  // only the first "://" ends the scheme
      {"https://h?x=/y", "/?x=/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(ss::return_path(c.address), c.want) << c.address;
}

TEST(TicketPage, PercentEncode) {
  struct Case {
    string in, want;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"/app/sports?standalone=1&sv=1.2.0.11", "%2Fapp%2Fsports%3Fstandalone%3D1%26sv%3D1.2.0.11"},
      {"a b+c", "a%20b%2Bc"},
      {"\xc3\xa9", "%C3%A9"},
      {string("\0\xff", 2), "%00%FF"},
      {"%", "%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(ss::percent_encode(c.in), c.want) << c.in;
}

TEST(TicketPage, Address) {
  const string host(talvo::settings::platform_host);
  EXPECT_EQ(ss::base_address(), "https://" + host);
  EXPECT_EQ(ss::ticket_page_address("tk+/=1234567890abc", ss::return_path("https://" + host + "/app/sports?standalone=1&sv=1.2.0.11")),
            "https://" + host + "/api/sso/session?ticket=tk%2B%2F%3D1234567890abc&next=%2Fapp%2Fsports%3Fstandalone%3D1%26sv%3D1.2.0.11");
}
