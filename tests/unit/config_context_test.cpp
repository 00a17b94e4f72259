#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <set>
#include <string>

#include <talvo/build_settings.hpp>

#include "deskview/acl.hpp"
#include "talvo/config.hpp"

namespace acl = deskview::acl;

namespace {

const std::string kPlatform(talvo::settings::platform_host);
const std::string kSecond(talvo::settings::second_host);
// The platform host less its first label.
const std::string kParent = kPlatform.substr(kPlatform.find('.') + 1);

class ShellContext : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    context = new deskview::Context(talvo::config::build_context());
    judge = dynamic_cast<const acl::Judge*>(context->acl.get());
  }
  static void TearDownTestSuite() {
    delete context;
    context = nullptr;
    judge = nullptr;
  }
  static bool admits(const std::string& key, const std::string& window, const acl::Origin& origin) {
    return judge->admits(key, window, window, origin);
  }
  static acl::Origin page(const std::string& url) { return {false, url}; }

  static deskview::Context* context;
  static const acl::Judge* judge;
};
deskview::Context* ShellContext::context = nullptr;
const acl::Judge* ShellContext::judge = nullptr;

TEST_F(ShellContext, IdentityBundleAndPackage) {
  const auto& c = context->config;
  EXPECT_EQ(c.product_name, "Talvo-sports");
  EXPECT_EQ(c.version, "1.2.0");
  EXPECT_EQ(c.identifier, "io.talvo.desktop.sports");
  EXPECT_EQ(c.frontend_dist, "../dist-stub");
  EXPECT_FALSE(c.dev_url);
  EXPECT_TRUE(c.with_global_invoke);
  EXPECT_FALSE(c.csp);
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"panels/sports/desktop-icons/32x32.png",
                                                      "panels/sports/desktop-icons/128x128.png",
                                                      "panels/sports/desktop-icons/128x128@2x.png",
                                                      "panels/sports/desktop-icons/icon.png",
                                                      "panels/sports/desktop-icons/icon.ico"}));
  EXPECT_EQ(c.macos_minimum_system_version, "10.13");
  EXPECT_EQ(c.ios_minimum_system_version, "14.0");
  EXPECT_EQ(c.rpm_release, "1");
  EXPECT_EQ(c.android_min_sdk_version, 24u);
  EXPECT_TRUE(c.plugins.empty() && c.resources.empty() && c.file_associations.empty() && c.linux_files.empty() &&
              c.extra.empty());

  const auto& p = context->package;
  EXPECT_EQ(p.name, "Talvo-sports");
  EXPECT_EQ(p.version, (deskview::Version{1, 2, 0, "", ""}));
  EXPECT_EQ(p.version.str(), "1.2.0");
  EXPECT_EQ(p.authors, "Talvo");
  EXPECT_EQ(p.description, "Talvo desktop standalone \xE2\x80\x94 sports");
  EXPECT_EQ(p.description.size(), 35u);
  EXPECT_EQ(p.crate_name, "talvo_sports");

  ASSERT_EQ(context->invoke_scripts.size(), 1u);
  EXPECT_EQ(context->invoke_scripts[0].data(), deskview::global_invoke_script().data());
}

TEST_F(ShellContext, DefaultWindowIconIsBorrowed) {
  const auto& icon = context->default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // the same bytes in static storage for every context, not a copy
  auto again = talvo::config::build_context();
  EXPECT_EQ(again.default_window_icon.rgba.data(), icon.rgba.data());
  // transparent corner, opaque centre
  EXPECT_EQ(icon.rgba[3], 0u);
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255u);
}

TEST_F(ShellContext, EmbeddedFrontEnd) {
  ASSERT_TRUE(context->assets);
  const auto& assets = *context->assets;
  EXPECT_EQ(assets.size(), 1u);
  const auto* index = assets.find("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime_type, "text/html");
  auto html = assets.read("/index.html");
  ASSERT_TRUE(html);
  EXPECT_TRUE(html->starts_with("<!doctype html>")) << *html;
  EXPECT_NE(html->find("<!--"), std::string::npos);
  EXPECT_NE(html->find("<html><body></body></html>"), std::string::npos);
  // stored compressed, not as the page itself
  std::string_view stored(reinterpret_cast<const char*>(index->brotli.data()), index->brotli.size());
  EXPECT_NE(stored, *html);
  for (const char* other : {"/", "", "index.html", "/index.htm", "/INDEX.html", "/index.html/", "/app.js"}) {
    EXPECT_EQ(assets.find(other), nullptr) << other;
    EXPECT_FALSE(assets.read(other)) << other;
  }
}

TEST_F(ShellContext, ManifestsAndTableShape) {
  ASSERT_NE(judge, nullptr);
  const auto& manifests = judge->manifests();
  EXPECT_EQ(manifests.size(), 11u);
  ASSERT_TRUE(manifests.contains("__app-acl__"));
  const auto& own = manifests.at("__app-acl__");
  EXPECT_FALSE(own.default_set);
  EXPECT_TRUE(own.permission_sets.empty());
  EXPECT_FALSE(own.global_scope_schema);
  ASSERT_EQ(own.permissions.size(), 60u);
  std::size_t i = 0;
  for (const auto& [id, p] : own.permissions) {
    // byte order puts every allow before every deny
    EXPECT_TRUE(id.starts_with(i < 30 ? "allow-" : "deny-")) << id;
    ++i;
  }
  EXPECT_EQ(own.permissions.at("allow-talvo-signin-forget-here").commands.allow,
            std::vector<std::string>{"talvo_signin_forget_here"});
  EXPECT_EQ(own.permissions.at("allow-talvo-signin-forget").commands.allow,
            std::vector<std::string>{"talvo_signin_forget"});
  EXPECT_EQ(own.permissions.at("deny-tts-stop").commands.deny, std::vector<std::string>{"tts_stop"});

  const auto& table = judge->table();
  EXPECT_EQ(table.allowed.size(), 122u);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  EXPECT_TRUE(table.has_app_manifest);

  std::size_t own_rows = 0, service_rows = 0;
  const std::vector<std::string> remote = {"https://" + kPlatform, "https://" + kSecond, "https://*." + kParent};
  for (const auto& [key, row] : table.allowed) {
    (key.starts_with("plugin:") ? service_rows : own_rows)++;
    ASSERT_EQ(row.size(), 4u) << key;
    EXPECT_TRUE(row[0].local()) << key;
    for (std::size_t e = 0; e < 4; ++e) {
      if (e > 0) {
        ASSERT_FALSE(row[e].local()) << key;
        EXPECT_EQ(row[e].remote->source(), remote[e - 1]) << key;
      }
      ASSERT_EQ(row[e].windows.size(), 3u) << key;
      EXPECT_EQ(row[e].windows[0].source(), "main");
      EXPECT_EQ(row[e].windows[1].source(), "talvo-battle-*");
      EXPECT_EQ(row[e].windows[2].source(), "private-*");
      EXPECT_TRUE(row[e].webviews.empty());
      EXPECT_FALSE(row[e].scope);
    }
  }
  EXPECT_EQ(own_rows, 30u);
  EXPECT_EQ(service_rows, 92u);
  for (auto command : talvo::config::own_commands()) EXPECT_TRUE(table.allowed.contains(command)) << command;
}

// Every row carries the same entries, so own and service keys answer alike.
TEST_F(ShellContext, WindowsAndPagesAdmitted) {
  const std::string home = "https://" + kPlatform + "/app/sports?standalone=1&sv=1.2.0.11";
  struct Case {
    std::string window;
    acl::Origin origin;
    bool admitted;
  };
  const Case cases[] = {
      {"main", page(home), true},
      {"Main", page(home), false},
      {"main2", page(home), false},
      {"", page(home), false},
      {"talvo-battle-", page(home), true},
      {"talvo-battle-7", page(home), true},
      {"talvo-battle", page(home), false},
      {"private-", page(home), true},
      {"private-9", page(home), true},
      {"talvo-game", page(home), false},
      {"main", page("https://" + kPlatform), true},
      {"main", page("https://" + kPlatform + "/other/path?x=1#frag"), true},
      {"main", page("https://" + kPlatform + "/#"), true},
      {"main", page("https://" + kSecond + "/signin"), true},
      {"main", page("https://deep.er." + kParent + "/"), true},
      {"main", page("https://one." + kParent + "/"), true},
      {"main", page("https://" + kParent + "/"), false},
      // IDN maps the soft hyphen away: an empty first label is no label in front
      {"main", page("https://\u00AD." + kParent + "/"), false},
      {"main", page("https://a.." + kParent + "/"), false},
      {"main", page("https://evil" + kParent + "/"), false},
      {"main", page("https://" + kPlatform + ".evil.example/"), false},
      {"main", page("https://evil.example/?next=https://" + kPlatform), false},
      {"main", page("http://" + kPlatform + "/app/sports"), false},
      {"main", page("wss://" + kPlatform + "/"), false},
      // a pattern without a port admits the host on any port
      {"main", page("https://" + kPlatform + ":8443/app/sports"), true},
      {"main", page("about:blank"), false},
      {"main", page(""), false},
      {"main", {true, ""}, true},
      {"private-3", {true, ""}, true},
      {"talvo-game", {true, ""}, false},
  };
  for (const char* key : {"talvo_window_ctl", "tts_speak", "talvo_signin_state", "plugin:window|inner_size",
                          "plugin:app|deskview_version", "plugin:event|listen"})
    for (const auto& c : cases)
      EXPECT_EQ(admits(key, c.window, c.origin), c.admitted)
          << key << " window=" << c.window << " local=" << c.origin.local << " url=" << c.origin.url;
}

TEST_F(ShellContext, KeysAreExact) {
  const auto home = page("https://" + kPlatform + "/app/sports");
  const char* variants[] = {"talvo_window_ctl ", " talvo_window_ctl", "Talvo_window_ctl", "TALVO_WINDOW_CTL",
                            "talvo-window-ctl", "allow-talvo-window-ctl", "plugin:window|Inner_size",
                            "plugin:window|inner_size ", "plugin:Window|inner_size", "window|inner_size",
                            "plugin:window:inner_size", "inner_size", ""};
  for (const char* key : variants) EXPECT_FALSE(admits(key, "main", home)) << '"' << key << '"';
  EXPECT_TRUE(admits("talvo_window_ctl", "main", home));
  EXPECT_TRUE(admits("plugin:window|inner_size", "main", home));
}

TEST_F(ShellContext, EveryRowOpenToAdmittedCallersOnly) {
  const auto home = page("https://" + kPlatform + "/app/sports");
  for (const auto& [key, row] : judge->table().allowed) {
    EXPECT_TRUE(admits(key, "main", {true, ""})) << key;
    EXPECT_TRUE(admits(key, "main", home)) << key;
    EXPECT_TRUE(admits(key, "private-1", page("https://x." + kParent + "/"))) << key;
    EXPECT_FALSE(admits(key, "talvo-game", home)) << key;
    EXPECT_FALSE(admits(key, "main", page("https://" + kParent + "/"))) << key;
  }
  for (const char* key : {"sivo_devtools", "sivo_private_window", "sivo_set_options"})
    EXPECT_TRUE(admits(key, "main", home)) << key;
}

TEST_F(ShellContext, ServiceCommandsBeyondTheDefaultSetsRefused) {
  const acl::Origin origins[] = {{true, ""}, page("https://" + kPlatform + "/app/sports"),
                                 page("https://" + kSecond + "/"), page("https://a." + kParent + "/")};
  const char* refused[] = {"plugin:window|set_size", "plugin:window|set_position", "plugin:window|set_title",
                           "plugin:window|set_fullscreen", "plugin:window|start_dragging", "plugin:window|create",
                           "plugin:window|close", "plugin:webview|create_webview_window",
                           "plugin:webview|set_webview_size", "plugin:webview|webview_close",
                           "plugin:app|set_app_theme", "plugin:app|default_window_icon",
                           "plugin:app|remove_data_store", "plugin:app|app_show", "plugin:app|app_hide"};
  for (const char* key : refused)
    for (const char* window : {"main", "talvo-battle-1", "private-1", "talvo-game"})
      for (const auto& o : origins) EXPECT_FALSE(admits(key, window, o)) << key << " " << window << " " << o.url;

  const char* admitted[] = {"plugin:window|title", "plugin:window|available_monitors",
                            "plugin:webview|internal_toggle_devtools", "plugin:window|internal_toggle_maximize",
                            "plugin:app|name", "plugin:app|identifier", "plugin:app|version",
                            "plugin:app|bundle_type", "plugin:app|deskview_version",
                            "plugin:app|register_listener", "plugin:app|remove_listener",
                            "plugin:app|supports_multiple_windows"};
  for (const char* key : admitted)
    for (const auto& o : origins) EXPECT_TRUE(admits(key, "main", o)) << key << " " << o.url;
}

TEST_F(ShellContext, DefaultSetMembersAndWholeServicesAdmitted) {
  const auto& manifests = judge->manifests();
  const auto home = page("https://" + kPlatform + "/");
  std::set<std::string> from_sets;
  for (const auto& set_ref : manifests.at("core").default_set->permissions) {
    std::string manifest = set_ref.substr(0, set_ref.rfind(':'));
    std::string service = manifest.substr(5);
    for (const auto& member : manifests.at(manifest).default_set->permissions) {
      const auto& p = manifests.at(manifest).permissions.at(member);
      ASSERT_EQ(p.commands.allow.size(), 1u);
      std::string key = "plugin:" + service + "|" + p.commands.allow[0];
      from_sets.insert(key);
      EXPECT_TRUE(admits(key, "main", home)) << key;
    }
  }
  EXPECT_EQ(from_sets.size(), 92u);
  // event, image, menu, path, resources and tray open every command; no deny is granted
  for (const char* service : {"event", "image", "menu", "path", "resources", "tray"})
    for (const auto& [id, p] : manifests.at(std::string("core:") + service).permissions)
      for (const auto& command : p.commands.allow)
        EXPECT_TRUE(admits(std::string("plugin:") + service + "|" + command, "talvo-battle-x", home)) << command;
}

TEST(Version, ParsesSemanticVersions) {
  struct Case {
    const char* text;
    std::optional<deskview::Version> version;
  };
  const Case cases[] = {
      {"1.2.0", deskview::Version{1, 2, 0, "", ""}},
      {"0.0.0", deskview::Version{0, 0, 0, "", ""}},
      {"1.2.3-alpha.1+build.5", deskview::Version{1, 2, 3, "alpha.1", "build.5"}},
      {"1.2.3-x-y", deskview::Version{1, 2, 3, "x-y", ""}},
      {"1.2.3+007", deskview::Version{1, 2, 3, "", "007"}},
      {"18446744073709551615.0.0", deskview::Version{18446744073709551615ull, 0, 0, "", ""}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.02.3", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.0.11", std::nullopt},
      {"", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3+", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"1.2.3-a_b", std::nullopt},
      {"a.b.c", std::nullopt},
      {"v1.2.3", std::nullopt},
      {" 1.2.3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = deskview::Version::parse(c.text);
    EXPECT_EQ(v, c.version) << c.text;
    if (v) {
      EXPECT_EQ(v->str(), c.text);
    }
  }
}

TEST(EmbeddedAssets, LooksUpByPathAndRefusesDamagedData) {
  auto context = talvo::config::build_context();
  const auto* index = context.assets->find("/index.html");
  ASSERT_NE(index, nullptr);
  const auto good = index->brotli;
  std::vector<std::uint8_t> junk_after(good.begin(), good.end());
  junk_after.push_back(0x42);
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x01};
  deskview::EmbeddedAssets assets({{"/z.html", "text/html", good},
                                   {"/cut.html", "text/html", good.first(good.size() - 1)},
                                   {"/junk.html", "text/html", junk_after},
                                   {"/bad.bin", "application/octet-stream", garbage},
                                   {"/a.html", "text/html", good}});
  EXPECT_EQ(assets.size(), 5u);
  const auto plain = context.assets->read("/index.html");
  ASSERT_TRUE(plain);
  EXPECT_EQ(assets.read("/a.html"), plain);
  EXPECT_EQ(assets.read("/z.html"), plain);
  for (const char* damaged : {"/cut.html", "/junk.html", "/bad.bin"}) {
    EXPECT_NE(assets.find(damaged), nullptr) << damaged;
    EXPECT_FALSE(assets.read(damaged)) << damaged;
  }
  EXPECT_EQ(assets.find("/m.html"), nullptr);
  EXPECT_EQ(deskview::EmbeddedAssets({}).find("/index.html"), nullptr);
}

TEST(ShellContextThread, BuildsOnItsOwnThread) {
  auto context = talvo::config::build_context_on_thread();
  EXPECT_EQ(context.config.identifier, "io.talvo.desktop.sports");
  ASSERT_TRUE(context.acl);
  EXPECT_TRUE(context.acl->admits("tts_stop", "main", "main", {true, ""}));
  EXPECT_FALSE(context.acl->admits("tts_stop", "talvo-game", "talvo-game", {true, ""}));
}

// Leaves the process 2 MiB of address space beyond what it uses, then builds on a thread.
void build_without_room_for_a_stack() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = now + 2 * 1024 * 1024;
  setrlimit(RLIMIT_AS, &limit);
  talvo::config::build_context_on_thread();
}

// Without room for an 8 MiB stack the thread cannot be made, and the process says so and ends.
TEST(ShellContextThreadDeathTest, NoRoomForTheStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_without_room_for_a_stack(), ::testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack\n$");
}

}  // namespace
