// The app service: the application's identity and its app-level page listeners.
#include <glib.h>

#include "services.hpp"

namespace deskview::detail::services {

namespace {

// App-level listeners live among the page listeners under this prefix; "|" is no character of a
// page event name, so only the native side (App::emit("app|<name>", ...)) reaches them.
constexpr std::string_view kAppEventPrefix = "app|";

std::expected<std::string, std::string> listener_event(Invocation& inv) {
  auto name = event_name_arg(inv);
  if (!name) return name;
  return std::string(kAppEventPrefix) + *name;
}

}  // namespace

void register_app(AppCore& app) {
  std::weak_ptr<AppCore> weak = app.weak_from_this();
  auto with_core = [weak](std::function<Result(AppCore&, Invocation&)> body) {
    return [weak, body = std::move(body)](Invocation& inv) -> Result {
      auto core = weak.lock();
      if (!core) return std::unexpected("app is gone");
      return body(*core, inv);
    };
  };
  add_sync(app, "app", "version",
           with_core([](AppCore& c, Invocation&) -> Result { return json(c.context.package.version.str()); }));
  add_sync(app, "app", "name",
           with_core([](AppCore& c, Invocation&) -> Result { return json(c.context.package.name); }));
  add_sync(app, "app", "identifier",
           with_core([](AppCore& c, Invocation&) -> Result { return json(c.context.config.identifier); }));
  add_sync(app, "app", "deskview_version",
           [](Invocation&) -> Result { return json(std::string(framework_version())); });
  add_sync(app, "app", "bundle_type", [](Invocation&) -> Result {
    const char* appimage = g_getenv("APPIMAGE");
    auto kind = bundle_kind(deskview::executable_path().value_or(""), appimage && *appimage);
    return kind ? json(*kind) : json(nullptr);
  });
  add_sync(app, "app", "supports_multiple_windows", [](Invocation&) -> Result { return json(true); });
  add_sync(app, "app", "register_listener", with_core([](AppCore& c, Invocation& inv) -> Result {
             auto event = listener_event(inv);
             if (!event) return std::unexpected(event.error());
             auto handler = arg<std::int64_t>(inv, "handler");
             if (!handler) return std::unexpected(handler.error());
             add_page_listener(c, *event, inv.webview_label(), *handler);
             return json(nullptr);
           }));
  add_sync(app, "app", "remove_listener", with_core([](AppCore& c, Invocation& inv) -> Result {
             auto event = listener_event(inv);
             if (!event) return std::unexpected(event.error());
             auto handler = arg<std::int64_t>(inv, "handler");
             if (!handler) return std::unexpected(handler.error());
             std::lock_guard lock(c.listeners_mutex);
             std::erase_if(c.page_listeners, [&](const PageListener& l) {
               return l.event == *event && l.handler == *handler && l.webview_label == inv.webview_label();
             });
             return json(nullptr);
           }));
}

}  // namespace deskview::detail::services
