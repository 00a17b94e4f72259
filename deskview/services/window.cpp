// The window service: what a page may read of its windows, monitors and cursor, answered from
// GTK; positions and sizes in physical pixels.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <filesystem>

#include "services.hpp"

namespace deskview::detail::services {

namespace {

using WindowFn = std::function<Result(WindowCore&)>;
void add_on_window(AppCore& app, std::string_view command, WindowFn body) {
  add_sync(app, "window", command, [body = std::move(body)](Invocation& inv) -> Result {
    auto w = target_window(inv);
    if (!w) return std::unexpected(w.error());
    return body(**w);
  });
}

GtkWidget* widget(WindowCore& w) { return GTK_WIDGET(w.window); }
int scale_of(WindowCore& w) { return gtk_widget_get_scale_factor(widget(w)); }
GdkWindowState state_of(WindowCore& w) {
  GdkWindow* gw = gtk_widget_get_window(widget(w));
  return gw ? gdk_window_get_state(gw) : GdkWindowState(0);
}
json point(int x, int y) { return json{{"x", x}, {"y", y}}; }
json size(int width, int height) { return json{{"width", width}, {"height", height}}; }

json monitor_json(GdkMonitor* m) {
  if (!m) return json(nullptr);
  const int s = gdk_monitor_get_scale_factor(m);
  GdkRectangle g, wa;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  const char* model = gdk_monitor_get_model(m);
  return json{{"name", model ? json(model) : json(nullptr)},
              {"position", point(g.x * s, g.y * s)},
              {"size", size(g.width * s, g.height * s)},
              {"scaleFactor", double(s)},
              {"workArea", {{"position", point(wa.x * s, wa.y * s)}, {"size", size(wa.width * s, wa.height * s)}}}};
}

GdkDisplay* display_of(WindowCore& w) { return gtk_widget_get_display(widget(w)); }

// ---- theme: the desktop portal's colour scheme when a session bus has one, else GTK's settings ----

void theme_command(const std::shared_ptr<Invocation>& inv) {
  auto w = target_window(*inv);
  if (!w) return inv->reject(w.error());
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(gtk_widget_get_settings(widget(**w)), "gtk-application-prefer-dark-theme", &prefer_dark,
               "gtk-theme-name", &name, nullptr);
  std::string gtk_theme = name ? name : "";
  g_free(name);
  read_portal_color_scheme([inv, prefer_dark, gtk_theme](std::optional<std::uint32_t> scheme) {
    inv->resolve(json(theme_name(scheme, prefer_dark, gtk_theme)));
  });
}

}  // namespace

namespace {

constexpr int kPortalTimeoutMs = 500;

struct PortalQuery {
  std::function<void(std::optional<std::uint32_t>)> done;
  GDBusConnection* bus = nullptr;
  ~PortalQuery() {
    if (bus) g_object_unref(bus);
  }
};

void finish(PortalQuery* q, std::optional<std::uint32_t> scheme) {
  auto done = std::move(q->done);
  delete q;
  done(scheme);
}

void on_portal_reply(GObject* source, GAsyncResult* res, gpointer data) {
  auto* q = static_cast<PortalQuery*>(data);
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  std::optional<std::uint32_t> scheme;
  if (reply) {
    scheme = portal_color_scheme(reply);
    g_variant_unref(reply);
  }
  if (err) g_error_free(err);
  finish(q, scheme);
}

void on_bus(GObject*, GAsyncResult* res, gpointer data) {
  auto* q = static_cast<PortalQuery*>(data);
  GError* err = nullptr;
  q->bus = g_bus_get_finish(res, &err);
  if (!q->bus) {
    if (err) g_error_free(err);
    return finish(q, std::nullopt);
  }
  // No auto-start: a portal that is not running answers at once instead of being launched.
  g_dbus_connection_call(q->bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.Settings", "Read",
                         g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr, on_portal_reply, q);
}

// Without an address in the environment or the runtime directory, GLib would launch a bus of
// its own for this one question.
bool session_bus_known() {
  const char* addr = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace

void read_portal_color_scheme(std::function<void(std::optional<std::uint32_t>)> done) {
  auto* q = new PortalQuery{std::move(done)};
  if (!session_bus_known()) return finish(q, std::nullopt);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, q);
}

std::optional<std::uint32_t> portal_color_scheme(GVariant* reply) {
  if (!reply) return std::nullopt;
  GVariant* v = g_variant_ref(reply);
  if (g_variant_is_container(v) && g_variant_type_is_tuple(g_variant_get_type(v))) {
    if (g_variant_n_children(v) != 1) {
      g_variant_unref(v);
      return std::nullopt;
    }
    GVariant* child = g_variant_get_child_value(v, 0);
    g_variant_unref(v);
    v = child;
  }
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<std::uint32_t> out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  g_variant_unref(v);
  return out;
}

std::string theme_name(std::optional<std::uint32_t> color_scheme, bool gtk_prefer_dark, std::string_view gtk_theme) {
  if (color_scheme == 1u) return "dark";
  if (color_scheme == 2u) return "light";
  if (gtk_prefer_dark) return "dark";
  constexpr std::string_view suffix = "-dark";
  if (gtk_theme.size() >= suffix.size() &&
      g_ascii_strncasecmp(gtk_theme.data() + gtk_theme.size() - suffix.size(), suffix.data(), suffix.size()) == 0)
    return "dark";
  return "light";
}

void register_window(AppCore& app) {
  std::weak_ptr<AppCore> weak = app.weak_from_this();
  add_sync(app, "window", "get_all_windows", [weak](Invocation&) -> Result {
    auto core = weak.lock();
    if (!core) return std::unexpected("app is gone");
    json out = json::array();
    std::lock_guard lock(core->windows_mutex);
    for (const auto& [label, w] : core->windows)
      if (w->alive) out.push_back(label);
    return out;
  });
  add_on_window(app, "scale_factor", [](WindowCore& w) -> Result { return json(double(scale_of(w))); });
  // The client area's origin on the screen.
  add_on_window(app, "inner_position", [](WindowCore& w) -> Result {
    int x = 0, y = 0;
    if (GdkWindow* gw = gtk_widget_get_window(widget(w)))
      gdk_window_get_origin(gw, &x, &y);
    else
      gtk_window_get_position(w.window, &x, &y);
    return point(x * scale_of(w), y * scale_of(w));
  });
  // The window manager's frame included.
  add_on_window(app, "outer_position", [](WindowCore& w) -> Result {
    int x = 0, y = 0;
    if (GdkWindow* gw = gtk_widget_get_window(widget(w))) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      x = r.x;
      y = r.y;
    } else {
      gtk_window_get_position(w.window, &x, &y);
    }
    return point(x * scale_of(w), y * scale_of(w));
  });
  add_on_window(app, "inner_size", [](WindowCore& w) -> Result {
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    return size(width * scale_of(w), height * scale_of(w));
  });
  add_on_window(app, "outer_size", [](WindowCore& w) -> Result {
    int width = 0, height = 0;
    if (GdkWindow* gw = gtk_widget_get_window(widget(w))) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      width = r.width;
      height = r.height;
    } else {
      gtk_window_get_size(w.window, &width, &height);
    }
    return size(width * scale_of(w), height * scale_of(w));
  });
  add_on_window(app, "is_fullscreen",
                [](WindowCore& w) -> Result { return json((state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); });
  add_on_window(app, "is_minimized",
                [](WindowCore& w) -> Result { return json((state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); });
  add_on_window(app, "is_maximized",
                [](WindowCore& w) -> Result { return json(gtk_window_is_maximized(w.window) != 0); });
  add_on_window(app, "is_focused", [](WindowCore& w) -> Result { return json(gtk_window_is_active(w.window) != 0); });
  add_on_window(app, "is_decorated",
                [](WindowCore& w) -> Result { return json(gtk_window_get_decorated(w.window) != 0); });
  add_on_window(app, "is_resizable",
                [](WindowCore& w) -> Result { return json(gtk_window_get_resizable(w.window) != 0); });
  // GTK has no separate maximize switch: a window that cannot be resized cannot be maximized.
  add_on_window(app, "is_maximizable",
                [](WindowCore& w) -> Result { return json(gtk_window_get_resizable(w.window) != 0); });
  add_on_window(app, "is_minimizable", [](WindowCore&) -> Result { return json(true); });
  add_on_window(app, "is_closable",
                [](WindowCore& w) -> Result { return json(gtk_window_get_deletable(w.window) != 0); });
  add_on_window(app, "is_visible",
                [](WindowCore& w) -> Result { return json(gtk_widget_get_visible(widget(w)) != 0); });
  add_on_window(app, "is_enabled",
                [](WindowCore& w) -> Result { return json(gtk_widget_is_sensitive(widget(w)) != 0); });
  add_on_window(app, "title", [](WindowCore& w) -> Result {
    const char* t = gtk_window_get_title(w.window);
    return json(std::string(t ? t : ""));
  });
  add_on_window(app, "current_monitor", [](WindowCore& w) -> Result {
    GdkWindow* gw = gtk_widget_get_window(widget(w));
    return monitor_json(gw ? gdk_display_get_monitor_at_window(display_of(w), gw) : nullptr);
  });
  add_on_window(app, "primary_monitor",
                [](WindowCore& w) -> Result { return monitor_json(gdk_display_get_primary_monitor(display_of(w))); });
  add_on_window(app, "available_monitors", [](WindowCore& w) -> Result {
    GdkDisplay* d = display_of(w);
    json out = json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
      out.push_back(monitor_json(gdk_display_get_monitor(d, i)));
    return out;
  });
  // The point is in physical pixels; null when no monitor holds it.
  add_sync(app, "window", "monitor_from_point", [](Invocation& inv) -> Result {
    auto w = target_window(inv);
    if (!w) return std::unexpected(w.error());
    auto x = arg<double>(inv, "x");
    if (!x) return std::unexpected(x.error());
    auto y = arg<double>(inv, "y");
    if (!y) return std::unexpected(y.error());
    GdkDisplay* d = display_of(**w);
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(d, i);
      const double s = gdk_monitor_get_scale_factor(m);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      if (*x >= g.x * s && *x < (g.x + g.width) * s && *y >= g.y * s && *y < (g.y + g.height) * s)
        return monitor_json(m);
    }
    return json(nullptr);
  });
  add_on_window(app, "cursor_position", [](WindowCore& w) -> Result {
    GdkDisplay* d = display_of(w);
    GdkSeat* seat = gdk_display_get_default_seat(d);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::unexpected("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
    const int s = m ? gdk_monitor_get_scale_factor(m) : 1;
    return point(x * s, y * s);
  });
  app.services["plugin:window|theme"] = theme_command;
  add_on_window(app, "is_always_on_top",
                [](WindowCore& w) -> Result { return json((state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0); });
  add_on_window(app, "activity_name", [](WindowCore&) -> Result { return json(nullptr); });
  add_on_window(app, "scene_identifier", [](WindowCore&) -> Result { return json(nullptr); });
  add_on_window(app, "internal_toggle_maximize", [](WindowCore& w) -> Result {
    if (gtk_window_get_resizable(w.window)) {
      if (gtk_window_is_maximized(w.window))
        gtk_window_unmaximize(w.window);
      else
        gtk_window_maximize(w.window);
    }
    return json(nullptr);
  });
}

}  // namespace deskview::detail::services
