// The menu service: menus and items that a page builds by resource id, shown as GTK popups,
// window menu bars and tray menus. Activating an item sends "deskview://menu-event" with the
// item's id to the page that made it.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "deskview/runtime.hpp"
#include "menu_view.hpp"

namespace deskview::detail {

// ---------------------------------------------------------------------------------------------
// The model (no widgets)

namespace menu {

namespace {

// Compares byte by byte without regard to case. The sizes are compared first because std::equal
// reads b as far as a goes. The casts matter: std::tolower is undefined for a negative char, which
// a byte above 0x7f can be.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct KindName {
  Kind kind;
  std::string_view name;
};
// Both parse_kind and kind_name read this table, so a kind without a row can neither be asked for
// by a page nor be named in an answer.
constexpr KindName kKinds[] = {{Kind::Menu, "Menu"},         {Kind::MenuItem, "MenuItem"}, {Kind::Submenu, "Submenu"},
                               {Kind::Predefined, "Predefined"}, {Kind::Check, "Check"},     {Kind::Icon, "Icon"}};

// `name` and `snake` are the two spellings parse_predefined accepts; `text` is the label an entry
// gets when the page gives none.
struct PredefinedInfo {
  Predefined item;
  std::string_view name, snake, text;
};
constexpr PredefinedInfo kPredefined[] = {
    {Predefined::Separator, "Separator", "separator", ""},
    {Predefined::Copy, "Copy", "copy", "Copy"},
    {Predefined::Cut, "Cut", "cut", "Cut"},
    {Predefined::Paste, "Paste", "paste", "Paste"},
    {Predefined::SelectAll, "SelectAll", "select_all", "Select All"},
    {Predefined::Undo, "Undo", "undo", "Undo"},
    {Predefined::Redo, "Redo", "redo", "Redo"},
    {Predefined::Minimize, "Minimize", "minimize", "Minimize"},
    {Predefined::Maximize, "Maximize", "maximize", "Maximize"},
    {Predefined::Fullscreen, "Fullscreen", "fullscreen", "Toggle Full Screen"},
    {Predefined::Hide, "Hide", "hide", "Hide"},
    {Predefined::HideOthers, "HideOthers", "hide_others", "Hide Others"},
    {Predefined::ShowAll, "ShowAll", "show_all", "Show All"},
    {Predefined::CloseWindow, "CloseWindow", "close_window", "Close Window"},
    {Predefined::Quit, "Quit", "quit", "Quit"},
    {Predefined::About, "About", "about", "About"},
    {Predefined::Services, "Services", "services", "Services"},
    {Predefined::BringAllToFront, "BringAllToFront", "bring_all_to_front", "Bring All to Front"},
};

// An item without a row falls back to the first one, the separator, so the returned reference is
// valid in every case. A new row belongs after it, not before.
const PredefinedInfo& info(Predefined p) {
  for (const auto& i : kPredefined)
    if (i.item == p) return i;
  return kPredefined[0];
}

struct NamedKey {
  std::string_view name;
  guint key;
};
constexpr NamedKey kNamedKeys[] = {
    {"Enter", GDK_KEY_Return},       {"Return", GDK_KEY_Return},       {"Space", GDK_KEY_space},
    {"Tab", GDK_KEY_Tab},            {"Backspace", GDK_KEY_BackSpace}, {"Delete", GDK_KEY_Delete},
    {"Del", GDK_KEY_Delete},         {"Insert", GDK_KEY_Insert},       {"Escape", GDK_KEY_Escape},
    {"Esc", GDK_KEY_Escape},         {"Home", GDK_KEY_Home},           {"End", GDK_KEY_End},
    {"PageUp", GDK_KEY_Page_Up},     {"PageDown", GDK_KEY_Page_Down},  {"Up", GDK_KEY_Up},
    {"Down", GDK_KEY_Down},          {"Left", GDK_KEY_Left},           {"Right", GDK_KEY_Right},
    {"ArrowUp", GDK_KEY_Up},         {"ArrowDown", GDK_KEY_Down},      {"ArrowLeft", GDK_KEY_Left},
    {"ArrowRight", GDK_KEY_Right},   {"Plus", GDK_KEY_plus},           {"Minus", GDK_KEY_minus},
    {"PrintScreen", GDK_KEY_Print},  {"Print", GDK_KEY_Print},
};

// The name must not be empty, since the function-key test reads name[0]; parse_accelerator refuses
// an empty key before it calls. A single character stands for itself, so "F" is the letter and
// "F5" the function key. Capitals are lowered: "S" and "s" give the same key, and Shift has to be
// written out.
std::optional<guint> key_of(std::string_view name) {
  if (name.size() == 1) {
    unsigned char c = static_cast<unsigned char>(name[0]);
    if (c < 0x21 || c > 0x7e) return std::nullopt;
    return gdk_keyval_to_lower(gdk_unicode_to_keyval(c));
  }
  for (const auto& k : kNamedKeys)
    if (iequal(name, k.name)) return k.key;
  // At most two characters follow the F, so n stays small. "F12" gives n = 12 and so GDK_KEY_F1 +
  // 11; "F0", "F25" and "F05" end up as unknown keys.
  if ((name[0] == 'F' || name[0] == 'f') && name.size() <= 3) {
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 24 && name[1] != '0') return GDK_KEY_F1 + guint(n - 1);
  }
  return std::nullopt;
}

// Several spellings share one mask, which is why parse_accelerator compares masks and not names
// when it looks for repeats. "CmdOrCtrl" is Control here, while plain "Cmd" is Super.
std::optional<GdkModifierType> modifier_of(std::string_view name) {
  static constexpr struct {
    std::string_view name;
    GdkModifierType mod;
  } mods[] = {
      {"Ctrl", GDK_CONTROL_MASK},          {"Control", GDK_CONTROL_MASK},       {"CmdOrCtrl", GDK_CONTROL_MASK},
      {"CommandOrControl", GDK_CONTROL_MASK}, {"CmdOrControl", GDK_CONTROL_MASK}, {"CommandOrCtrl", GDK_CONTROL_MASK},
      {"Shift", GDK_SHIFT_MASK},           {"Alt", GDK_MOD1_MASK},              {"Option", GDK_MOD1_MASK},
      {"Super", GDK_SUPER_MASK},           {"Meta", GDK_SUPER_MASK},            {"Cmd", GDK_SUPER_MASK},
      {"Command", GDK_SUPER_MASK},
  };
  for (const auto& m : mods)
    if (iequal(name, m.name)) return m.mod;
  return std::nullopt;
}

// Atomic, so two callers never draw the same number, whichever threads they are on.
std::atomic<std::uint64_t> g_next_id{1};

}  // namespace

// An exact match, case included: "menuitem" is no kind.
std::optional<Kind> parse_kind(std::string_view name) {
  for (const auto& k : kKinds)
    if (k.name == name) return k.kind;
  return std::nullopt;
}

std::string_view kind_name(Kind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.name;
  return "";
}

// Takes "SelectAll" or "select_all", or an object with a single key such as {"About": ...}, whose
// value is not read. `name` merely views the string inside `value`, which is enough because only
// the enum leaves the function.
std::optional<Predefined> parse_predefined(const json& value) {
  std::string_view name;
  if (value.is_string()) {
    name = value.get_ref<const std::string&>();
  } else if (value.is_object() && value.size() == 1 && value.begin().key().size() > 0) {
    name = value.begin().key();
  } else {
    return std::nullopt;
  }
  for (const auto& i : kPredefined)
    if (name == i.name || name == i.snake) return i.item;
  return std::nullopt;
}

std::string_view predefined_name(Predefined p) { return info(p).name; }
std::string_view predefined_text(Predefined p) { return info(p).text; }

// Splits at each "+": the last part is the key and those before it must be modifiers.
// "Ctrl+Shift+S" collects Control and Shift, finds no further "+" and takes "S" as the key.
// "Ctrl+" leaves an empty key and "Ctrl+Shift" a modifier in the key's place; both are refused.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  auto bad = [&](std::string why) { return std::unexpected("invalid accelerator `" + cut_text(text) + "`: " + why); };
  std::string_view rest = text;
  // "Ctrl++": the last "+" is the key itself.
  bool plus_key = rest.size() >= 2 && rest.ends_with("++");
  // "Ctrl++" is left as "Ctrl" and "++" as nothing, and both then use the preset key name "+". A
  // text that was empty to begin with is refused on the next line.
  if (plus_key) rest.remove_suffix(2);
  if (rest.empty() && !plus_key) return bad("no key");
  Accelerator acc;
  std::string_view key_name = "+";
  // Each part is judged as it is split off, so a long text stops at its first bad part.
  for (std::size_t at = 0; !rest.empty();) {
    auto next = rest.find('+', at);
    auto part = rest.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    // trim blanks around each part
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    // Without the "++" ending, what follows the last "+" is the key. With it, the last part is
    // still a modifier and has to pass the checks below.
    if (next == std::string_view::npos && !plus_key) {
      key_name = part;
      break;
    }
    if (part.empty()) return bad("empty part");
    auto m = modifier_of(part);
    if (!m) return bad("unknown modifier `" + cut_text(part) + "`");
    // "Ctrl+Control+A" is refused too, although the names differ, because both carry the same
    // mask.
    if (acc.mods & *m) return bad("modifier `" + std::string(part) + "` given twice");
    acc.mods = GdkModifierType(acc.mods | *m);
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  if (key_name.empty()) return bad("no key");
  if (modifier_of(key_name)) return bad("no key after the modifiers");
  auto key = key_of(key_name);
  if (!key) return bad("unknown key `" + cut_text(key_name) + "`");
  acc.key = *key;
  return acc;
}

// parents_ holds plain pointers. A child left with a link to this node would send a later above()
// into freed memory.
Node::~Node() {
  // Children outlive this node only when something else holds them; their link to it goes.
  for (const auto& c : children_) c->parents_.erase(this);
  if (icon) g_object_unref(icon);
}

namespace {

// An icon at the size a menu shows it (a new reference).
GdkPixbuf* menu_sized(GdkPixbuf* icon) {
  if (!icon) return nullptr;
  int w = gdk_pixbuf_get_width(icon), h = gdk_pixbuf_get_height(icon);
  constexpr int size = 16;
  // A small icon is neither enlarged nor copied, it just gains a reference, so the caller has one
  // to release on either path.
  if (w <= size && h <= size) return GDK_PIXBUF(g_object_ref(icon));
  // The longer side becomes 16: 64x32 scales by 0.25 to 16x8. For 100x2 the short side comes to
  // 0.32, which std::max lifts to 1, since a pixbuf needs at least one pixel each way.
  double scale = double(size) / std::max(w, h);
  return gdk_pixbuf_scale_simple(icon, std::max(1, int(w * scale)), std::max(1, int(h * scale)), GDK_INTERP_BILINEAR);
}

}  // namespace

// Scaled once here, not for every widget that shows the node (one node can appear in hundreds).
void Node::set_icon(GdkPixbuf* pixbuf) {
  // Made before the old icon is released, in case the caller passes the node's own icon. The node
  // ends up with a reference of its own, so the caller still releases the one it came with. Null
  // clears the icon.
  GdkPixbuf* sized = pixbuf ? menu_sized(pixbuf) : nullptr;
  if (icon) g_object_unref(icon);
  icon = sized;
}

// Distinct among themselves only: a page may choose ids of its own, and nothing here keeps those
// from matching a generated one.
std::string next_id() { return "menu-item-" + std::to_string(g_next_id++); }

namespace {

// A node and every container above it in any menu, each before the containers that hold it,
// with the number of paths by which each reaches the node (how often its tree shows it).
struct Above {
  // order[0] is the node itself, and paths[i] belongs to order[i].
  std::vector<Node*> order;
  std::vector<std::size_t> paths;
  std::unordered_map<const Node*, std::size_t> at;  // index in order
};

// Walks with its own stack instead of recursion. If a submenu stands twice in one menu, its
// parents() hold that menu with the count 2, so paths is 1 for the submenu and 2 for the menu. A
// container that holds this menu once gets 2 as well.
Above above(Node& start) {
  Above a;
  // Depth-first post-order up the parent links, reversed: a topological order from start up.
  struct Frame {
    Node* n;
    std::map<Node*, std::size_t>::const_iterator next;
  };
  std::unordered_set<const Node*> seen{&start};
  std::vector<Frame> stack{{&start, start.parents().begin()}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.n->parents().end()) {
      a.order.push_back(f.n);
      stack.pop_back();
      continue;
    }
    // The iterator moves on before push_back, which may move the frames and leave `f` dangling.
    // `seen` makes a container that is reached by two routes appear once in the order.
    Node* p = (f.next++)->first;
    if (seen.insert(p).second) stack.push_back({p, p->parents().begin()});
  }
  std::reverse(a.order.begin(), a.order.end());
  for (std::size_t i = 0; i < a.order.size(); ++i) a.at.emplace(a.order[i], i);
  a.paths.assign(a.order.size(), 0);
  // The node reaches itself by one path. It stands at index 0 because the walk finishes it last
  // and the order was then reversed.
  a.paths[0] = 1;
  // A node's paths are complete before it is reached: all its children in the set come first.
  for (std::size_t i = 0; i < a.order.size(); ++i)
    for (const auto& [p, times] : a.order[i]->parents()) a.paths[a.at.at(p)] += times * a.paths[i];
  return a;
}

std::string too_deep(bool here) {
  return std::string(here ? "the menu" : "a menu that holds this one") + " would nest deeper than " +
         std::to_string(kMaxDepth) + " levels";
}

std::string text_too_long() { return "a menu item's text is longer than " + std::to_string(kMaxText) + " bytes"; }

std::string too_big(bool here) {
  return std::string(here ? "the menu" : "a menu that holds this one") + " would show more than " +
         std::to_string(kMaxSize) + " entries (a shared submenu counts every time it appears)";
}

}  // namespace

// A node contains itself. `seen` keeps a shared submenu from being searched again for every place
// it appears in.
bool contains(const Node& root, const Node& needle) {
  std::vector<const Node*> todo{&root};
  std::unordered_set<const Node*> seen{&root};
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    if (n == &needle) return true;
    for (const auto& c : n->children())
      if (seen.insert(c.get()).second) todo.push_back(c.get());
  }
  return false;
}

// Everything is checked before the model is touched, so a refusal leaves the parent and the menus
// above it as they were. Size and depth are stored on the nodes, so a change low down has to be
// carried to each container above.
std::expected<void, std::string> insert(Node& parent, std::size_t pos, const std::vector<NodePtr>& items) {
  if (!parent.is_container()) return std::unexpected("a " + std::string(kind_name(parent.kind)) + " holds no items");
  if (pos > parent.children_.size())
    return std::unexpected("position " + std::to_string(pos) + " is past the end of the menu (" +
                           std::to_string(parent.children_.size()) + " items)");
  Above a = above(parent);
  std::size_t added = 0, deepest = 0;
  for (const auto& item : items) {
    if (!item) return std::unexpected("no such menu item");
    if (item->kind == Kind::Menu) return std::unexpected("a Menu cannot be an item of another menu; use a Submenu");
    // `a` holds the parent and the containers above it, so an item found there would end up below
    // itself. Such a loop would send build_item and build_shell into recursion without end.
    if (a.at.contains(item.get())) return std::unexpected("a submenu cannot be put inside itself");
    // An item listed twice counts twice, as it will be shown twice. Testing the limit after each
    // addition keeps the sum small.
    added += item->size();
    if (added > kMaxSize) return std::unexpected(too_big(true));
    deepest = std::max(deepest, item->depth());
  }
  // Every container above grows by the new entries once per path to the parent (paths <= its
  // size, so nothing overflows) and gets deeper only through the parent.
  std::vector<std::size_t> depth(a.order.size());
  for (std::size_t i = 0; i < a.order.size(); ++i) depth[i] = a.order[i]->depth();
  // The new items sit one level under the parent: plain entries of depth 1 put into an empty menu
  // raise it from 1 to 2. With no items `deepest` is 0 and the depth stays as it was.
  depth[0] = std::max(depth[0], 1 + deepest);
  for (std::size_t i = 0; i < a.order.size(); ++i) {
    Node* n = a.order[i];
    if (depth[i] > kMaxDepth) return std::unexpected(too_deep(i == 0));
    // With 3 new entries and a parent that a container reaches by 2 paths, that container would
    // show 6 more.
    if (n->size_ + added * a.paths[i] > kMaxSize) return std::unexpected(too_big(i == 0));
    for (const auto& [p, times] : n->parents()) {
      // depth[i] is final by now, because a container comes later in the order than everything it
      // holds.
      std::size_t j = a.at.at(p);
      depth[j] = std::max(depth[j], 1 + depth[i]);
    }
  }
  parent.children_.insert(parent.children_.begin() + static_cast<std::ptrdiff_t>(pos), items.begin(), items.end());
  // Counted once per occurrence: an item given twice ends with 2 under this parent, and take
  // lowers the count one at a time.
  for (const auto& item : items) ++item->parents_[&parent];
  for (std::size_t i = 0; i < a.order.size(); ++i) {
    a.order[i]->size_ += added * a.paths[i];
    // The depth counts the node itself and below_ does not, hence the minus one.
    a.order[i]->below_ = depth[i] - 1;
  }
  parent.changed(Change::Children);
  return {};
}

// Takes out one occurrence and hands it back. The index must be in range, which remove_at and
// remove see to. The local pointer keeps the item alive once the list has dropped its own.
NodePtr Node::take(std::size_t index) {
  NodePtr gone = children_[index];
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
  // The link goes only with the last occurrence in this container; of two entries, the first
  // removal leaves a count of 1.
  if (auto it = gone->parents_.find(this); --it->second == 0) gone->parents_.erase(it);
  Above a = above(*this);
  // Depths are found again from the children, lowest container first.
  for (std::size_t i = 0; i < a.order.size(); ++i) {
    Node* n = a.order[i];
    // The exact reverse of insert: the removed item keeps its own size, and the paths upward from
    // this container do not depend on its children.
    n->size_ -= gone->size() * a.paths[i];
    // A depth cannot simply be subtracted, as another child may be just as deep, so the maximum is
    // taken anew over the children that remain.
    n->below_ = 0;
    for (const auto& c : n->children_) n->below_ = std::max(n->below_, c->depth());
  }
  changed(Change::Children);
  return gone;
}

// A position past the end is no error here; the caller gets null.
NodePtr remove_at(Node& parent, std::size_t pos) {
  if (pos >= parent.children_.size()) return nullptr;
  return parent.take(pos);
}

// Compares by address and not by id, and takes out just the first occurrence if the item appears
// more than once.
bool remove(Node& parent, const Node& item) {
  auto it = std::find_if(parent.children_.begin(), parent.children_.end(),
                         [&](const NodePtr& c) { return c.get() == &item; });
  if (it == parent.children_.end()) return false;
  // Held until the views have let go of the item.
  NodePtr keep = parent.take(static_cast<std::size_t>(it - parent.children_.begin()));
  return true;
}

// Gives the first match from top to bottom, searching a submenu before the sibling after it. The
// root itself is not compared. Ids need not be unique, so a later item with the same id stays
// hidden behind the first.
NodePtr find(const Node& root, std::string_view id) {
  // Depth first without recursion; a shared node already searched holds no match.
  struct Frame {
    const Node* n;
    std::size_t next;
  };
  std::vector<Frame> stack{{&root, 0}};
  std::unordered_set<const Node*> seen{&root};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.n->children().size()) {
      stack.pop_back();
      continue;
    }
    // `next` advances before the push below can move the frame that `f` refers to. `c` stays valid
    // because it lives in the node's own list.
    const NodePtr& c = f.n->children()[f.next++];
    if (c->id == id) return c;
    if (seen.insert(c.get()).second) stack.push_back({c.get(), 0});
  }
  return nullptr;
}

// The limit counts bytes and the ellipsis comes on top, so a cut text can be three bytes longer.
// For "aé" with a limit of 2, byte 2 is the second half of the é, so the cut moves back to 1 and
// gives "a…".
std::string cut_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // not inside a character
  return std::string(text.substr(0, end)) + "…";
}

std::string brief_value(const json& value, std::size_t limit) {
  // Printed without recursion, and only as far as the limit.
  std::string out;
  // One byte more than the limit is enough to make the output count as too long, so no more of a
  // string is copied. That cut can fall inside a UTF-8 character, where dump would throw without
  // the `replace` handler.
  auto quoted = [&](const std::string& s) {
    out += json(s.substr(0, limit + 1)).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  struct Frame {
    const json* v;
    json::const_iterator next;
  };
  std::vector<Frame> stack;
  // Writes a scalar at once but only the opening bracket of an array or object, whose contents the
  // loop adds. [1,{"a":2}] thus leaves two frames on the stack while the 2 is written, and each
  // closes its own bracket.
  auto open = [&](const json& v) {
    if (v.is_structured()) {
      out += v.is_array() ? '[' : '{';
      stack.push_back({&v, v.cbegin()});
    } else if (v.is_string()) {
      quoted(v.get_ref<const std::string&>());
    } else {
      out += v.dump();
    }
  };
  open(value);
  while (!stack.empty() && out.size() <= limit) {
    Frame& f = stack.back();
    if (f.next == f.v->cend()) {
      out += f.v->is_array() ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (f.next != f.v->cbegin()) out += ',';
    if (f.v->is_object()) {
      quoted(f.next.key());
      out += ':';
    }
    // The child is fetched and `next` advanced first, since `open` may push a frame and leave `f`
    // dangling.
    const json& child = *f.next++;
    open(child);
  }
  return cut_text(out, limit);
}

// ---------------------------------------------------------------------------------------------
// The views (GTK, main thread)

namespace {

// Set while the views are brought in step with the model, so that GTK's own "activate" on a
// programmatic check change is not taken for the user's.
bool g_syncing = false;

// Ties a widget to its node without owning it. Once the node is gone the lock fails and the
// handlers do nothing. Each connected signal has a Link of its own, which free_link deletes with
// the closure.
struct Link {
  std::weak_ptr<Node> node;
};
void free_link(gpointer data, GClosure*) { delete static_cast<Link*>(data); }

// Without this the node would keep a pointer to a dead widget, and the next follow would use it.
// The widget is in one of the two lists; erasing from the other does nothing.
void on_widget_destroy(GtkWidget* w, gpointer data) {
  if (auto n = static_cast<Link*>(data)->node.lock()) {
    std::erase(n->item_widgets, w);
    std::erase(n->shells, w);
  }
}

// A shell is a menu or bar that shows the node's children, an item widget is the entry that stands
// for the node itself. A submenu on show has both.
void track(GtkWidget* w, const NodePtr& n, bool shell) {
  (shell ? n->shells : n->item_widgets).push_back(w);
  g_signal_connect_data(w, "destroy", G_CALLBACK(on_widget_destroy), new Link{n}, free_link, GConnectFlags(0));
}

ViewContext* context_of(GtkWidget* w) { return static_cast<ViewContext*>(g_object_get_data(G_OBJECT(w), "dv-ctx")); }
// Each widget owns a copy of the context, freed along with it, so refill can build new entries
// long after the caller's context has gone.
void set_context(GtkWidget* w, const ViewContext& ctx) {
  g_object_set_data_full(G_OBJECT(w), "dv-ctx", new ViewContext(ctx),
                         [](gpointer p) { delete static_cast<ViewContext*>(p); });
}

void show_icon(GtkWidget* image, GdkPixbuf* icon) { gtk_image_set_from_pixbuf(GTK_IMAGE(image), icon); }

// Serves the first build as well as later changes. The label shows the keys in every kind of menu,
// while the working shortcut is bound only where the context has an accelerator group.
void show_accelerator(GtkWidget* item, const Node& n) {
  auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(item), "dv-label"));
  if (label && GTK_IS_ACCEL_LABEL(label))
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), n.accelerator ? n.accelerator->key : 0,
                              n.accelerator ? n.accelerator->mods : GdkModifierType(0));
  // In a window's menu bar the accelerator also works from the keyboard.
  auto* ctx = context_of(item);
  if (!ctx || !ctx->accel) return;
  // The node already holds the new accelerator by now, so the keys bound last are remembered on
  // the widget. Without them the old shortcut could not be removed and would go on working. A key
  // of 0 means that nothing is bound.
  guint old_key = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "dv-accel-key"));
  guint old_mods = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "dv-accel-mods"));
  if (old_key) gtk_widget_remove_accelerator(item, ctx->accel, old_key, GdkModifierType(old_mods));
  guint key = n.accelerator ? n.accelerator->key : 0;
  guint mods = n.accelerator ? guint(n.accelerator->mods) : 0;
  if (key) gtk_widget_add_accelerator(item, "activate", ctx->accel, key, GdkModifierType(mods), GtkAccelFlags(0));
  g_object_set_data(G_OBJECT(item), "dv-accel-key", GUINT_TO_POINTER(key));
  g_object_set_data(G_OBJECT(item), "dv-accel-mods", GUINT_TO_POINTER(mods));
}

// Acts on the window the menu was built for. The context's pointers are weak, as a menu may
// outlast its window; `view` and `win` are then null and the editing and window entries do
// nothing.
void run_predefined(Predefined p, const ViewContext& ctx) {
  auto w = ctx.window.lock();
  auto app = ctx.app.lock();
  WebKitWebView* view = w && w->alive ? w->view : nullptr;
  GtkWindow* win = w && w->alive ? w->window : nullptr;
  auto edit = [&](const char* command) {
    if (view) webkit_web_view_execute_editing_command(view, command);
  };
  switch (p) {
    case Predefined::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case Predefined::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case Predefined::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case Predefined::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case Predefined::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case Predefined::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case Predefined::Minimize:
      if (win) gtk_window_iconify(win);
      break;
    case Predefined::Maximize:
      // A toggle: the same entry restores a window that is already maximized.
      if (win) gtk_window_is_maximized(win) ? gtk_window_unmaximize(win) : gtk_window_maximize(win);
      break;
    case Predefined::Fullscreen:
      if (win) {
        // The state is read from the GdkWindow, which does not exist before the window is
        // realized; such a window counts as not full screen.
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win));
        bool full = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
        full ? gtk_window_unfullscreen(win) : gtk_window_fullscreen(win);
      }
      break;
    case Predefined::Hide:
      if (win) gtk_widget_hide(GTK_WIDGET(win));
      break;
    case Predefined::CloseWindow:
      if (win) gtk_window_close(win);
      break;
    case Predefined::Quit:
      if (app) g_application_quit(G_APPLICATION(app->gtk_app));
      break;
    case Predefined::About: {
      if (!app) break;
      const auto& ctx_data = app->context;
      // The package's name and version win; the configured ones stand in when the name is empty or
      // the version is still the default one.
      std::string name = ctx_data.package.name.empty() ? ctx_data.config.product_name : ctx_data.package.name;
      std::string version = ctx_data.package.version == Version{} ? ctx_data.config.version
                                                                  : ctx_data.package.version.str();
      GtkWidget* dialog = gtk_about_dialog_new();
      gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), name.c_str());
      if (!version.empty()) gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), version.c_str());
      if (!ctx_data.package.description.empty())
        gtk_about_dialog_set_comments(GTK_ABOUT_DIALOG(dialog), ctx_data.package.description.c_str());
      if (win) gtk_window_set_transient_for(GTK_WINDOW(dialog), win);
      // The dialog is shown without waiting for an answer, so it has to destroy itself when the
      // user closes it.
      g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_widget_show(dialog);
      break;
    }
    case Predefined::Separator:
    case Predefined::HideOthers:
    case Predefined::ShowAll:
    case Predefined::Services:
    case Predefined::BringAllToFront:
      break;
  }
}

// Locking gives a strong reference for the whole call, so the node survives a handler that takes
// it out of its menu. A check item is brought up to date before on_activate runs, so that handler
// already sees the new state.
void on_item_activate(GtkMenuItem* w, gpointer data) {
  if (g_syncing) return;
  auto n = static_cast<Link*>(data)->node.lock();
  if (!n) return;
  // The caller is GTK's C code, which an exception must not pass through.
  try {
    if (n->kind == Kind::Check) {
      // GTK has already flipped this widget; the model and the node's other views follow.
      n->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
      n->changed(Change::Checked);
    }
    if (n->kind == Kind::Predefined) {
      // A predefined entry does its work here and returns, so no menu event is sent for it.
      if (auto* ctx = context_of(GTK_WIDGET(w)); ctx && n->predefined) run_predefined(*n->predefined, *ctx);
      return;
    }
    if (n->on_activate) n->on_activate(*n);
  } catch (const std::exception& e) {
    g_warning("deskview: menu item activation failed: %s", e.what());
  }
}

GtkWidget* build_shell(const NodePtr& n, bool menubar, const ViewContext& ctx);

// Gives null for entries that have nothing to show. It and build_shell call each other for
// submenus, which ends because insert admits no loops and bounds the depth. The same context goes
// down to every level, so a nested entry acts on the same window.
GtkWidget* build_item(const NodePtr& n, const ViewContext& ctx) {
  if (n->kind == Kind::Predefined && n->predefined) {
    switch (*n->predefined) {
      case Predefined::Separator: {
        GtkWidget* sep = gtk_separator_menu_item_new();
        track(sep, n, false);
        gtk_widget_show(sep);
        return sep;
      }
      // Entries of another platform's application menu: nothing to show here.
      case Predefined::HideOthers:
      case Predefined::ShowAll:
      case Predefined::Services:
      case Predefined::BringAllToFront:
        return nullptr;
      default:
        break;
    }
  }
  GtkWidget* item = n->kind == Kind::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
  set_context(item, ctx);
  // A box, so that an icon and an accelerator label fit side by side. The two are stored on the
  // item under "dv-image" and "dv-label", which is how follow finds them later.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  if (n->kind == Kind::Icon) {
    GtkWidget* image = gtk_image_new();
    show_icon(image, n->icon);
    gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
    g_object_set_data(G_OBJECT(item), "dv-image", image);
  }
  GtkWidget* label = gtk_accel_label_new(n->text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(item), box);
  g_object_set_data(G_OBJECT(item), "dv-label", label);
  gtk_widget_set_sensitive(item, n->enabled);
  if (n->kind == Kind::Check) {
    g_syncing = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), n->checked);
    g_syncing = false;
  }
  if (n->kind == Kind::Submenu) {
    // A submenu gets no "activate" handler, so opening one sends nothing to the page.
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_shell(n, false, ctx));
  } else {
    g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new Link{n}, free_link, GConnectFlags(0));
  }
  track(item, n, false);
  // Has to follow the lines that set the context and "dv-label", as it reads both from the item.
  show_accelerator(item, *n);
  gtk_widget_show_all(item);
  return item;
}

// Entries that build_item declines are skipped, so a widget's place in the shell need not match
// the child's index in the node.
void fill(GtkWidget* shell, const Node& n, const ViewContext& ctx) {
  for (const auto& child : n.children())
    if (GtkWidget* w = build_item(child, ctx)) gtk_menu_shell_append(GTK_MENU_SHELL(shell), w);
}

// Builds the contents anew instead of patching them. GTK returns a list of its own, so destroying
// the widgets while walking it does no harm, and each destroyed widget leaves its node's lists
// through on_widget_destroy.
void refill(GtkWidget* shell, const Node& n) {
  GList* kids = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* k = kids; k; k = k->next) gtk_widget_destroy(GTK_WIDGET(k->data));
  g_list_free(kids);
  if (auto* ctx = context_of(shell)) fill(shell, n, *ctx);
}

// The shell carries the context as well as its entries do, because refill takes it from there when
// the node's children change.
GtkWidget* build_shell(const NodePtr& n, bool menubar, const ViewContext& ctx) {
  GtkWidget* shell = menubar ? gtk_menu_bar_new() : gtk_menu_new();
  set_context(shell, ctx);
  track(shell, n, true);
  fill(shell, *n, ctx);
  return shell;
}

// Keeps every view of a node in step with it.
void follow(Node& n, Change c) {
  // Worked on as copies, because a widget destroyed meanwhile is erased from the node's lists by
  // on_widget_destroy, which would upset a loop running over them.
  auto shells = n.shells;
  auto items = n.item_widgets;
  switch (c) {
    case Change::Children:
      for (GtkWidget* s : shells) refill(s, n);
      break;
    case Change::Text:
      for (GtkWidget* w : items)
        if (auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "dv-label")))
          gtk_label_set_text(GTK_LABEL(label), n.text.c_str());
      break;
    case Change::Enabled:
      for (GtkWidget* w : items) gtk_widget_set_sensitive(w, n.enabled);
      break;
    case Change::Checked:
      // Setting a check widget makes GTK send "activate", and this flag makes on_item_activate
      // ignore it. Widgets already in the right state are passed over, among them the one the user
      // has just clicked.
      g_syncing = true;
      for (GtkWidget* w : items)
        if (GTK_IS_CHECK_MENU_ITEM(w) && bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w))) != n.checked)
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), n.checked);
      g_syncing = false;
      break;
    case Change::Accelerator:
      for (GtkWidget* w : items) show_accelerator(w, n);
      break;
    case Change::Icon:
      for (GtkWidget* w : items)
        if (auto* image = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "dv-image"))) show_icon(image, n.icon);
      break;
  }
}

// The links in the widgets are weak, so the view itself has to hold the root; otherwise a menu
// that the page has let go of would stop answering while still on screen. The reference goes when
// the widget does.
void hold_root(GtkWidget* w, const NodePtr& root) {
  g_object_set_data_full(G_OBJECT(w), "dv-root", new NodePtr(root), [](gpointer p) { delete static_cast<NodePtr*>(p); });
}

}  // namespace

// Just the outermost shell holds a node. Those below are kept by the children lists of the nodes
// above them, and refill removes the widgets of one that is taken out.
GtkWidget* build_view(const NodePtr& root, bool menubar, const ViewContext& ctx) {
  GtkWidget* shell = build_shell(root, menubar, ctx);
  hold_root(shell, root);
  return shell;
}

// ---------------------------------------------------------------------------------------------
// Resources and arguments

std::expected<NodePtr, std::string> node_by_rid(AppCore& app, std::string_view label, const json& rid) {
  // Accepts 7 as well as {"rid": 7}, so a page can pass back the object that ref_of gave it. -1,
  // 1.5 and 4294967296 are refused before the value is narrowed to 32 bits.
  const json* v = &rid;
  if (rid.is_object() && rid.contains("rid")) v = &rid["rid"];
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected("a menu item is named by its resource id (a number), not " + brief_value(rid));
  auto id = static_cast<std::uint32_t>(v->get<std::uint64_t>());
  auto r = app.resources_of(label)->get<NodeResource>(id);
  if (!r) return std::unexpected("resource id " + std::to_string(id) + " is not a menu or menu item");
  return r->node;
}

std::expected<GdkPixbuf*, std::string> icon_from(AppCore& app, std::string_view label, const json& value) {
  // A resource's image is read where it is (the resource stays held meanwhile), not copied.
  std::shared_ptr<services::ImageResource> resource;
  // Declared out here because `image` may point to it until the pixels have been copied.
  services::RgbaImage decoded;
  const services::RgbaImage* image = nullptr;
  const json* rid = value.is_object() && value.contains("rid") ? &value["rid"] : &value;
  if (rid->is_number_unsigned()) {
    auto n = rid->get<std::uint64_t>();
    resource = n <= std::numeric_limits<std::uint32_t>::max()
                   ? app.resources_of(label)->get<services::ImageResource>(static_cast<std::uint32_t>(n))
                   : nullptr;
    if (!resource) return std::unexpected("resource id " + std::to_string(n) + " is not an image");
    image = &resource->image;
  } else if (value.is_array()) {
    auto bytes = services::byte_array(value, "an icon");
    if (!bytes) return std::unexpected(bytes.error());
    auto read = services::decode_image(*bytes);
    if (!read) return std::unexpected(read.error());
    decoded = std::move(*read);
    image = &decoded;
  } else {
    return std::unexpected("an icon is an image resource id or the bytes of an image file");
  }
  const services::RgbaImage& img = *image;
  // The buffer must hold exactly four bytes a pixel, as the layout given to gdk-pixbuf below
  // claims: 16x16 needs 1024. The limit on the sides also keeps the row length, at most 16384,
  // well inside an int.
  if (img.width == 0 || img.height == 0 || img.width > 4096 || img.height > 4096 ||
      img.rgba.size() != std::size_t(img.width) * img.height * 4)
    return std::unexpected("the icon's size is not usable");
  // g_bytes_new copies the pixels, so the pixbuf depends neither on the resource nor on `decoded`.
  // The pixbuf takes its own reference to the bytes. The caller receives a reference to the pixbuf
  // and has to release it.
  GBytes* bytes = g_bytes_new(img.rgba.data(), img.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(img.width), int(img.height),
                                            int(img.width * 4));
  g_bytes_unref(bytes);
  return pb;
}

}  // namespace menu

// ---------------------------------------------------------------------------------------------
// Commands

namespace services {

namespace {

using menu::Change;
using menu::Kind;
using menu::Node;
using menu::NodePtr;
using menu::NodeResource;

constexpr const char* kMenuEvent = "deskview://menu-event";

// Meant to live no longer than one command, since `inv` is a plain reference. The app is held
// strongly, so it cannot go away halfway through.
struct Call {
  std::shared_ptr<AppCore> app;
  Invocation& inv;
  const std::string& label() const { return inv.webview_label(); }
};

std::expected<Call, std::string> call_of(const std::weak_ptr<AppCore>& weak, Invocation& inv) {
  auto app = weak.lock();
  if (!app) return std::unexpected("app is gone");
  return Call{app, inv};
}

// Gives a page the same id for the same node each time. Ids are remembered per label because the
// tables are looked up by label. A remembered id is used only if the table still has this very
// node under it; if not, the node is added again and the new id replaces the old.
std::uint32_t rid_for(Call& c, const NodePtr& n) {
  auto table = c.app->resources_of(c.label());
  auto it = n->rids.find(c.label());
  if (it != n->rids.end()) {
    auto r = table->get<NodeResource>(it->second);
    if (r && r->node == n) return it->second;
  }
  auto r = std::make_shared<NodeResource>();
  r->node = n;
  auto rid = table->add(r);
  n->rids[c.label()] = rid;
  return rid;
}

// Adds the node to the page's table if it is not there yet, so merely listing a menu gives the
// page ids for entries it had described inline.
json ref_of(Call& c, const NodePtr& n) {
  return json{{"id", n->id}, {"kind", menu::kind_name(n->kind)}, {"rid", rid_for(c, n)}};
}

std::expected<NodePtr, std::string> node_arg(Call& c, std::string_view key = "rid") {
  auto v = arg<json>(c.inv, key);
  if (!v) return std::unexpected(v.error());
  return menu::node_by_rid(*c.app, c.label(), *v);
}

std::expected<NodePtr, std::string> container_arg(Call& c) {
  auto n = node_arg(c);
  if (!n) return n;
  if (!(*n)->is_container())
    return std::unexpected("a " + std::string(menu::kind_name((*n)->kind)) + " holds no items");
  return n;
}

// Activation goes to the page that made the node, wherever the node is shown.
void wire(const std::shared_ptr<AppCore>& app, Node& n, const std::string& owner) {
  n.owner_label = owner;
  n.on_change = menu::follow;
  std::weak_ptr<AppCore> weak = app;
  // The node comes as an argument, because a strong pointer to it captured here would make the
  // node own itself and never be freed. The app is captured weakly, and nothing is sent once it is
  // gone.
  n.on_activate = [weak](Node& node) {
    if (auto core = weak.lock()) core->deliver(std::string_view(node.owner_label), kMenuEvent, to_text(json(node.id)));
  };
}

// level: how deep the node would sit in the tree described inline (1: the outermost), so that
// a page's nesting is refused before it is followed.
std::expected<NodePtr, std::string> make_node(Call& c, Kind kind, const json& options, std::size_t level);

// One entry of an "items" list: an existing node by resource id, or a new one described inline
// as {"kind": ..., "options": {...}} (or with the options beside "kind").
std::expected<NodePtr, std::string> item_of(Call& c, const json& v, std::size_t level) {
  // Looked at before "kind", so an entry that has both names an existing node and its other keys
  // are ignored.
  if (v.is_number() || (v.is_object() && v.contains("rid"))) return menu::node_by_rid(*c.app, c.label(), v);
  if (v.is_object() && v.contains("kind") && v["kind"].is_string()) {
    const auto& name = v["kind"].get_ref<const std::string&>();
    auto kind = menu::parse_kind(name);
    if (!kind) return std::unexpected("unknown menu item kind `" + menu::cut_text(name) + "`");
    // Options beside "kind" are read in place: make_node looks only at the keys it knows.
    return make_node(c, *kind, v.contains("options") ? v["options"] : v, level);
  }
  return std::unexpected("a menu item is a resource id or {\"kind\": ..., \"options\": {...}}, not " +
                         menu::brief_value(v));
}

// The entries of a container at level - 1.
std::expected<std::vector<NodePtr>, std::string> items_of(Call& c, const json& v, std::size_t level) {
  // A single entry may stand without a list around it. One bad entry refuses them all, and the
  // nodes newly made for the others are freed along with `out`.
  std::vector<NodePtr> out;
  if (v.is_array()) {
    std::size_t size = 0;
    for (const auto& e : v) {
      auto n = item_of(c, e, level);
      if (!n) return std::unexpected(n.error());
      out.push_back(*n);
      // insert refuses the list at this entry whatever follows, so nothing more is built for it
      size += (*n)->size();
      if (size > menu::kMaxSize) break;
    }
  } else {
    auto n = item_of(c, v, level);
    if (!n) return std::unexpected(n.error());
    out.push_back(*n);
  }
  return out;
}

// Options are read and checked one by one, children last. An error returns early and the
// half-built node is freed; it has no resource id yet, as callers get that from ref_of only on
// success.
std::expected<NodePtr, std::string> make_node(Call& c, Kind kind, const json& options, std::size_t level) {
  if ((kind == Kind::Menu || kind == Kind::Submenu) && level > menu::kMaxDepth)
    return std::unexpected(menu::too_deep(true));
  if (!options.is_null() && !options.is_object()) return std::unexpected("menu item options must be an object");
  // Static because `opts` refers to it for the rest of the call.
  static const json kNoOptions = json::object();
  const json& opts = options.is_null() ? kNoOptions : options;  // read in place: no copy of the subtree
  const std::string command = c.inv.command();
  auto node = std::make_shared<Node>();
  node->kind = kind;
  auto id = opt_arg<std::string>(command, opts, "id");
  if (!id) return std::unexpected(id.error());
  // next_id runs even when the page gives an id, so the generated numbers can have gaps.
  node->id = id->value_or(menu::next_id());
  auto text = opt_arg<std::string>(command, opts, "text");
  if (!text) return std::unexpected(text.error());
  if (*text && (*text)->size() > menu::kMaxText) return std::unexpected(menu::text_too_long());
  auto enabled = opt_arg<bool>(command, opts, "enabled");
  if (!enabled) return std::unexpected(enabled.error());
  node->enabled = enabled->value_or(true);
  if (kind == Kind::Check) {
    auto checked = opt_arg<bool>(command, opts, "checked");
    if (!checked) return std::unexpected(checked.error());
    node->checked = checked->value_or(false);
  }
  if (kind == Kind::Predefined) {
    auto item = opts.find("item");
    if (item == opts.end()) return std::unexpected("a Predefined item needs `item` (for example \"Copy\")");
    node->predefined = menu::parse_predefined(*item);
    if (!node->predefined) return std::unexpected("unknown predefined menu item " + menu::brief_value(*item));
    node->text = text->value_or(std::string(menu::predefined_text(*node->predefined)));
  } else {
    node->text = text->value_or("");
  }
  auto accel = opt_arg<std::string>(command, opts, "accelerator");
  if (!accel) return std::unexpected(accel.error());
  if (*accel && kind != Kind::Menu && kind != Kind::Submenu) {
    auto parsed = menu::parse_accelerator(**accel);
    if (!parsed) return std::unexpected(parsed.error());
    node->accelerator = *parsed;
  }
  if (kind == Kind::Icon) {
    auto icon = opts.find("icon");
    if (icon != opts.end() && !icon->is_null()) {
      auto pb = menu::icon_from(*c.app, c.label(), *icon);
      if (!pb) return std::unexpected(pb.error());
      node->set_icon(*pb);
      // set_icon has taken what it needs, so the reference from icon_from ends here.
      g_object_unref(*pb);
    }
  }
  wire(c.app, *node, c.label());
  if (node->is_container()) {
    auto items = opts.find("items");
    if (items != opts.end() && !items->is_null()) {
      // The level stops the recursion through items_of, item_of and make_node on input that nests
      // without limit. It says nothing of existing nodes named by id, whose own depth is counted
      // by the insert below.
      auto list = items_of(c, *items, level + 1);
      if (!list) return std::unexpected(list.error());
      auto st = menu::insert(*node, 0, *list);
      if (!st) return std::unexpected(st.error());
    }
  }
  return node;
}

// The window a presentation command is about: "window" names one, else the caller's.
std::expected<std::shared_ptr<WindowCore>, std::string> window_arg(Call& c) {
  auto label = opt_arg<std::string>(c.inv, "window");
  if (!label) return std::unexpected(label.error());
  std::shared_ptr<WindowCore> w = *label ? c.app->find_window(**label) : c.inv.window().core();
  if (!w || !w->alive || !w->window)
    return std::unexpected(*label ? "window `" + menu::cut_text(**label) + "` not found" : "window is gone");
  return w;
}

std::expected<std::size_t, std::string> position_arg(Call& c) {
  auto pos = arg<std::uint64_t>(c.inv, "position");
  if (!pos) return std::unexpected(pos.error());
  // Narrowed without wrapping: where size_t has 32 bits, 4294967296 becomes the largest value,
  // which lies past the end of a menu, while a plain cast would turn it into 0.
  return static_cast<std::size_t>(std::min<std::uint64_t>(*pos, std::numeric_limits<std::size_t>::max()));
}

// Puts a menu bar showing root at the top of a window. The window's child becomes a box that
// holds the bar and the web view; a second call swaps the bar.
Status attach_menubar(Call& c, const std::shared_ptr<WindowCore>& w, const NodePtr& root) {
  GtkWidget* win = GTK_WIDGET(w->window);
  GtkWidget* view = GTK_WIDGET(w->view);
  auto* box = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(win), "dv-menu-box"));
  if (!box) {
    // The box takes the view's place in the window, so the view must be the window's direct child
    // before anything is moved.
    if (gtk_bin_get_child(GTK_BIN(win)) != view) return std::unexpected("the window does not show its web view alone");
    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Removing the view drops the window's reference, which may be the last; this one carries it
    // over until the box has its own.
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(win), view);
    // The view is packed from the end and the bar from the start, so the bar comes out on top
    // although it is added later.
    gtk_box_pack_end(GTK_BOX(box), view, TRUE, TRUE, 0);
    g_object_unref(view);
    gtk_container_add(GTK_CONTAINER(win), box);
    gtk_widget_show(box);
    g_object_set_data(G_OBJECT(win), "dv-menu-box", box);
    GtkAccelGroup* group = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(win), group);
    // The window data takes over the reference from gtk_accel_group_new and gives it up with the
    // window. The group belongs to the window and not to a bar, so the next bar uses it again.
    g_object_set_data_full(G_OBJECT(win), "dv-accel", group, g_object_unref);
    gtk_widget_grab_focus(view);
  }
  if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(win), "dv-menu-bar"))) gtk_widget_destroy(old);
  menu::ViewContext ctx{w, c.app, static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(win), "dv-accel"))};
  GtkWidget* bar = menu::build_view(root, true, ctx);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_widget_show(bar);
  g_object_set_data(G_OBJECT(win), "dv-menu-bar", bar);
  g_signal_connect(bar, "destroy", G_CALLBACK(+[](GtkWidget* self, gpointer data) {
                     auto* owner = G_OBJECT(data);
                     // Compares first, so that an older bar going away late does not clear the
                     // entry of the bar that replaced it.
                     if (g_object_get_data(owner, "dv-menu-bar") == self) g_object_set_data(owner, "dv-menu-bar", nullptr);
                   }),
                   win);
  return {};
}

gboolean destroy_later(gpointer data) {
  gtk_widget_destroy(GTK_WIDGET(data));
  // Gives back the reference taken in on_popup_done, which kept the widget valid until this ran.
  g_object_unref(data);
  return G_SOURCE_REMOVE;
}

void on_popup_done(GtkMenuShell* menu, gpointer) {
  // The item's own "activate" comes after this; destroy the popup once it has run.
  g_idle_add(destroy_later, g_object_ref(menu));
}

// Returns as soon as the menu is up; what the user picks arrives later, as a menu event or the
// action of a predefined entry.
Result popup(Call& c) {
  auto root = container_arg(c);
  if (!root) return std::unexpected(root.error());
  auto w = window_arg(c);
  if (!w) return std::unexpected(w.error());
  auto at = opt_arg<json>(c.inv, "at");
  if (!at) return std::unexpected(at.error());
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET((*w)->window));
  // The popup is placed relative to the GdkWindow, so a window that is not realized or is hidden
  // cannot carry one.
  if (!gw || !gtk_widget_get_mapped(GTK_WIDGET((*w)->window))) return std::unexpected("the window is not shown");
  GdkRectangle rect{0, 0, 1, 1};
  if (*at) {
    const json& p = **at;
    if (!p.is_object() || !p.contains("x") || !p.contains("y") || !p["x"].is_number() || !p["y"].is_number())
      return std::unexpected("`at` must be {\"x\": number, \"y\": number} in the window's logical pixels");
    // Converting a double outside the range of int is undefined, hence the clamp: 1e300 becomes
    // 1000000000.
    auto to_int = [](double v) { return static_cast<int>(std::clamp(v, -1e9, 1e9)); };  // JSON has no NaN
    rect.x = to_int(p["x"].get<double>());
    rect.y = to_int(p["y"].get<double>());
  } else {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gw)));
    // The pointer's position is asked for relative to the window, as `rect` has to be. Without a
    // pointer device the rectangle stays at the window's origin.
    if (pointer) gdk_window_get_device_position(gw, pointer, &rect.x, &rect.y, nullptr);
  }
  // Without an accelerator group the popup shows its shortcuts but binds no keys. The view holds
  // the root, so the page may drop the menu while it is open.
  GtkWidget* m = menu::build_view(*root, false, menu::ViewContext{*w, c.app, nullptr});
  gtk_menu_attach_to_widget(GTK_MENU(m), GTK_WIDGET((*w)->window), nullptr);
  g_signal_connect(m, "deactivate", G_CALLBACK(on_popup_done), nullptr);
  // Just below and right of the point, so the pointer does not start on an entry.
  gtk_menu_popup_at_rect(GTK_MENU(m), gw, &rect, GDK_GRAVITY_SOUTH_EAST, GDK_GRAVITY_NORTH_WEST, nullptr);
  // GTK gives up (and deactivates the menu) when it cannot grab the pointer and keyboard.
  if (!gtk_widget_get_visible(m)) return std::unexpected("the menu could not be shown: another program holds the pointer");
  return json(nullptr);
}

// Makes a new node on each call, so default_menu can use the separator and the close entry several
// times without the places sharing one node.
NodePtr predefined_node(Call& c, menu::Predefined p) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Predefined;
  n->predefined = p;
  n->id = menu::next_id();
  n->text = std::string(menu::predefined_text(p));
  wire(c.app, *n, c.label());
  return n;
}

// Fills a container of our own making, which stays far inside the bounds.
void adopt(Node& n, const std::vector<NodePtr>& items) {
  if (auto st = menu::insert(n, 0, items); !st)
    g_warning("deskview: a built-in menu was refused: %s", st.error().c_str());
}

NodePtr submenu_node(Call& c, std::string text, std::vector<NodePtr> items) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Submenu;
  n->id = menu::next_id();
  n->text = std::move(text);
  wire(c.app, *n, c.label());
  adopt(*n, items);
  return n;
}

// The inner nodes have no resource ids at first; a page gets them when it asks for the items,
// through ref_of.
NodePtr default_menu(Call& c) {
  using P = menu::Predefined;
  auto p = [&](P item) { return predefined_node(c, item); };
  auto root = std::make_shared<Node>();
  root->kind = Kind::Menu;
  root->id = menu::next_id();
  wire(c.app, *root, c.label());
  adopt(*root, {
      submenu_node(c, "File", {p(P::CloseWindow), p(P::Quit)}),
      submenu_node(c, "Edit",
                   {p(P::Undo), p(P::Redo), p(P::Separator), p(P::Cut), p(P::Copy), p(P::Paste), p(P::Separator),
                    p(P::SelectAll)}),
      submenu_node(c, "View", {p(P::Fullscreen)}),
      submenu_node(c, "Window", {p(P::Minimize), p(P::Maximize), p(P::Separator), p(P::CloseWindow)}),
      submenu_node(c, "Help", {p(P::About)}),
  });
  return root;
}

// `what` completes the refusal, as in "a Submenu takes no accelerator".
std::expected<NodePtr, std::string> item_arg(Call& c, std::initializer_list<Kind> kinds, std::string_view what) {
  auto n = node_arg(c);
  if (!n) return n;
  if (std::find(kinds.begin(), kinds.end(), (*n)->kind) == kinds.end())
    return std::unexpected("a " + std::string(menu::kind_name((*n)->kind)) + " " + std::string(what));
  return n;
}

constexpr std::initializer_list<Kind> kTextKinds = {Kind::MenuItem, Kind::Submenu, Kind::Predefined, Kind::Check,
                                                    Kind::Icon};
constexpr std::initializer_list<Kind> kAccelKinds = {Kind::MenuItem, Kind::Check, Kind::Icon};

// Adds a menu command whose body gets the call's app and arguments.
void add(AppCore& app, std::string_view name, std::function<Result(Call&)> body) {
  std::weak_ptr<AppCore> weak = app.weak_from_this();
  add_sync(app, "menu", name, [weak, body = std::move(body)](Invocation& inv) -> Result {
    auto c = call_of(weak, inv);
    if (!c) return std::unexpected(c.error());
    return body(*c);
  });
}

// Serves append, prepend and insert. Either the whole list goes in or none of it does. For an
// append the end is looked up only after the items have been built.
Result insert_cmd(Call& c, std::optional<std::size_t> where /* nullopt: append */) {
  auto root = container_arg(c);
  if (!root) return std::unexpected(root.error());
  auto items = arg<json>(c.inv, "items");
  if (!items) return std::unexpected(items.error());
  // The container counts as level 1 here even if it sits deep inside another menu; the insert
  // below measures the real depth.
  auto list = items_of(c, *items, 2);
  if (!list) return std::unexpected(list.error());
  auto st = menu::insert(**root, where.value_or((*root)->children().size()), *list);
  if (!st) return std::unexpected(st.error());
  return json(nullptr);
}

}  // namespace

void register_menu(AppCore& app) {
  add(app, "new", [](Call& c) -> Result {
    auto kind_text = arg<std::string>(c.inv, "kind");
    if (!kind_text) return std::unexpected(kind_text.error());
    auto kind = menu::parse_kind(*kind_text);
    if (!kind) return std::unexpected("unknown menu item kind `" + menu::cut_text(*kind_text) + "`");
    auto options = opt_arg<json>(c.inv, "options");
    if (!options) return std::unexpected(options.error());
    // Missing options count as an empty object, which suits most kinds, though a Predefined item
    // is then refused for want of `item`.
    auto n = make_node(c, *kind, options->value_or(json::object()), 1);
    if (!n) return std::unexpected(n.error());
    return ref_of(c, *n);
  });
  add(app, "append", [](Call& c) { return insert_cmd(c, std::nullopt); });
  add(app, "prepend", [](Call& c) { return insert_cmd(c, 0); });
  add(app, "insert", [](Call& c) -> Result {
    auto pos = position_arg(c);
    if (!pos) return std::unexpected(pos.error());
    return insert_cmd(c, *pos);
  });
  add(app, "remove", [](Call& c) -> Result {
    auto root = container_arg(c);
    if (!root) return std::unexpected(root.error());
    auto item = node_arg(c, "item");
    if (!item) return std::unexpected(item.error());
    // Looks at direct children only: an entry inside a submenu has to be removed through that
    // submenu.
    if (!menu::remove(**root, **item)) return std::unexpected("the item is not in this menu");
    return json(nullptr);
  });
  add(app, "remove_at", [](Call& c) -> Result {
    auto root = container_arg(c);
    if (!root) return std::unexpected(root.error());
    auto pos = position_arg(c);
    if (!pos) return std::unexpected(pos.error());
    // A position past the end answers null. Otherwise `gone` keeps the item alive until ref_of has
    // put it in the page's table, so the page can insert it somewhere else.
    auto gone = menu::remove_at(**root, *pos);
    return gone ? ref_of(c, gone) : json(nullptr);
  });
  add(app, "items", [](Call& c) -> Result {
    auto root = container_arg(c);
    if (!root) return std::unexpected(root.error());
    json out = json::array();
    for (const auto& child : (*root)->children()) out.push_back(ref_of(c, child));
    return out;
  });
  add(app, "get", [](Call& c) -> Result {
    auto root = container_arg(c);
    if (!root) return std::unexpected(root.error());
    auto id = arg<std::string>(c.inv, "id");
    if (!id) return std::unexpected(id.error());
    // Searches the submenus too, unlike "items", which lists a single level.
    auto hit = menu::find(**root, *id);
    return hit ? ref_of(c, hit) : json(nullptr);
  });
  add(app, "popup", popup);
  add(app, "create_default", [](Call& c) -> Result { return ref_of(c, default_menu(c)); });
  add(app, "set_as_app_menu", [](Call& c) -> Result {
    // No desktop here has one menu for the whole application: every window gets it as its bar.
    auto root = node_arg(c);
    if (!root) return std::unexpected(root.error());
    if ((*root)->kind != Kind::Menu) return std::unexpected("only a Menu can be the application menu");
    std::vector<std::shared_ptr<WindowCore>> windows;
    {
      // The windows are copied out so that the lock is not held while the bars are built.
      std::lock_guard lock(c.app->windows_mutex);
      for (auto& [label, w] : c.app->windows) windows.push_back(w);
    }
    for (auto& w : windows) {
      if (!w->alive || !w->window) continue;
      // The bars share one root, so a later change to it reaches them all through follow. The
      // first failure ends the command, and windows done before it keep their new bar. Windows
      // opened afterwards are not in this list.
      auto st = attach_menubar(c, w, *root);
      if (!st) return std::unexpected("window `" + w->label + "`: " + st.error());
    }
    return json(nullptr);
  });
  add(app, "set_as_window_menu", [](Call& c) -> Result {
    auto root = node_arg(c);
    if (!root) return std::unexpected(root.error());
    if ((*root)->kind != Kind::Menu) return std::unexpected("only a Menu can be a window menu");
    auto w = window_arg(c);
    if (!w) return std::unexpected(w.error());
    auto st = attach_menubar(c, *w, *root);
    if (!st) return std::unexpected(st.error());
    return json(nullptr);
  });
  add(app, "text", [](Call& c) -> Result {
    auto n = item_arg(c, kTextKinds, "has no text");
    if (!n) return std::unexpected(n.error());
    return json((*n)->text);
  });
  add(app, "set_text", [](Call& c) -> Result {
    auto n = item_arg(c, kTextKinds, "has no text");
    if (!n) return std::unexpected(n.error());
    auto text = arg<std::string>(c.inv, "text");
    if (!text) return std::unexpected(text.error());
    // Refused before the node is touched, so the old text stays in the model and on screen.
    if (text->size() > menu::kMaxText) return std::unexpected(menu::text_too_long());
    (*n)->text = std::move(*text);
    (*n)->changed(Change::Text);
    return json(nullptr);
  });
  add(app, "is_enabled", [](Call& c) -> Result {
    auto n = item_arg(c, kTextKinds, "cannot be enabled or disabled");
    if (!n) return std::unexpected(n.error());
    return json((*n)->enabled);
  });
  add(app, "set_enabled", [](Call& c) -> Result {
    auto n = item_arg(c, kTextKinds, "cannot be enabled or disabled");
    if (!n) return std::unexpected(n.error());
    auto on = arg<bool>(c.inv, "enabled");
    if (!on) return std::unexpected(on.error());
    (*n)->enabled = *on;
    (*n)->changed(Change::Enabled);
    return json(nullptr);
  });
  add(app, "set_accelerator", [](Call& c) -> Result {
    auto n = item_arg(c, kAccelKinds, "takes no accelerator");
    if (!n) return std::unexpected(n.error());
    auto text = opt_arg<std::string>(c.inv, "accelerator");
    if (!text) return std::unexpected(text.error());
    std::optional<menu::Accelerator> parsed;
    // Without a text `parsed` stays empty, which removes the present accelerator. A text that does
    // not parse returns here and leaves the old one in force.
    if (*text) {
      auto p = menu::parse_accelerator(**text);
      if (!p) return std::unexpected(p.error());
      parsed = *p;
    }
    (*n)->accelerator = parsed;
    (*n)->changed(Change::Accelerator);
    return json(nullptr);
  });
  for (const char* name : {"set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp"}) {
    // Built per name and captured by value, since each handler answers with its own message long
    // after the loop has ended.
    std::string text = std::string(name) + " is not supported on this platform";
    add(app, name, [text](Call&) -> Result { return std::unexpected(text); });
  }
  add(app, "is_checked", [](Call& c) -> Result {
    auto n = item_arg(c, {Kind::Check}, "has no check mark");
    if (!n) return std::unexpected(n.error());
    return json((*n)->checked);
  });
  add(app, "set_checked", [](Call& c) -> Result {
    auto n = item_arg(c, {Kind::Check}, "has no check mark");
    if (!n) return std::unexpected(n.error());
    // follow sets the widgets with g_syncing on, so a change made by the page does not come back
    // to it as a menu event.
    auto on = arg<bool>(c.inv, "checked");
    if (!on) return std::unexpected(on.error());
    (*n)->checked = *on;
    (*n)->changed(Change::Checked);
    return json(nullptr);
  });
  add(app, "set_icon", [](Call& c) -> Result {
    auto n = item_arg(c, {Kind::Icon}, "has no icon");
    if (!n) return std::unexpected(n.error());
    auto icon = opt_arg<json>(c.inv, "icon");
    if (!icon) return std::unexpected(icon.error());
    // Stays null when no icon is given, and set_icon then clears the one the entry has.
    GdkPixbuf* pb = nullptr;
    if (*icon) {
      auto got = menu::icon_from(*c.app, c.label(), **icon);
      if (!got) return std::unexpected(got.error());
      pb = *got;
    }
    (*n)->set_icon(pb);
    // The node keeps its own reference, so the one received from icon_from is released here.
    if (pb) g_object_unref(pb);
    (*n)->changed(Change::Icon);
    return json(nullptr);
  });
}

}  // namespace services
}  // namespace deskview::detail
