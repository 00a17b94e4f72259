#include <gtest/gtest.h>

#include <string>

#include <talvo/build_settings.hpp>

#include "deskview/url.hpp"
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
      // a "?" before the "://" is no query of the path: its "\" still counts as a "/"
      {"x?://h//\\evil.example", "/evil.example"},
      {"?x://" + host + "//\\evil.example", "/evil.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(ss::return_path(c.address), c.want) << c.address;
}

// The ticket page's browser resolves the return path on the platform host; it must land where the
// browser reads the start address's own path (node's URL gave `browser`), except that a leading
// "//" is one "/", and never on another host.
TEST(TicketPage, ReturnPathAsABrowserReadsTheAddress) {
  const string host(talvo::settings::platform_host), at = "https://" + host;
  struct Case {
    string address, browser, want;
  } cases[] = {
      {at + "/\\evil.example", "//evil.example", "/evil.example"},
      {at + "/\t/evil.example", "//evil.example", "/evil.example"},
      {at + "/\n/evil.example", "//evil.example", "/evil.example"},
      {at + "/\r\n/evil.example", "//evil.example", "/evil.example"},
      {at + "/\\\\evil.example/p", "///evil.example/p", "/evil.example/p"},
      {at + "/\\/evil.example", "///evil.example", "/evil.example"},
      {at + "//\\evil.example", "///evil.example", "/evil.example"},
      {at + "/\t\\\t/evil.example", "///evil.example", "/evil.example"},
      {at + "\t/\\/evil.example", "///evil.example", "/evil.example"},
      {at + "\\evil.example", "/evil.example", "/evil.example"},
      {at + "\\\\evil.example", "//evil.example", "/evil.example"},
      {"https:\\\\" + host + "\\\\evil.example", "//evil.example", "/evil.example"},
      {at + ":8443\\\\evil.example", "//evil.example", "/evil.example"},
      {"https://" + host.substr(0, 3) + "\t" + host.substr(3) + "/app/sports", "/app/sports", "/app/sports"},
      {at + "/app/sp\norts?x=1\t2#f\r3", "/app/sports?x=12#f3", "/app/sports?x=12#f3"},
      // the query and fragment keep their backslashes, as the browser does
      {at + "/a\\b\\c?q=\\x#\\y", "/a/b/c?q=\\x#\\y", "/a/b/c?q=\\x#\\y"},
      {at + "/?next=\\\\evil.example", "/?next=\\\\evil.example", "/?next=\\\\evil.example"},
      {at + "/#\\\\evil.example", "/#\\\\evil.example", "/#\\\\evil.example"},
      {at + "?a=1\\\\b#c\\\\d", "/?a=1\\\\b#c\\\\d", "/?a=1\\\\b#c\\\\d"},
      // what a browser does not rewrite stays as it is
      {at + "/%5Cevil.example", "/%5Cevil.example", "/%5Cevil.example"},
      {at + "/app/sports?standalone=1&sv=1.2.0.11", "/app/sports?standalone=1&sv=1.2.0.11",
       "/app/sports?standalone=1&sv=1.2.0.11"},
      {at + "/\t", "/", "/"},
      // a browser reads any run of "/" and "\" (or none) after an http(s) scheme, then the host
      {"https:\\u@" + host + "/p", "/p", "/p"},
      {"https:/" + host + "/p", "/p", "/p"},
      {"https:" + host + "/p", "/p", "/p"},
      {"HTTPS:\\\\" + host + "\\p", "/p", "/p"},
      {"https:/https://" + host + "/p", "//" + host + "/p", "/" + host + "/p"},  // on the host "https"
      // it cuts only C0 controls and spaces from the ends
      {"\x01 " + at + "/p\x1f", "/p", "/p"},
      {at + "/p\xc2\xa0", "/p%C2%A0", "/p\xc2\xa0"},
  };
  auto ticket_page = deskview::Url::parse(ss::ticket_page_address("t", "/"));
  ASSERT_TRUE(ticket_page);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto path = ss::return_path(c.address);
    EXPECT_EQ(path, c.want);
    auto next = ticket_page->join(path);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->host(), host);
    string landed = next->path() + (next->query() ? "?" + *next->query() : "") +
                    (next->fragment() ? "#" + *next->fragment() : "");
    string browser = c.browser;
    while (browser.starts_with("//")) browser.erase(0, 1);
    EXPECT_EQ(landed, browser);
  }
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
