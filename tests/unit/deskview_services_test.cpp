// The window-free parts of deskview's core services: path text, directory table, images, theme.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "../../deskview/services/helpers.hpp"

namespace ds = deskview::detail::services;
using deskview::json;

TEST(PathOps, NormalizeJoinResolve) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{
           {"", "."},
           {".", "."},
           {"./", "./"},
           {"/", "/"},
           {"//", "/"},
           {"/a//b/./c", "/a/b/c"},
           {"/a/b/../c/", "/a/c/"},
           {"/../..", "/"},
           {"/a/../..", "/"},
           {"a/..", "."},
           {"a/../", "./"},
           {"../a/../../b", "../../b"},
           {"a/./b/", "a/b/"},
       })
    EXPECT_EQ(ds::path_normalize(c.in), c.want) << c.in;

  struct JoinCase {
    std::vector<std::string> parts;
    std::string want;
  };
  for (const JoinCase& c : std::vector<JoinCase>{
           {{}, "."},
           {{"", ""}, "."},
           {{"a", "b"}, "a/b"},
           {{"/a", "/b"}, "/a/b"},  // a later absolute part does not reset the join
           {{"a", "", "b/"}, "a/b/"},
           {{"/a", "..", "..", "c"}, "/c"},
       })
    EXPECT_EQ(ds::path_join(c.parts), c.want) << testing::PrintToString(c.parts);

  for (const JoinCase& c : std::vector<JoinCase>{
           {{}, "/work/dir"},
           {{"a", "b/"}, "/work/dir/a/b"},
           {{"/x", "y", "/z", "w"}, "/z/w"},
           {{"../.."}, "/"},
           {{"../../../.."}, "/"},
           {{"/", ""}, "/"},
           {{"a", "", "./b"}, "/work/dir/a/b"},
       })
    EXPECT_EQ(ds::path_resolve(c.parts, "/work/dir"), c.want) << testing::PrintToString(c.parts);
  EXPECT_EQ(ds::path_resolve({"a"}, "/"), "/a");
}

TEST(PathOps, Parts) {
  struct Case {
    std::string path, dirname, basename, extname;
    bool absolute;
  };
  for (const Case& c : std::vector<Case>{
           {"", ".", "", "", false},
           {"/", "/", "", "", true},
           {"//", "/", "", "", true},
           {"/a", "/", "a", "", true},
           {"/a/b.txt", "/a", "b.txt", ".txt", true},
           {"/a//b/", "/a", "b", "", true},
           {"a/b.tar.gz", "a", "b.tar.gz", ".gz", false},
           {"file", ".", "file", "", false},
           {".bashrc", ".", ".bashrc", "", false},
           {"..", ".", "..", "", false},
           {"a.", ".", "a.", ".", false},
           {"..a.b", ".", "..a.b", ".b", false},
           {"dir.d/file", "dir.d", "file", "", false},
       }) {
    EXPECT_EQ(ds::path_dirname(c.path), c.dirname) << c.path;
    EXPECT_EQ(ds::path_basename(c.path), c.basename) << c.path;
    EXPECT_EQ(ds::path_extname(c.path), c.extname) << c.path;
    EXPECT_EQ(ds::path_is_absolute(c.path), c.absolute) << c.path;
  }
  struct ExtCase {
    std::string path, ext, want;
  };
  for (const ExtCase& c : std::vector<ExtCase>{
           {"/a/app.conf", ".conf", "app"},
           {"/a/app.conf/", ".conf", "app"},
           {"/a/app.conf", "conf", "app."},
           {"/a/app.conf", ".txt", "app.conf"},
           {"/a/.conf", ".conf", ".conf"},  // never cut down to nothing
           {"/a/app.conf", "", "app.conf"},
       })
    EXPECT_EQ(ds::path_basename(c.path, c.ext), c.want) << c.path << " " << c.ext;
}

TEST(Directories, KindsByNumberAndName) {
  const std::vector<std::string> names = {"audio",      "cache",   "config",       "data",     "localData", "document",
                                          "download",   "picture", "public",       "video",    "resource",  "temp",
                                          "appConfig",  "appData", "appLocalData", "appCache", "appLog",    "desktop",
                                          "executable", "font",    "home",         "runtime",  "template"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto by_name = ds::dir_kind(json(names[i]));
    auto by_number = ds::dir_kind(json(i + 1));
    ASSERT_TRUE(by_name && by_number) << names[i];
    EXPECT_EQ(*by_name, *by_number) << names[i];
    EXPECT_EQ(static_cast<std::size_t>(*by_name), i + 1) << names[i];
  }
  for (const json& bad : {json(0), json(24), json(-1), json(1.5), json("AppData"), json(""), json("appdata"),
                          json(nullptr), json::array({1})})
    EXPECT_FALSE(ds::dir_kind(bad)) << bad.dump();
}

TEST(Directories, Paths) {
  ds::BaseDirs b;
  b.home = "/h";
  b.cache = "/h/.cache";
  b.config = "/h/.config";
  b.data = "/h/.local/share";
  b.temp = "/tmp";
  b.runtime = "/run/user/1";
  b.bin_home = "/h/.local/bin";
  b.resource = "/usr/lib/App";
  b.music = "/h/Music";
  b.desktop = "/h/Desktop";
  const std::string id = "org.example.app";
  struct Case {
    ds::DirKind kind;
    std::string want;
  };
  using K = ds::DirKind;
  for (const Case& c : std::vector<Case>{
           {K::audio, "/h/Music"},
           {K::cache, "/h/.cache"},
           {K::config, "/h/.config"},
           {K::data, "/h/.local/share"},
           {K::local_data, "/h/.local/share"},
           {K::resource, "/usr/lib/App"},
           {K::temp, "/tmp"},
           {K::app_config, "/h/.config/org.example.app"},
           {K::app_data, "/h/.local/share/org.example.app"},
           {K::app_local_data, "/h/.local/share/org.example.app"},
           {K::app_cache, "/h/.cache/org.example.app"},
           {K::app_log, "/h/.local/share/org.example.app/logs"},
           {K::desktop, "/h/Desktop"},
           {K::executable, "/h/.local/bin"},
           {K::font, "/h/.local/share/fonts"},
           {K::home, "/h"},
           {K::runtime, "/run/user/1"},
       }) {
    auto got = ds::dir_path(c.kind, b, id);
    ASSERT_TRUE(got) << c.want << ": " << got.error();
    EXPECT_EQ(*got, c.want);
  }
  // Directories the machine does not name are errors, never an empty or made-up path.
  for (K k : {K::document, K::download, K::picture, K::public_share, K::video, K::template_}) {
    auto got = ds::dir_path(k, b, id);
    ASSERT_FALSE(got) << *got;
    EXPECT_NE(got.error().find("directory is known"), std::string::npos) << got.error();
  }
  b.runtime.clear();
  EXPECT_FALSE(ds::dir_path(K::runtime, b, id));
  auto no_id = ds::dir_path(K::app_data, b, "");
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error(), "the application has no identifier");
  EXPECT_TRUE(ds::dir_path(K::data, b, ""));
}

TEST(Bundle, Kind) {
  struct Case {
    std::string exe;
    bool appimage;
    std::optional<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {"/usr/bin/app", false, "deb"},
           {"/usr/lib/app/app", false, "deb"},
           {"/usr/bin/app", true, "appimage"},
           {"/tmp/.mount_x/usr/bin/app", true, "appimage"},
           {"/opt/app/app", false, std::nullopt},
           {"/usrlocal/app", false, std::nullopt},
           {"", false, std::nullopt},
       })
    EXPECT_EQ(ds::bundle_kind(c.exe, c.appimage), c.want) << c.exe;
}

namespace {

// A 3 x 2 picture with distinct pixels and alpha, encoded by gdk-pixbuf in `type`.
const std::vector<std::uint8_t> kPixels = {
    255, 0,  0,  255, 0,  255, 0,  128, 0,  0,  255, 0,  //
    10,  20, 30, 255, 40, 50,  60, 200, 70, 80, 90,  1,
};

std::vector<std::uint8_t> encode(const char* type, bool alpha = true) {
  std::vector<std::uint8_t> px;
  for (std::size_t i = 0; i < kPixels.size(); ++i)
    if (alpha || i % 4 != 3) px.push_back(kPixels[i]);
  const int channels = alpha ? 4 : 3;
  GdkPixbuf* pb =
      gdk_pixbuf_new_from_data(px.data(), GDK_COLORSPACE_RGB, alpha, 8, 3, 2, 3 * channels, nullptr, nullptr);
  gchar* buf = nullptr;
  gsize len = 0;
  GError* err = nullptr;
  gboolean ok = gdk_pixbuf_save_to_buffer(pb, &buf, &len, type, &err, nullptr);
  g_object_unref(pb);
  EXPECT_TRUE(ok) << (err ? err->message : "");
  if (err) g_error_free(err);
  std::vector<std::uint8_t> out(buf, buf + len);
  g_free(buf);
  return out;
}

}  // namespace

TEST(Images, DecodeLosslessFormats) {
  for (const char* type : {"png", "ico"}) {
    auto bytes = encode(type);
    ASSERT_FALSE(bytes.empty()) << type;
    auto img = ds::decode_image(bytes);
    ASSERT_TRUE(img) << type << ": " << img.error();
    EXPECT_EQ(img->width, 3u) << type;
    EXPECT_EQ(img->height, 2u) << type;
    EXPECT_EQ(img->rgba, kPixels) << type;
  }
}

TEST(Images, DecodeWithoutAlphaIsOpaque) {
  auto png = ds::decode_image(encode("png", false));
  ASSERT_TRUE(png) << png.error();
  auto jpeg = ds::decode_image(encode("jpeg", false));
  ASSERT_TRUE(jpeg) << jpeg.error();
  for (auto* img : {&*png, &*jpeg}) {
    EXPECT_EQ(img->width, 3u);
    EXPECT_EQ(img->height, 2u);
    ASSERT_EQ(img->rgba.size(), 24u);
    for (std::size_t i = 3; i < img->rgba.size(); i += 4) EXPECT_EQ(img->rgba[i], 255) << i;
  }
  EXPECT_EQ(std::vector<std::uint8_t>(png->rgba.begin(), png->rgba.begin() + 3),
            (std::vector<std::uint8_t>{255, 0, 0}));
}

TEST(Images, DecodeRefusals) {
  auto png = encode("png");
  std::vector<std::uint8_t> truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  std::vector<std::uint8_t> bad_body(png.begin(), png.begin() + 8);
  bad_body.resize(64, 0x42);
  auto bmp = encode("bmp");  // a format gdk-pixbuf reads but images here do not take
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  for (const Case& c : std::vector<Case>{
           {"empty", {}},
           {"text", {'h', 'e', 'l', 'l', 'o'}},
           {"bmp", bmp},
           {"truncated png", truncated},
           {"png signature, garbage body", bad_body},
           {"jpeg signature only", {0xff, 0xd8, 0xff}},
       }) {
    auto img = ds::decode_image(c.bytes);
    ASSERT_FALSE(img) << c.name;
    EXPECT_TRUE(img.error().starts_with("failed to decode image: ")) << c.name << ": " << img.error();
  }
}

// A real PNG whose header declares another size (its pixel data stays that of the small one).
std::vector<std::uint8_t> png_declaring(std::uint32_t width, std::uint32_t height) {
  auto png = encode("png");
  // IHDR: length(4) "IHDR"(4) width(4) height(4) ... crc(4), right after the 8-byte signature
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = std::uint8_t(v >> (24 - 8 * i));
  };
  put(16, width);
  put(20, height);
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 12; i < 12 + 4 + 13; ++i) {
    crc ^= png[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  put(12 + 4 + 13, ~crc);
  return png;
}

// A real JPEG whose frame header declares another size.
std::vector<std::uint8_t> jpeg_declaring(std::uint16_t width, std::uint16_t height) {
  auto jpeg = encode("jpeg", false);
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {  // SOF0: length(2) precision(1) height(2) width(2)
      jpeg[i + 5] = std::uint8_t(height >> 8), jpeg[i + 6] = std::uint8_t(height);
      jpeg[i + 7] = std::uint8_t(width >> 8), jpeg[i + 8] = std::uint8_t(width);
      return jpeg;
    }
  ADD_FAILURE() << "no SOF0 marker";
  return jpeg;
}

TEST(Images, DecodeRefusesImagesLargerThanTheBound) {
  for (auto [w, h] : {std::pair<std::uint16_t, std::uint16_t>{20000, 20000}, {8192, 4097}}) {
    auto img = ds::decode_image(jpeg_declaring(w, h));
    ASSERT_FALSE(img) << w << "x" << h;
    EXPECT_EQ(img.error(), "failed to decode image: " + std::to_string(w) + "x" + std::to_string(h) +
                               " is larger than images may be");
  }
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{20000, 2}, {2, 20000}, {8192, 8192}, {65535, 65535}}) {
    auto img = ds::decode_image(png_declaring(w, h));
    ASSERT_FALSE(img) << w << "x" << h;
    EXPECT_EQ(img.error(), "failed to decode image: " + std::to_string(w) + "x" + std::to_string(h) +
                               " is larger than images may be");
  }
  // at the bound the header is taken; the small pixel data then does not fill it
  auto at_bound = ds::decode_image(png_declaring(4096, 4096));
  if (!at_bound) {
    EXPECT_EQ(at_bound.error().find("larger than"), std::string::npos) << at_bound.error();
  }
  EXPECT_TRUE(ds::decode_image(png_declaring(3, 2))) << "the crafted header itself is sound";
}

TEST(Images, FromRgba) {
  json px = json::array();
  for (auto b : kPixels) px.push_back(b);
  auto img = ds::image_from_rgba(px, 3, 2);
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->rgba, kPixels);
  EXPECT_EQ(img->width, 3u);

  json short_px = px;
  short_px.erase(short_px.size() - 1);
  json big = px;
  big[0] = 256;
  json negative = px;
  negative[0] = -1;
  json fraction = px;
  fraction[0] = 1.5;
  struct Case {
    const char* name;
    json rgba;
    std::uint64_t w, h;
  };
  for (const Case& c : std::vector<Case>{
           {"short", short_px, 3, 2},
           {"wrong shape", px, 2, 2},
           {"swapped", px, 4, 2},
           {"zero width", json::array(), 0, 2},
           {"zero height", json::array(), 2, 0},
           {"value above 255", big, 3, 2},
           {"negative", negative, 3, 2},
           {"fraction", fraction, 3, 2},
           {"not a list", json("abc"), 3, 2},
           {"object", json{{"0", 1}}, 1, 1},
           {"sides whose product overflows", json::array({1, 2, 3, 4}), 0xffffffffull, 0xffffffffull},
           {"side above 32 bits", json::array({1, 2, 3, 4}), 0x100000000ull, 1},
       })
    EXPECT_FALSE(ds::image_from_rgba(c.rgba, c.w, c.h)) << c.name;
}

TEST(Theme, PortalReply) {
  struct Case {
    const char* name;
    GVariant* reply;  // floating, sunk below
    std::optional<std::uint32_t> want;
  };
  for (const Case& c : std::vector<Case>{
           {"Read: (v) of v of u", g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(1))), 1u},
           {"ReadOne: (v) of u", g_variant_new("(v)", g_variant_new_uint32(2)), 2u},
           {"no preference", g_variant_new("(v)", g_variant_new_uint32(0)), 0u},
           {"bare u", g_variant_new_uint32(1), 1u},
           {"string", g_variant_new("(v)", g_variant_new_string("dark")), std::nullopt},
           {"two values", g_variant_new("(uu)", 1u, 2u), std::nullopt},
           {"int32", g_variant_new("(v)", g_variant_new_int32(1)), std::nullopt},
       }) {
    GVariant* v = g_variant_ref_sink(c.reply);
    EXPECT_EQ(ds::portal_color_scheme(v), c.want) << c.name;
    g_variant_unref(v);
  }
  EXPECT_EQ(ds::portal_color_scheme(nullptr), std::nullopt);
}

TEST(Theme, Name) {
  struct Case {
    std::optional<std::uint32_t> scheme;
    bool prefer_dark;
    const char* gtk_theme;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {1u, false, "Adwaita", "dark"},
           {2u, true, "Adwaita-dark", "light"},  // the portal's preference wins
           {0u, false, "Adwaita", "light"},
           {0u, true, "Adwaita", "dark"},
           {std::nullopt, false, "Adwaita-dark", "dark"},
           {std::nullopt, false, "Yaru-Dark", "dark"},
           {std::nullopt, false, "Darkness", "light"},
           {std::nullopt, false, "-dark-blue", "light"},
           {std::nullopt, false, "", "light"},
           {7u, false, "Adwaita", "light"},
       })
    EXPECT_EQ(ds::theme_name(c.scheme, c.prefer_dark, c.gtk_theme), c.want)
        << (c.scheme ? std::to_string(*c.scheme) : "none") << " " << c.prefer_dark << " " << c.gtk_theme;
}

// The colour-scheme question over a real, private D-Bus daemon, with a stand-in portal on it.
namespace {

struct FakePortal {
  enum Mode { dark, light, wrapped_once, error, silent } mode = dark;
  std::vector<GDBusMethodInvocation*> unanswered;
  int calls = 0;
};

const char* kPortalXml =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method></interface></node>";

void on_portal_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                    GDBusMethodInvocation* inv, gpointer data) {
  auto* p = static_cast<FakePortal*>(data);
  ++p->calls;
  const gchar *ns = nullptr, *key = nullptr;
  g_variant_get(params, "(&s&s)", &ns, &key);
  if (g_strcmp0(method, "Read") != 0 || g_strcmp0(ns, "org.freedesktop.appearance") != 0 ||
      g_strcmp0(key, "color-scheme") != 0)
    return g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotFound", "unknown");
  switch (p->mode) {
    case FakePortal::dark:  // Read's own form: the value in a variant in the reply's variant
      return g_dbus_method_invocation_return_value(
          inv, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(1))));
    case FakePortal::light:
      return g_dbus_method_invocation_return_value(
          inv, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(2))));
    case FakePortal::wrapped_once:
      return g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", g_variant_new_uint32(1)));
    case FakePortal::error:
      return g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotFound", "no such key");
    case FakePortal::silent:
      p->unanswered.push_back(inv);  // a hung portal
      return;
  }
}

class PortalTheme : public testing::Test {
 protected:
  void SetUp() override {
    GError* err = nullptr;
    const gchar* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    gint out = -1;
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                         GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                                         nullptr, &daemon_, nullptr, &out, nullptr, &err))
        << (err ? err->message : "");
    std::string line;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;
    close(out);
    ASSERT_FALSE(line.empty());
    address_ = line;
    server_ =
        g_dbus_connection_new_for_address_sync(address_.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &err);
    ASSERT_TRUE(server_) << (err ? err->message : "");
  }
  void TearDown() override {
    for (auto* inv : portal_.unanswered)
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed", "late");
    if (server_) {
      g_dbus_connection_close_sync(server_, nullptr, nullptr);
      g_object_unref(server_);
    }
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
      g_spawn_close_pid(daemon_);
    }
  }

  void serve_portal() {
    GError* err = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, &err);
    ASSERT_TRUE(node) << (err ? err->message : "");
    static const GDBusInterfaceVTable vtable = {on_portal_call, nullptr, nullptr, {}};
    ASSERT_NE(g_dbus_connection_register_object(server_, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                                &vtable, &portal_, nullptr, &err),
              0u)
        << (err ? err->message : "");
    g_dbus_node_info_unref(node);
    GVariant* r =
        g_dbus_connection_call_sync(server_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    ASSERT_TRUE(r) << (err ? err->message : "");
    g_variant_unref(r);
  }

  // Runs the main context until the question is answered (a guard ends a hung wait).
  std::optional<std::optional<std::uint32_t>> ask() {
    std::optional<std::optional<std::uint32_t>> got;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    ds::read_portal_color_scheme([&](std::optional<std::uint32_t> s) {
      got = s;
      g_main_loop_quit(loop);
    });
    guint guard = g_timeout_add_seconds(
        20,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    if (!got) g_main_loop_run(loop);
    g_source_remove(guard);
    g_main_loop_unref(loop);
    return got;
  }

  GPid daemon_ = 0;
  std::string address_;
  GDBusConnection* server_ = nullptr;
  FakePortal portal_;
};

}  // namespace

TEST_F(PortalTheme, AnswersFromThePortalOrNothing) {
  const std::optional<std::optional<std::uint32_t>> answered_none{std::in_place, std::nullopt};
  // No bus named anywhere: nothing is asked (and no bus is launched for the question).
  std::string runtime = testing::TempDir() + "/no-bus-here";
  g_mkdir_with_parents(runtime.c_str(), 0700);
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
  EXPECT_EQ(ask(), answered_none);

  g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
  // A bus without a portal: the portal is not started for this, the answer is "none".
  EXPECT_EQ(ask(), answered_none);
  EXPECT_EQ(portal_.calls, 0);

  serve_portal();
  struct Case {
    FakePortal::Mode mode;
    std::optional<std::uint32_t> want;
  };
  for (const Case& c : std::vector<Case>{
           {FakePortal::dark, 1u},
           {FakePortal::light, 2u},
           {FakePortal::wrapped_once, 1u},
           {FakePortal::error, std::nullopt},
           {FakePortal::silent, std::nullopt},  // given up after the call's timeout
       }) {
    portal_.mode = c.mode;
    int before = portal_.calls;
    auto got = ask();
    ASSERT_TRUE(got) << "no answer for mode " << c.mode;
    EXPECT_EQ(*got, c.want) << "mode " << c.mode;
    EXPECT_EQ(portal_.calls, before + 1) << "mode " << c.mode;
  }
}
