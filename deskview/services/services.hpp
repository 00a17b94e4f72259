// The framework's core services, reached by pages as "plugin:<service>|<command>".
#pragma once
#include "core.hpp"
#include "helpers.hpp"

namespace deskview::detail::services {

void register_event(AppCore& app);
void register_app(AppCore& app);
void register_image(AppCore& app);
void register_path(AppCore& app);
void register_resources(AppCore& app);
void register_webview(AppCore& app);
void register_window(AppCore& app);
void register_menu(AppCore& app);
void register_tray(AppCore& app);

// An image a page holds by id (menus and tray icons take their icons from these).
struct ImageResource : Resource {
  RgbaImage image;
};

// The window a window or web view command is about: the "label" argument's, else the caller's.
std::expected<std::shared_ptr<WindowCore>, std::string> target_window(Invocation& inv);

// The "rid" argument: a resource id of the calling web view's table.
std::expected<std::uint32_t, std::string> rid_arg(Invocation& inv);

// The "event" argument, checked as an event name.
std::expected<std::string, std::string> event_name_arg(Invocation& inv);
// Registers a page listener of that web view; answers its id.
std::uint64_t add_page_listener(AppCore& app, std::string event, const std::string& webview_label,
                                std::int64_t handler);

// Adds "plugin:<service>|<command>" answering body's result at once on the main thread.
void add_sync(AppCore& app, std::string_view service, std::string_view command,
              std::function<Result(Invocation&)> body);

}  // namespace deskview::detail::services
