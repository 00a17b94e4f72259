// What the tray takes from the menu service: menu nodes held by pages, the GTK view of a menu
// and page-given icons.
#pragma once
#include <gtk/gtk.h>

#include "menu_model.hpp"
#include "services.hpp"

namespace deskview::detail::menu {

// A menu node in a web view's resource table.
struct NodeResource : Resource {
  NodePtr node;
};

// Where a view's stock entries act: the window it belongs to (if any) and the app.
struct ViewContext {
  std::weak_ptr<WindowCore> window;
  std::weak_ptr<AppCore> app;
  GtkAccelGroup* accel = nullptr;  // a window menu bar's group, for working accelerators
};

// A GtkMenu (or GtkMenuBar) showing a container node and kept in step with it. The widget holds
// the node for as long as it lives.
GtkWidget* build_view(const NodePtr& root, bool menubar, const ViewContext& ctx);

// The node a resource id names in a web view's table, or an error that names the id.
std::expected<NodePtr, std::string> node_by_rid(AppCore& app, std::string_view label, const json& rid);

// An icon given by a page: an image resource id (or {"rid": id}), or the bytes of a PNG, JPEG
// or ICO file. Answers a new reference.
std::expected<GdkPixbuf*, std::string> icon_from(AppCore& app, std::string_view label, const json& value);

}  // namespace deskview::detail::menu
