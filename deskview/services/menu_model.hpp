// Menus as the page sees them: a tree of nodes that pages build by resource id. The tree is
// plain data; the GTK widgets that show it (popups, window menu bars, tray menus) are views
// built from it and kept in step with it, so one node can be shown in several places at once.
#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/json.hpp"

typedef struct _GtkWidget GtkWidget;

namespace deskview::detail::menu {

enum class Kind { Menu, MenuItem, Submenu, Predefined, Check, Icon };
std::optional<Kind> parse_kind(std::string_view name);
std::string_view kind_name(Kind kind);

// The stock entries a menu can hold; what each does is the view's business.
enum class Predefined {
  Separator, Copy, Cut, Paste, SelectAll, Undo, Redo, Minimize, Maximize, Fullscreen, Hide, HideOthers,
  ShowAll, CloseWindow, Quit, About, Services, BringAllToFront
};
// A name ("Copy"), or an object with one key naming it ({"About": {...}}); case as written here,
// or snake_case ("select_all").
std::optional<Predefined> parse_predefined(const json& value);
std::string_view predefined_name(Predefined p);
// The label shown when the page gives none.
std::string_view predefined_text(Predefined p);

struct Accelerator {
  guint key = 0;  // a GDK key value, lower-case for letters
  GdkModifierType mods = GdkModifierType(0);
  bool operator==(const Accelerator&) const = default;
};
// "Modifier+...+Key", e.g. "CmdOrCtrl+Shift+K", "Alt+F4", "Ctrl+Plus". Modifiers and named keys
// are matched without regard to case; a modifier may be given once.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

struct Node;
using NodePtr = std::shared_ptr<Node>;

// Told about every change, so the views can follow.
enum class Change { Children, Text, Enabled, Checked, Accelerator, Icon };

// Bounds that hold for every tree a page can build. Depth counts nested containers (a menu of
// plain items is 1 deep); size counts the entries of the tree with each shared node counted
// every time it appears, which is what a view builds widgets for. No real menu comes near
// either, and the largest tree allowed still builds its view quickly.
inline constexpr std::size_t kMaxDepth = 16;
inline constexpr std::size_t kMaxSize = 512;
// Every widget that shows a node holds and lays out its own copy of the text.
inline constexpr std::size_t kMaxText = 4096;

struct Node : std::enable_shared_from_this<Node> {
  Kind kind = Kind::MenuItem;  // fixed once the node is in a container
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<Accelerator> accelerator;
  std::optional<Predefined> predefined;  // Predefined nodes only
  GdkPixbuf* icon = nullptr;             // owned reference at menu size; Icon nodes only

  // Activation reaches the page that created the node.
  std::string owner_label;
  std::function<void(Node&)> on_activate;
  // Set by the view layer; called after every change of this node.
  std::function<void(Node&, Change)> on_change;

  // Live widgets showing this node: item widgets, and for containers the menu shells they fill.
  // Main thread only; a widget leaves the list when it is destroyed.
  std::vector<GtkWidget*> item_widgets;
  std::vector<GtkWidget*> shells;
  // Resource ids this node has in the tables of web views (label -> id), so that listing a menu
  // twice answers the same ids.
  std::map<std::string, std::uint32_t, std::less<>> rids;

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node();

  bool is_container() const { return kind == Kind::Menu || kind == Kind::Submenu; }
  bool has_text() const { return kind != Kind::Menu; }
  void changed(Change c) {
    if (on_change) on_change(*this, c);
  }
  void set_icon(GdkPixbuf* pixbuf);  // keeps its own reference, at menu size; null clears

  // Menu and Submenu nodes only; changed through insert, remove and remove_at alone.
  const std::vector<NodePtr>& children() const { return children_; }
  // The containers that hold this node, each with the number of times it holds it.
  const std::map<Node*, std::size_t>& parents() const { return parents_; }
  // Nested containers from here down: 0 for an item, 1 for a container of items.
  std::size_t depth() const { return is_container() ? 1 + below_ : 0; }
  // Entries from here down, this node included, shared nodes counted every time.
  std::size_t size() const { return size_; }

 private:
  friend std::expected<void, std::string> insert(Node&, std::size_t, const std::vector<NodePtr>&);
  friend NodePtr remove_at(Node&, std::size_t);
  friend bool remove(Node&, const Node&);

  std::vector<NodePtr> children_;
  // Raw links are safe: a parent holds its children, so it outlives every link to it, and its
  // destructor takes its links away.
  std::map<Node*, std::size_t> parents_;
  std::size_t below_ = 0;  // the greatest depth among the children
  std::size_t size_ = 1;

  // Takes the child at index out and updates every container above.
  NodePtr take(std::size_t index);
};

// A fresh node id, unique in the process.
std::string next_id();

// Puts items into a container at pos (0..size). Refuses a non-container parent, a position past
// the end, a Menu as an item (menus are only roots), an item that is, or contains, the parent
// (a menu inside itself would never end), and anything that would take the parent or any
// container above it past kMaxDepth or kMaxSize. Nothing changes on refusal. The cost grows with
// the containers above the parent, never with the expanded size.
std::expected<void, std::string> insert(Node& parent, std::size_t pos, const std::vector<NodePtr>& items);
// Removes and answers the item at pos; null when pos is past the end.
NodePtr remove_at(Node& parent, std::size_t pos);
// Removes the first occurrence of item; false when it is not a direct child.
bool remove(Node& parent, const Node& item);
// Depth first, the node itself excluded; null when no descendant has the id. Each shared node is
// searched once.
NodePtr find(const Node& root, std::string_view id);
// True when needle is root or lies anywhere beneath it.
bool contains(const Node& root, const Node& needle);

// A page value for an error text, cut to about limit bytes (a page may send megabytes, or
// nesting too deep to print whole).
std::string brief_value(const json& value, std::size_t limit = 64);
// A page string for an error text, cut the same way (at a character boundary).
std::string cut_text(std::string_view text, std::size_t limit = 64);

}  // namespace deskview::detail::menu
