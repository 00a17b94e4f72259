// Menu model rules that need no window: accelerator text, item kinds and stock entries, and the
// tree operations behind append/insert/remove/get.
#include <gtest/gtest.h>

#include "../../deskview/services/menu_model.hpp"

namespace {

using namespace deskview::detail::menu;
using deskview::json;

constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kShift = GDK_SHIFT_MASK;
constexpr auto kAlt = GDK_MOD1_MASK;
constexpr auto kSuper = GDK_SUPER_MASK;

TEST(MenuAccelerator, ParsesModifiersAndKeys) {
  struct Case {
    const char* text;
    guint key;
    int mods;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Shift+K", GDK_KEY_k, kCtrl | kShift},
      {"CommandOrControl+Q", GDK_KEY_q, kCtrl},
      {"ctrl+alt+delete", GDK_KEY_Delete, kCtrl | kAlt},
      {"Alt+F4", GDK_KEY_F4, kAlt},
      {"F5", GDK_KEY_F5, 0},
      {"F24", GDK_KEY_F24, 0},
      {"Super+N", GDK_KEY_n, kSuper},
      {"Cmd+N", GDK_KEY_n, kSuper},
      {"Shift+Enter", GDK_KEY_Return, kShift},
      {"Ctrl+1", GDK_KEY_1, kCtrl},
      {"Ctrl+,", GDK_KEY_comma, kCtrl},
      {"Ctrl++", GDK_KEY_plus, kCtrl},
      {"Ctrl+Plus", GDK_KEY_plus, kCtrl},
      {"Ctrl+PageDown", GDK_KEY_Page_Down, kCtrl},
      {"Ctrl+ArrowUp", GDK_KEY_Up, kCtrl},
      {"Esc", GDK_KEY_Escape, 0},
      {" Ctrl + Q ", GDK_KEY_q, kCtrl},
      {"a", GDK_KEY_a, 0},
  };
  for (const auto& c : cases) {
    auto got = parse_accelerator(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(got->key, c.key) << c.text;
    EXPECT_EQ(int(got->mods), c.mods) << c.text;
  }
}

TEST(MenuAccelerator, RefusesMalformedText) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {"", "no key"},
      {"Ctrl+", "no key"},
      {"Ctrl+Shift", "no key after the modifiers"},
      {"Hyper+A", "unknown modifier `Hyper`"},
      {"Ctrl+Control+A", "given twice"},
      {"Ctrl+NoSuchKey", "unknown key `NoSuchKey`"},
      {"F0", "unknown key"},
      {"F25", "unknown key"},
      {"F05", "unknown key"},
      {"+A", "empty part"},
      {"Ctrl++A", "empty part"},
  };
  for (const auto& c : cases) {
    auto got = parse_accelerator(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_NE(got.error().find("invalid accelerator `" + std::string(c.text) + "`"), std::string::npos) << got.error();
    EXPECT_NE(got.error().find(c.why), std::string::npos) << c.text << " -> " << got.error();
  }
}

TEST(MenuKinds, NamesRoundTripAndAreExact) {
  for (auto k : {Kind::Menu, Kind::MenuItem, Kind::Submenu, Kind::Predefined, Kind::Check, Kind::Icon}) {
    auto back = parse_kind(kind_name(k));
    ASSERT_TRUE(back) << kind_name(k);
    EXPECT_EQ(*back, k);
  }
  for (const char* bad : {"menu", "Menuitem", "", "Radio", "Check "}) EXPECT_FALSE(parse_kind(bad)) << bad;
}

TEST(MenuPredefined, AcceptsNameSnakeCaseAndOneKeyObject) {
  struct Case {
    json value;
    std::optional<Predefined> want;
  };
  const Case cases[] = {
      {"Copy", Predefined::Copy},
      {"select_all", Predefined::SelectAll},
      {"SelectAll", Predefined::SelectAll},
      {"Separator", Predefined::Separator},
      {json{{"About", nullptr}}, Predefined::About},
      {json{{"About", {{"name", "x"}}}}, Predefined::About},
      {"copy ", std::nullopt},
      {"COPY", std::nullopt},
      {"Frobnicate", std::nullopt},
      {json::object(), std::nullopt},
      {json{{"Copy", 1}, {"Cut", 2}}, std::nullopt},
      {42, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_predefined(c.value), c.want) << c.value.dump();
  EXPECT_EQ(predefined_text(Predefined::SelectAll), "Select All");
  EXPECT_EQ(predefined_name(Predefined::CloseWindow), "CloseWindow");
}

// A small tree that counts the change notices it sends.
class MenuTree : public ::testing::Test {
 protected:
  NodePtr make(Kind kind, std::string id) {
    auto n = std::make_shared<Node>();
    n->kind = kind;
    n->id = std::move(id);
    n->on_change = [this](Node& node, Change c) {
      if (c == Change::Children) notices.push_back(node.id);
    };
    return n;
  }
  void SetUp() override {
    root = make(Kind::Menu, "root");
    file = make(Kind::Submenu, "file");
    quit = make(Kind::MenuItem, "quit");
    check = make(Kind::Check, "check");
    ASSERT_TRUE(insert(*file, 0, {quit}));
    ASSERT_TRUE(insert(*root, 0, {file, check}));
    notices.clear();
  }
  std::vector<std::string> ids(const Node& n) {
    std::vector<std::string> out;
    for (auto& c : n.children) out.push_back(c->id);
    return out;
  }
  NodePtr root, file, quit, check;
  std::vector<std::string> notices;
};

TEST_F(MenuTree, InsertsAtEveryValidPosition) {
  auto a = make(Kind::MenuItem, "a"), b = make(Kind::MenuItem, "b"), c = make(Kind::MenuItem, "c");
  ASSERT_TRUE(insert(*root, 0, {a}));
  ASSERT_TRUE(insert(*root, 3, {b}));  // the end
  ASSERT_TRUE(insert(*root, 2, {c}));
  EXPECT_EQ(ids(*root), (std::vector<std::string>{"a", "file", "c", "check", "b"}));
  EXPECT_EQ(notices, (std::vector<std::string>{"root", "root", "root"}));
}

TEST_F(MenuTree, RefusalsChangeNothing) {
  auto other = make(Kind::Menu, "other");
  auto item = make(Kind::MenuItem, "item");
  struct Case {
    Node* parent;
    std::size_t pos;
    std::vector<NodePtr> items;
    const char* why;
  };
  const Case cases[] = {
      {root.get(), 3, {item}, "past the end"},
      {root.get(), 0, {other}, "a Menu cannot be an item"},
      {file.get(), 0, {file}, "inside itself"},
      {file.get(), 0, {item, root}, "a Menu cannot be an item"},
      {quit.get(), 0, {item}, "holds no items"},
      {check.get(), 0, {item}, "holds no items"},
  };
  for (const auto& c : cases) {
    auto before = ids(*c.parent);
    auto st = insert(*c.parent, c.pos, c.items);
    ASSERT_FALSE(st) << c.why;
    EXPECT_NE(st.error().find(c.why), std::string::npos) << st.error();
    EXPECT_EQ(ids(*c.parent), before) << c.why;
  }
  EXPECT_TRUE(notices.empty());
}

TEST_F(MenuTree, RefusesASubmenuInsideItsOwnDescendant) {
  auto inner = make(Kind::Submenu, "inner");
  ASSERT_TRUE(insert(*file, 1, {inner}));
  auto st = insert(*inner, 0, {file});
  ASSERT_FALSE(st);
  EXPECT_TRUE(inner->children.empty());
  EXPECT_TRUE(contains(*file, *inner));
  EXPECT_FALSE(contains(*inner, *file));
}

TEST_F(MenuTree, RemovesByPositionAndByItem) {
  EXPECT_EQ(remove_at(*root, 2), nullptr);
  EXPECT_TRUE(notices.empty());
  auto gone = remove_at(*root, 1);
  ASSERT_EQ(gone, check);
  EXPECT_EQ(ids(*root), std::vector<std::string>{"file"});
  EXPECT_FALSE(remove(*root, *quit));  // a grandchild, not a child
  EXPECT_TRUE(remove(*file, *quit));
  EXPECT_TRUE(file->children.empty());
  EXPECT_FALSE(remove(*file, *quit));
  EXPECT_EQ(notices, (std::vector<std::string>{"root", "file"}));
}

TEST_F(MenuTree, FindsDescendantsDepthFirst) {
  EXPECT_EQ(find(*root, "quit"), quit);
  EXPECT_EQ(find(*root, "check"), check);
  EXPECT_EQ(find(*root, "root"), nullptr);  // the root itself is not searched
  EXPECT_EQ(find(*root, "nothing"), nullptr);
  // The first match in depth-first order wins.
  auto twin = make(Kind::MenuItem, "quit");
  ASSERT_TRUE(insert(*root, 2, {twin}));
  EXPECT_EQ(find(*root, "quit"), quit);
}

TEST(MenuIds, AreUniqueInTheProcess) {
  auto a = next_id(), b = next_id();
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.empty());
}

}  // namespace
