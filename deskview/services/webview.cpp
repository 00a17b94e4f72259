// The webview service: each window's one web view, its place and size, and its inspector.
#include "services.hpp"

namespace deskview::detail::services {

std::expected<std::shared_ptr<WindowCore>, std::string> target_window(Invocation& inv) {
  auto label = opt_arg<std::string>(inv, "label");
  if (!label) return std::unexpected(label.error());
  std::shared_ptr<WindowCore> w;
  if (*label)
    w = inv.app().core()->find_window(**label);
  else
    w = inv.window().core();
  if (!w || !w->alive || !w->window || !w->view)
    return std::unexpected(*label ? "window `" + **label + "` not found" : std::string("window is gone"));
  return w;
}

namespace {

using WebviewFn = std::function<Result(WindowCore&)>;
void add_on_webview(AppCore& app, std::string_view command, WebviewFn body) {
  add_sync(app, "webview", command, [body = std::move(body)](Invocation& inv) -> Result {
    auto w = target_window(inv);
    if (!w) return std::unexpected(w.error());
    return body(**w);
  });
}

}  // namespace

void register_webview(AppCore& app) {
  std::weak_ptr<AppCore> weak = app.weak_from_this();
  add_sync(app, "webview", "get_all_webviews", [weak](Invocation&) -> Result {
    auto core = weak.lock();
    if (!core) return std::unexpected("app is gone");
    json out = json::array();
    std::lock_guard lock(core->windows_mutex);
    for (const auto& [label, w] : core->windows)
      if (w->alive && w->view) out.push_back({{"label", label}, {"windowLabel", label}});
    return out;
  });
  // Physical pixels, relative to the window's client area.
  add_on_webview(app, "webview_position", [](WindowCore& w) -> Result {
    GtkWidget* view = GTK_WIDGET(w.view);
    int x = 0, y = 0;
    if (!gtk_widget_translate_coordinates(view, GTK_WIDGET(w.window), 0, 0, &x, &y)) {
      GtkAllocation a;
      gtk_widget_get_allocation(view, &a);
      x = a.x;
      y = a.y;
    }
    int scale = gtk_widget_get_scale_factor(view);
    return json{{"x", x * scale}, {"y", y * scale}};
  });
  add_on_webview(app, "webview_size", [](WindowCore& w) -> Result {
    GtkWidget* view = GTK_WIDGET(w.view);
    int scale = gtk_widget_get_scale_factor(view);
    return json{{"width", gtk_widget_get_allocated_width(view) * scale},
                {"height", gtk_widget_get_allocated_height(view) * scale}};
  });
  add_on_webview(app, "internal_toggle_devtools", [](WindowCore& w) -> Result {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w.view), TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view);
    // The inspector has a web view only while it is open.
    if (webkit_web_inspector_get_web_view(inspector))
      webkit_web_inspector_close(inspector);
    else
      webkit_web_inspector_show(inspector);
    return json(nullptr);
  });
}

}  // namespace deskview::detail::services
