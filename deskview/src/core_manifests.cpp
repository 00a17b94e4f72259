// What pages may be granted of the framework's core services. Every command has an allow and a
// deny permission; the default sets hold what a page can use without changing windows.
#include "deskview/core_manifests.hpp"

#include <array>
#include <span>
#include <string_view>

namespace deskview::acl {
namespace {

using Names = std::span<const std::string_view>;

struct Service {
  std::string_view name;
  Names commands;
  Names defaults;  // in the order the default set stores them
};

constexpr std::string_view kAppCommands[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "deskview_version",
    "fetch_data_store_identifiers", "identifier", "name", "register_listener", "remove_data_store",
    "remove_listener", "set_app_theme", "set_dock_visibility", "supports_multiple_windows", "version"};
constexpr std::string_view kAppDefaults[] = {
    "version", "name", "deskview_version", "identifier", "bundle_type", "register_listener", "remove_listener",
    "supports_multiple_windows"};

constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kEventDefaults[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kImageDefaults[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::string_view kMenuCommands[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
    "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
    "text"};
constexpr std::string_view kMenuDefaults[] = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
    "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
    "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"};

constexpr std::string_view kPathCommands[] = {"basename", "dirname", "extname", "is_absolute",
                                              "join", "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kPathDefaults[] = {"resolve_directory", "resolve", "normalize", "join",
                                              "dirname", "extname", "basename", "is_absolute"};

constexpr std::string_view kResourcesCommands[] = {"close"};
constexpr std::string_view kResourcesDefaults[] = {"close"};

constexpr std::string_view kTrayCommands[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
constexpr std::string_view kTrayDefaults[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
    "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"};

constexpr std::string_view kWebviewCommands[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
    "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
    "webview_hide", "webview_position", "webview_show", "webview_size"};
constexpr std::string_view kWebviewDefaults[] = {"get_all_webviews", "webview_position", "webview_size",
                                                 "internal_toggle_devtools"};

constexpr std::string_view kWindowCommands[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
    "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
    "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
    "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
    "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
    "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
    "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
    "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
    "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
    "theme", "title", "toggle_maximize", "unmaximize", "unminimize"};
// The window queries and the internal maximize toggle; nothing that changes a window.
constexpr std::string_view kWindowDefaults[] = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
    "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
    "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"};

constexpr std::array<Service, 9> kServices = {{
    {"app", kAppCommands, kAppDefaults},
    {"event", kEventCommands, kEventDefaults},
    {"image", kImageCommands, kImageDefaults},
    {"menu", kMenuCommands, kMenuDefaults},
    {"path", kPathCommands, kPathDefaults},
    {"resources", kResourcesCommands, kResourcesDefaults},
    {"tray", kTrayCommands, kTrayDefaults},
    {"webview", kWebviewCommands, kWebviewDefaults},
    {"window", kWindowCommands, kWindowDefaults},
}};

// The order in which "core:default" gathers the service sets.
constexpr std::string_view kCoreDefaultOrder[] = {"path", "event", "window", "webview", "app",
                                                  "image", "resources", "menu", "tray"};

}  // namespace

void add_core_manifests(ManifestTable& table) {
  for (const Service& s : kServices) {
    Manifest m;
    for (auto command : s.commands) add_command_permissions(m, command);
    PermissionSet set;
    set.identifier = "default";
    for (auto command : s.defaults) set.permissions.push_back(allow_identifier(command));
    m.default_set = std::move(set);
    table.insert_or_assign("core:" + std::string(s.name), std::move(m));
  }
  Manifest core;
  PermissionSet set;
  set.identifier = "default";
  for (auto service : kCoreDefaultOrder) set.permissions.push_back("core:" + std::string(service) + ":default");
  core.default_set = std::move(set);
  table.insert_or_assign("core", std::move(core));
}

}  // namespace deskview::acl
