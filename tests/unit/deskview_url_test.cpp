#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "deskview/url.hpp"

using deskview::Url;

namespace {

struct ParseCase {
  std::string input;
  std::optional<std::string> normalised;  // nullopt: refused
};

TEST(Url, ParseNormalisesLikeABrowser) {
  const ParseCase cases[] = {
      {"https://app.talvo.test/app/sports?standalone=1&sv=1.2.0.11",
       "https://app.talvo.test/app/sports?standalone=1&sv=1.2.0.11"},
      // case: scheme and host lowered, path kept
      {"HTTPS://App.Talvo.TEST/Path/To", "https://app.talvo.test/Path/To"},
      {"hTtP://EXAMPLE.test", "http://example.test/"},
      // international names to ASCII, typed, capitalised or percent-encoded
      {"https://bücher.test/", "https://xn--bcher-kva.test/"},
      {"https://BÜCHER.test", "https://xn--bcher-kva.test/"},
      {"https://b%C3%BCcher.test/", "https://xn--bcher-kva.test/"},
      {"https://XN--BCHER-KVA.test/", "https://xn--bcher-kva.test/"},
      // default ports dropped, others kept
      {"https://h.test:443/", "https://h.test/"},
      {"http://h.test:80/", "http://h.test/"},
      {"ws://h.test:80/", "ws://h.test/"},
      {"wss://h.test:443/s", "wss://h.test/s"},
      {"ftp://h.test:21/f", "ftp://h.test/f"},
      {"https://h.test:80/", "https://h.test:80/"},
      {"http://h.test:443/", "http://h.test:443/"},
      {"https://h.test:0443/", "https://h.test/"},
      {"https://h.test:/", "https://h.test/"},
      {"https://h.test:8443", "https://h.test:8443/"},
      // empty path
      {"https://h.test", "https://h.test/"},
      {"https://h.test?x=1", "https://h.test/?x=1"},
      {"https://h.test#top", "https://h.test/#top"},
      // user information
      {"https://u:p@h.test/", "https://u:p@h.test/"},
      {"https://u@h.test/", "https://u@h.test/"},
      {"https://:p@h.test/", "https://:p@h.test/"},
      {"https://@h.test/", "https://h.test/"},
      // query and fragment: present but empty is kept apart from absent
      {"https://h.test/?", "https://h.test/?"},
      {"https://h.test/#", "https://h.test/#"},
      {"https://h.test/?#", "https://h.test/?#"},
      // percent-encoding stays as written; raw blanks are escaped
      {"https://h.test/a%2fb%41?q=%7e%zz#%41", "https://h.test/a%2fb%41?q=%7e%zz#%41"},
      {"https://h.test/a b?c d#e f", "https://h.test/a%20b?c%20d#e%20f"},
      {"https://h.test/é", "https://h.test/%C3%A9"},
      {"https://h.test/x/../y/./z", "https://h.test/y/z"},
      // backslashes, stray slashes and blanks as a browser reads them
      {"https://h.test\\p\\q?a\\b", "https://h.test/p/q?a\\b"},
      {"https://evil.test\\@h.test/", "https://evil.test/@h.test/"},
      {"https:h.test/x", "https://h.test/x"},
      {"https:///h.test/x", "https://h.test/x"},
      {"  https://h.test/x \n", "https://h.test/x"},
      {"https://h.te\nst/\tx", "https://h.test/x"},
      // numeric hosts
      {"https://127.1/", "https://127.0.0.1/"},
      {"https://0x7f.0.0.1/", "https://127.0.0.1/"},
      {"https://[0:0::1]:8080/", "https://[::1]:8080/"},
      {"https://[::ffff:127.0.0.1]/", "https://[::ffff:7f00:1]/"},
      {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
      {"https://[0:0:1:0:0:0:0:0]/", "https://[0:0:1::]/"},
      {"https://4294967296talvo/", "https://4294967296talvo/"},
      {"https://8888888888912ws/", "https://8888888888912ws/"},
      {"https://bücher.test./", "https://xn--bcher-kva.test./"},
      {"https://h.test./", "https://h.test./"},
      // other schemes keep their own shape
      {"deskview://localhost/index.html", "deskview://localhost/index.html"},
      {"about:blank", "about:blank"},
      {"file:///etc/hosts", "file:///etc/hosts"},
      {"mailto:someone@h.test", "mailto:someone@h.test"},
      // refused: relative text, no host, invalid host or port
      {"", std::nullopt},
      {"app.talvo.test/app", std::nullopt},
      {"/app/sports", std::nullopt},
      {"//app.talvo.test/app", std::nullopt},
      {"?x=1", std::nullopt},
      {"https://", std::nullopt},
      {"https:", std::nullopt},
      {"https://:443/", std::nullopt},
      {"https://h.test:65536/", std::nullopt},
      {"https://h.test:8x/", std::nullopt},
      {"https://ex ample.test/", std::nullopt},
      {"https://a<b.test/", std::nullopt},
      {"https://a%2Fb.test/", std::nullopt},
      {"https://xn--zz.test/", std::nullopt},
      {"https://4294967296/", std::nullopt},
      {"https://\u00AD/", std::nullopt},
      {"https://\u00ADa.\u200Btest/", "https://a.test/"},
      {"https://b\u00FC\u180Fcher.test/", "https://xn--bcher-kva.test/"},
      {"https://ap\u200Dp.talvo.test/", std::nullopt},
      {"https://ap\u2488alvo.test/", std::nullopt},
      {"https://b\u00FC\u0345t.test/", std::nullopt},
      {"https://256.0.0.1/", std::nullopt},
      {"https://1.2.3.4.5/", std::nullopt},
      {"https://[::1/", std::nullopt},
      {"https://[fe80::1%25eth0]/", std::nullopt},
      {std::string("https://h.test/a\0b", 18), std::nullopt},
  };
  for (const auto& c : cases) {
    auto u = Url::parse(c.input);
    if (!c.normalised) {
      EXPECT_FALSE(u.has_value()) << c.input << " gave " << (u ? u->str() : "");
    } else {
      ASSERT_TRUE(u.has_value()) << c.input;
      EXPECT_EQ(u->str(), *c.normalised) << c.input;
    }
  }
}

TEST(Url, ComponentsOfAnAddress) {
  auto u = Url::parse("HTTPS://User:Pass@App.Talvo.Test:8443/p/q?x=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->username(), "User");
  EXPECT_EQ(u->password(), "Pass");
  EXPECT_TRUE(u->has_host());
  EXPECT_EQ(u->host(), "app.talvo.test");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->path(), "/p/q");
  EXPECT_EQ(u->query(), "x=1");
  EXPECT_EQ(u->fragment(), "frag");
  EXPECT_EQ(u->origin(), "https://app.talvo.test:8443");

  auto plain = Url::parse("https://app.talvo.test:443");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port(), std::nullopt);
  EXPECT_EQ(plain->path(), "/");
  EXPECT_EQ(plain->query(), std::nullopt);
  EXPECT_EQ(plain->fragment(), std::nullopt);
  EXPECT_EQ(plain->origin(), "https://app.talvo.test");

  auto v6 = Url::parse("http://[::1]:8080/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host(), "[::1]");
  EXPECT_EQ(v6->origin(), "http://[::1]:8080");

  auto local = Url::parse("deskview://localhost/index.html");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->scheme(), "deskview");
  EXPECT_EQ(local->host(), "localhost");
  EXPECT_EQ(local->origin(), "null");

  auto blank = Url::parse("about:blank");
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->has_host());
  EXPECT_EQ(blank->host(), "");
  EXPECT_EQ(blank->path(), "blank");

  EXPECT_EQ(Url::parse("https://h.test"), Url::parse("HTTPS://H.TEST:443/"));
  EXPECT_NE(Url::parse("https://h.test/"), Url::parse("https://h.test/?"));
}

TEST(Url, JoinResolvesReferences) {
  const auto base = Url::parse("https://h.test/a/b?q#f");
  ASSERT_TRUE(base);
  const ParseCase cases[] = {
      {"c", "https://h.test/a/c"},
      {"../c?x#y", "https://h.test/c?x#y"},
      {"/p", "https://h.test/p"},
      {"\\p", "https://h.test/p"},
      {"//Other.test/p", "https://other.test/p"},
      {"?z", "https://h.test/a/b?z"},
      {"#g", "https://h.test/a/b?q#g"},
      {"", "https://h.test/a/b?q"},
      {"%41%2f", "https://h.test/a/%41%2f"},
      {"http://X.test:80", "http://x.test/"},
      {"https://", std::nullopt},
      {"//[::1/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto u = base->join(c.input);
    if (!c.normalised) {
      EXPECT_FALSE(u.has_value()) << c.input << " gave " << (u ? u->str() : "");
    } else {
      ASSERT_TRUE(u.has_value()) << c.input;
      EXPECT_EQ(u->str(), *c.normalised) << c.input;
    }
  }
}

}  // namespace
