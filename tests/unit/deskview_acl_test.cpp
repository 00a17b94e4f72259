#include <gtest/gtest.h>

#include <set>
#include <string>

#include "deskview/acl.hpp"
#include "deskview/core_manifests.hpp"
#include "deskview/url.hpp"

namespace acl = deskview::acl;
using deskview::json;

namespace {

TEST(AclGlob, MatchesWholeLabels) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},          {"main", "Main", false},
      {"main", "main2", false},        {"main", "", false},
      {"main", "xmain", false},        {"talvo-battle-*", "talvo-battle-", true},
      {"talvo-battle-*", "talvo-battle-7", true}, {"talvo-battle-*", "talvo-battle", false},
      {"private-*", "private-9", true}, {"private-*", "xprivate-9", false},
      {"*", "", true},                 {"*", "any.thing/at all", true},
      {"a*b*c", "abc", true},          {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "acb", false},         {"a*a", "a", false},
      {"a*a", "aa", true},             {"*.x", "a.b.x", true},
      {"*.x", ".x", true},             {"*.x", "x", false},
      {"a?", "a?", true},              {"a?", "ab", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(acl::Glob::compile(c.pattern).matches(c.text), c.match) << c.pattern << " vs " << c.text;
}

TEST(AclUrlPattern, MatchesSchemeAndHost) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  };
  const Case cases[] = {
      {"https://app.talvo.test", "https://app.talvo.test/any/path?q=1#f", true},
      {"https://app.talvo.test", "https://APP.talvo.test", true},
      {"https://app.talvo.test", "https://u:p@app.talvo.test/", true},
      {"https://app.talvo.test", "http://app.talvo.test/", false},
      {"https://app.talvo.test", "wss://app.talvo.test/", false},
      // a pattern that names no port admits every port
      {"https://app.talvo.test", "https://app.talvo.test:8443/", true},
      {"https://app.talvo.test", "https://app.talvo.test.evil.test/", false},
      {"https://app.talvo.test", "https://evil.test/?u=https://app.talvo.test", false},
      {"https://app.talvo.test", "https://evil.test\\@app.talvo.test/", false},
      {"https://*.talvo.test", "https://a.talvo.test/", true},
      {"https://*.talvo.test", "https://app.talvo.test/x", true},
      {"https://*.talvo.test", "https://a.b.c.talvo.test/", true},
      {"https://*.talvo.test", "https://talvo.test/", false},
      {"https://*.talvo.test", "https://xtalvo.test/", false},
      {"https://*.talvo.test", "https://a.talvo.test.evil/", false},
      {"https://*.talvo.test", "http://a.talvo.test/", false},
      // "*." wants one or more labels in front, and an empty label is none; the soft hyphen and
      // zero-width space are mapped away by IDN, leaving ".talvo.test"
      {"https://*.talvo.test", "https://\u00AD.talvo.test/", false},
      {"https://*.talvo.test", "https://\u200B.talvo.test/", false},
      {"https://*.talvo.test", "https://%C2%AD.talvo.test/", false},
      {"https://*.talvo.test", "https://.talvo.test/", false},
      {"https://*.talvo.test", "https://..talvo.test/", false},
      {"https://*.talvo.test", "https://a..talvo.test/", false},
      {"https://*.talvo.test", "https://.a.talvo.test/", false},
      {"https://*.talvo.test", "https://a.\u00AD.talvo.test/", false},
      {"https://*.talvo.test", "https://\u00ADa.talvo.test/", true},
      {"https://*", "https://a..b/", false},
      {"https://*", "https://a.b./", true},
      {"https://*.talvo.test", "https://a.talvo.test./", false},
      {"https://app.talvo.test:8443", "https://app.talvo.test:8443/", true},
      {"https://app.talvo.test:8443", "https://app.talvo.test/", false},
      {"https://app.talvo.test:443", "https://app.talvo.test/", true},
      {"https://app.talvo.test:443", "https://app.talvo.test:8443/", false},
      {"https://app.talvo.test:*", "https://app.talvo.test:1/", true},
      {"https://app.talvo.test/", "https://app.talvo.test/deep/path", true},
      {"https://app.talvo.test/app/*", "https://app.talvo.test/app/sports", true},
      {"https://app.talvo.test/app/*", "https://app.talvo.test/other", false},
      {"https://app.talvo.test?x=*", "https://app.talvo.test/?x=1", true},
      {"https://app.talvo.test?x=*", "https://app.talvo.test/?y=1", false},
      {"https://app.talvo.test#top", "https://app.talvo.test/#top", true},
      {"https://app.talvo.test#top", "https://app.talvo.test/", false},
      {"https://bücher.test", "https://xn--bcher-kva.test/", true},
      {"HTTPS://App.Talvo.Test", "https://app.talvo.test/", true},
      {"https://[::1]", "https://[0::1]:9/", true},
  };
  for (const auto& c : cases) {
    auto p = acl::UrlPattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern << ": " << p.error();
    auto u = deskview::Url::parse(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(p->matches(*u), c.match) << c.pattern << " vs " << c.url;
    EXPECT_EQ(p->source(), c.pattern);
  }
}

TEST(AclUrlPattern, RefusesWhatItCannotRead) {
  for (const char* text : {"app.talvo.test", "https://", "https://u@app.talvo.test", "https://:8443",
                           "https://app.talvo.test/:id", "https://app.talvo.test/(a|b)", "https://h.test:99999",
                           "https://h.test:x", "https://h.test:", "https://ex ample.test", "htt*ps://h.test",
                           "https://*.tést", "https://[::1", "https://xn--zz.test"})
    EXPECT_FALSE(acl::UrlPattern::compile(text)) << text;
}

TEST(AclCapability, ReadsJson) {
  auto cap = acl::parse_capability(json::parse(R"({"identifier":"c","windows":["main"]})"));
  ASSERT_TRUE(cap) << cap.error();
  EXPECT_EQ(cap->identifier, "c");
  EXPECT_EQ(cap->windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(cap->local);
  EXPECT_TRUE(cap->remote.empty() && cap->permissions.empty() && cap->denied.empty() && cap->webviews.empty());

  auto full = acl::parse_capability(json::parse(
      R"({"identifier":"c","windows":[],"webviews":["w"],"local":false,"remote":["https://h.test"],
          "permissions":["allow-a"],"denied":["deny-b"]})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_FALSE(full->local);
  EXPECT_EQ(full->webviews, std::vector<std::string>{"w"});
  EXPECT_EQ(full->remote, std::vector<std::string>{"https://h.test"});
  EXPECT_EQ(full->permissions, std::vector<std::string>{"allow-a"});
  EXPECT_EQ(full->denied, std::vector<std::string>{"deny-b"});

  for (const char* bad : {R"([])", R"({"windows":["main"]})", R"({"identifier":"c"})",
                          R"({"identifier":"c","windows":"main"})", R"({"identifier":"c","windows":[1]})",
                          R"({"identifier":"c","windows":[],"local":"yes"})",
                          R"({"identifier":"c","windows":[],"permissions":{}})"})
    EXPECT_FALSE(acl::parse_capability(json::parse(bad))) << bad;
}

TEST(AclCoreManifests, ShapeOfEveryService) {
  acl::ManifestTable table;
  acl::add_core_manifests(table);
  struct Size {
    const char* name;
    std::size_t permissions, defaults;
  };
  const Size sizes[] = {{"core", 0, 9},          {"core:app", 30, 8},      {"core:event", 8, 4},
                        {"core:image", 10, 5},   {"core:menu", 44, 22},    {"core:path", 16, 8},
                        {"core:resources", 2, 1}, {"core:tray", 24, 12},   {"core:webview", 36, 4},
                        {"core:window", 156, 28}};
  ASSERT_EQ(table.size(), std::size(sizes));
  std::size_t total = 0;
  for (const auto& s : sizes) {
    ASSERT_TRUE(table.contains(s.name)) << s.name;
    const acl::Manifest& m = table.at(s.name);
    EXPECT_EQ(m.permissions.size(), s.permissions) << s.name;
    ASSERT_TRUE(m.default_set) << s.name;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->permissions.size(), s.defaults) << s.name;
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.global_scope_schema);
    total += m.permissions.size();
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      bool allow = id.starts_with("allow-"), deny = id.starts_with("deny-");
      ASSERT_TRUE(allow || deny) << id;
      const auto& named = allow ? p.commands.allow : p.commands.deny;
      const auto& other = allow ? p.commands.deny : p.commands.allow;
      ASSERT_EQ(named.size(), 1u) << id;
      EXPECT_TRUE(other.empty()) << id;
      EXPECT_EQ(id, (allow ? acl::allow_identifier(named[0]) : acl::deny_identifier(named[0])));
      EXPECT_FALSE(p.description || p.version || p.platforms || p.scope.allow || p.scope.deny) << id;
    }
    // each default member is an allow permission of the same manifest
    if (std::string(s.name) != "core") {
      for (const auto& member : m.default_set->permissions) EXPECT_TRUE(m.permissions.contains(member)) << member;
    }
  }
  EXPECT_EQ(total, 326u);
  EXPECT_EQ(table.at("core").default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(table.at("core:app").default_set->permissions,
            (std::vector<std::string>{"allow-version", "allow-name", "allow-deskview-version", "allow-identifier",
                                      "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                                      "allow-supports-multiple-windows"}));
}

// A small app manifest beside the core ones, resolved through capabilities made per test.
class AclResolve : public ::testing::Test {
 protected:
  void SetUp() override {
    acl::Manifest own;
    for (const char* c : {"cmd_a", "cmd_b", "cmd_c"}) acl::add_command_permissions(own, c);
    own.permission_sets["both"] = {"both", "", {"allow-cmd-a", "allow-cmd-b"}};
    own.permission_sets["loop"] = {"loop", "", {"allow-cmd-a", "loop2"}};
    own.permission_sets["loop2"] = {"loop2", "", {"loop"}};
    acl::Permission scoped;
    scoped.identifier = "scoped-c";
    scoped.commands.allow = {"cmd_c"};
    scoped.scope.allow = std::vector<json>{json{{"path", "/tmp"}}};
    own.permissions["scoped-c"] = scoped;
    acl::Permission elsewhere;
    elsewhere.identifier = "other-platform";
    elsewhere.commands.allow = {"cmd_c"};
    elsewhere.platforms = std::vector<std::string>{"windows", "macos"};
    own.permissions["other-platform"] = elsewhere;
    manifests[std::string(acl::kAppManifest)] = own;
    acl::Manifest plug;
    acl::add_command_permissions(plug, "do_it");
    manifests["plug"] = plug;
    acl::add_core_manifests(manifests);
  }

  acl::Capability cap(std::vector<std::string> permissions) {
    acl::Capability c;
    c.identifier = "test";
    c.windows = {"main", "talvo-battle-*"};
    c.remote = {"https://app.talvo.test", "https://*.talvo.test"};
    c.permissions = std::move(permissions);
    return c;
  }

  std::expected<acl::AccessTable, std::string> resolve(const acl::Capability& c) {
    return acl::resolve(manifests, std::span(&c, 1));
  }

  acl::ManifestTable manifests;
};

TEST_F(AclResolve, ExpandsReferencesAndSets) {
  auto table = resolve(cap({"both", "core:window:allow-set-size", "core:default", "plug:allow-do-it"}));
  ASSERT_TRUE(table) << table.error();
  std::set<std::string> keys;
  for (const auto& [k, v] : table->allowed) keys.insert(k);
  EXPECT_TRUE(keys.contains("cmd_a") && keys.contains("cmd_b"));
  EXPECT_FALSE(keys.contains("cmd_c"));
  EXPECT_TRUE(keys.contains("plugin:window|set_size"));
  EXPECT_TRUE(keys.contains("plugin:plug|do_it"));
  EXPECT_TRUE(keys.contains("plugin:app|deskview_version"));
  EXPECT_FALSE(keys.contains("plugin:app|app_show"));
  EXPECT_EQ(keys.size(), 2u + 1u + 1u + 92u);
  EXPECT_TRUE(table->denied.empty());
  EXPECT_TRUE(table->has_app_manifest);

  // one entry per context, local first, remote patterns in their order, each with its own globs
  const auto& row = table->allowed.at("cmd_a");
  ASSERT_EQ(row.size(), 3u);
  EXPECT_TRUE(row[0].local());
  ASSERT_FALSE(row[1].local());
  EXPECT_EQ(row[1].remote->source(), "https://app.talvo.test");
  EXPECT_EQ(row[2].remote->source(), "https://*.talvo.test");
  for (const auto& e : row) {
    ASSERT_EQ(e.windows.size(), 2u);
    EXPECT_EQ(e.windows[0].source(), "main");
    EXPECT_EQ(e.windows[1].source(), "talvo-battle-*");
    EXPECT_TRUE(e.webviews.empty());
    EXPECT_FALSE(e.scope);
  }
}

TEST_F(AclResolve, ReportsReferencesThatNameNothing) {
  for (const char* ref : {"nope", "default", "core:window:allow-nope", "missing:default", "core:allow-listen",
                          "core:window", "loop", "plug:default"}) {
    auto table = resolve(cap({ref}));
    EXPECT_FALSE(table) << ref;
  }
  auto bad_pattern = cap({"both"});
  bad_pattern.remote.push_back("https://h.test/:id");
  EXPECT_FALSE(resolve(bad_pattern));
}

TEST_F(AclResolve, DenyWinsOverAllow) {
  auto granted_deny = cap({"both", "deny-cmd-b"});
  auto refused = cap({"both"});
  refused.denied = {"allow-cmd-a"};
  for (const auto& c : {granted_deny, refused}) {
    auto table = resolve(c);
    ASSERT_TRUE(table) << table.error();
    acl::Judge judge(manifests, std::move(*table));
    const acl::Origin page{false, "https://app.talvo.test/"};
    const bool a = judge.admits("cmd_a", "main", "main", page), b = judge.admits("cmd_b", "main", "main", page);
    EXPECT_NE(a, b);  // exactly the denied one is refused
    // the deny side refuses whatever window calls
    EXPECT_FALSE(judge.admits(a ? "cmd_b" : "cmd_a", "anything", "anything", page));
  }
}

TEST_F(AclResolve, ScopesAndPlatforms) {
  auto table = resolve(cap({"scoped-c", "other-platform"}));
  ASSERT_TRUE(table) << table.error();
  ASSERT_TRUE(table->allowed.contains("cmd_c"));
  const auto& row = table->allowed.at("cmd_c");
  ASSERT_FALSE(row.empty());
  ASSERT_TRUE(row[0].scope);
  ASSERT_TRUE(table->command_scopes.contains(*row[0].scope));
  const std::vector<json> expected{json{{"path", "/tmp"}}};
  EXPECT_EQ(table->command_scopes.at(*row[0].scope).allow, expected);

  // a permission for other platforms grants nothing here
  auto only_other = resolve(cap({"other-platform"}));
  ASSERT_TRUE(only_other);
  EXPECT_FALSE(only_other->allowed.contains("cmd_c"));
}

TEST_F(AclResolve, JudgesContextsAndLabels) {
  auto c = cap({"both", "core:default"});
  c.webviews = {"view-*"};
  c.local = false;
  auto table = resolve(c);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->allowed.at("cmd_a").size(), 2u);
  acl::Judge judge(manifests, std::move(*table));
  struct Case {
    const char* key;
    const char* window;
    const char* webview;
    acl::Origin origin;
    bool admitted;
  };
  const Case cases[] = {
      {"cmd_a", "main", "x", {false, "https://app.talvo.test/p"}, true},
      {"cmd_a", "x", "view-1", {false, "https://app.talvo.test/p"}, true},
      {"cmd_a", "x", "x", {false, "https://app.talvo.test/p"}, false},
      {"cmd_a", "main", "main", {true, ""}, false},  // no local entry in this capability
      {"cmd_a", "main", "main", {false, ""}, false},
      {"cmd_a", "main", "main", {false, "not an address"}, false},
      {"cmd_a", "main", "main", {false, "https://deep.er.talvo.test/"}, true},
      {"cmd_a", "main", "main", {false, "https://talvo.test/"}, false},
      {"plugin:window|title", "talvo-battle-1", "talvo-battle-1", {false, "https://app.talvo.test/"}, true},
      {"plugin:window|set_size", "main", "main", {false, "https://app.talvo.test/"}, false},
      {"cmd_c", "main", "main", {false, "https://app.talvo.test/"}, false},
  };
  for (const auto& k : cases)
    EXPECT_EQ(judge.admits(k.key, k.window, k.webview, k.origin), k.admitted)
        << k.key << " " << k.window << " " << k.webview << " " << k.origin.url;
}

TEST_F(AclResolve, WithoutAnAppManifestOwnCommandsAreOpenToLocalContent) {
  manifests.erase(std::string(acl::kAppManifest));
  auto table = resolve(cap({"core:default"}));
  ASSERT_TRUE(table) << table.error();
  EXPECT_FALSE(table->has_app_manifest);
  acl::Judge judge(manifests, std::move(*table));
  EXPECT_TRUE(judge.admits("anything", "any-window", "any-window", {true, ""}));
  EXPECT_FALSE(judge.admits("anything", "main", "main", {false, "https://app.talvo.test/"}));
  EXPECT_FALSE(judge.admits("plugin:window|set_size", "main", "main", {true, ""}));
  EXPECT_TRUE(judge.admits("plugin:window|title", "main", "main", {true, ""}));
}

TEST(AclAdmitAll, AdmitsEverything) {
  auto all = acl::admit_all();
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->admits("plugin:window|set_size", "talvo-game", "talvo-game", {false, "https://evil.test/"}));
}

}  // namespace
