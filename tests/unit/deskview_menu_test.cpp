// Menu model rules that need no window: accelerator text, item kinds and stock entries, and the
// tree operations behind append/insert/remove/get.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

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
    // Combining two GDK masks with | yields an integer and not the enum, so the expected value is
    // an int and the parsed one is cast before comparing.
    int mods;
  };
  // A letter gives its lower-case key whatever its case in the text, even with Shift:
  // "CmdOrCtrl+Shift+K" expects GDK_KEY_k. Cmd alone means Super, while CmdOrCtrl means Control.
  // In "Ctrl++" the last plus is the key itself.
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
  // Two spellings of one modifier count as a repeat, as in "Ctrl+Control+A". Function keys run
  // from F1 to F24 without a leading zero, so F05 is refused. "Ctrl++A" fails although "Ctrl++"
  // parses, because there the second plus leaves an empty part before the A.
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
    // Each error has to quote the whole input as well as give its own reason, so the two parts are
    // looked for separately.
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
  // Matching is case-sensitive and does not trim: "Check " with its trailing space is no kind.
  for (const char* bad : {"menu", "Menuitem", "", "Radio", "Check "}) EXPECT_FALSE(parse_kind(bad)) << bad;
}

TEST(MenuPredefined, AcceptsNameSnakeCaseAndOneKeyObject) {
  struct Case {
    json value;
    std::optional<Predefined> want;
  };
  // The object form needs exactly one key, and that key alone picks the entry: About is found with
  // null as its value and with an object. Two keys are refused even when both are valid names.
  // Strings match exactly, so neither "COPY" nor "copy " passes.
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
    // The callback holds a plain pointer to the fixture and records only changes to a child list,
    // under the id of the node whose list changed. Other kinds of change leave notices as it was.
    n->on_change = [this](Node& node, Change c) {
      if (c == Change::Children) notices.push_back(node.id);
    };
    return n;
  }
  // Builds root [file [quit], check]. Both inserts send notices of their own, so the list is
  // cleared last and a test sees only what it caused itself.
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
    for (auto& c : n.children()) out.push_back(c->id);
    return out;
  }
  NodePtr root, file, quit, check;
  std::vector<std::string> notices;
};

// The starting list is [file, check]. Position 0 gives [a, file, check], position 3 equals the
// size by then and appends b, and position 2 puts c between file and check. One notice is expected
// for each insert.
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
  // Root has two children, so position 2 would still append and 3 is the first one refused. In the
  // fourth case the item could go in on its own but root cannot, which shows that a batch is
  // judged whole before any of it is added.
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

// The cycle here is indirect: file already holds inner, so putting file into inner would close a
// loop. Code that walks down the children, such as recount below, would then never end.
TEST_F(MenuTree, RefusesASubmenuInsideItsOwnDescendant) {
  auto inner = make(Kind::Submenu, "inner");
  ASSERT_TRUE(insert(*file, 1, {inner}));
  auto st = insert(*inner, 0, {file});
  ASSERT_FALSE(st);
  EXPECT_TRUE(inner->children().empty());
  EXPECT_TRUE(contains(*file, *inner));
  EXPECT_FALSE(contains(*inner, *file));
}

TEST_F(MenuTree, RemovesByPositionAndByItem) {
  // The valid positions are 0 and 1. One past them gives null and sends no notice.
  EXPECT_EQ(remove_at(*root, 2), nullptr);
  EXPECT_TRUE(notices.empty());
  auto gone = remove_at(*root, 1);
  ASSERT_EQ(gone, check);
  EXPECT_EQ(ids(*root), std::vector<std::string>{"file"});
  EXPECT_FALSE(remove(*root, *quit));  // a grandchild, not a child
  EXPECT_TRUE(remove(*file, *quit));
  EXPECT_TRUE(file->children().empty());
  EXPECT_FALSE(remove(*file, *quit));
  // Only the two removals that succeeded appear here. The failed ones sent nothing.
  EXPECT_EQ(notices, (std::vector<std::string>{"root", "file"}));
}

TEST_F(MenuTree, FindsDescendantsDepthFirst) {
  EXPECT_EQ(find(*root, "quit"), quit);
  EXPECT_EQ(find(*root, "check"), check);
  EXPECT_EQ(find(*root, "root"), nullptr);  // the root itself is not searched
  EXPECT_EQ(find(*root, "nothing"), nullptr);
  // The first match in depth-first order wins.
  auto twin = make(Kind::MenuItem, "quit");
  // The twin has the same id but comes after file in root, so the search reaches the quit inside
  // file first.
  ASSERT_TRUE(insert(*root, 2, {twin}));
  EXPECT_EQ(find(*root, "quit"), quit);
}

// ---- bounds on depth and expanded size, and the bookkeeping behind them ----

NodePtr bare(Kind kind, std::string id = "") {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  n->id = id.empty() ? next_id() : std::move(id);
  return n;
}

// The figures the model keeps, counted the slow way on the expanded tree.
std::pair<std::size_t, std::size_t> recount(const Node& n) {
  std::size_t below = 0, size = 1;
  for (const auto& c : n.children()) {
    auto [d, s] = recount(*c);
    below = std::max(below, d);
    size += s;
  }
  return {n.is_container() ? 1 + below : 0, size};
}

// The figures stored on the node, in the same order as recount returns them, so that the two pairs
// compare directly.
std::pair<std::size_t, std::size_t> kept(const Node& n) { return {n.depth(), n.size()}; }

// containers nested submenus, the lowest empty: {top, bottom}.
std::pair<NodePtr, NodePtr> chain(std::size_t containers) {
  NodePtr top = bare(Kind::Submenu), bottom = top;
  for (std::size_t i = 1; i < containers; ++i) {
    auto n = bare(Kind::Submenu);
    EXPECT_TRUE(insert(*bottom, 0, {n}));
    bottom = n;
  }
  return {top, bottom};
}

std::vector<NodePtr> items(std::size_t count) {
  std::vector<NodePtr> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(bare(Kind::MenuItem));
  return out;
}

// The wording tells where the bound breaks. These texts are for the node that takes the items; the
// "holds this one" texts are for the case where that node would still fit but a menu above it
// would not.
const std::string kTooDeep = "the menu would nest deeper than " + std::to_string(kMaxDepth) + " levels";
const std::string kAboveTooDeep =
    "a menu that holds this one would nest deeper than " + std::to_string(kMaxDepth) + " levels";
const std::string kTooBig = "the menu would show more than " + std::to_string(kMaxSize) +
                            " entries (a shared submenu counts every time it appears)";
const std::string kAboveTooBig = "a menu that holds this one would show more than " + std::to_string(kMaxSize) +
                                 " entries (a shared submenu counts every time it appears)";

TEST(MenuBounds, ChainsGrowToTheDepthBoundFromEitherEnd) {
  struct Case {
    const char* name;
    bool from_below;  // each new submenu goes into the lowest one; else it takes the top one in
    // A reference to one of the file-level texts above, which outlive the cases.
    const std::string& why;
  };
  const Case cases[] = {{"from below", true, kAboveTooDeep}, {"from above", false, kTooDeep}};
  for (const auto& c : cases) {
    NodePtr top = bare(Kind::Submenu), bottom = top;
    std::size_t levels = 1;
    for (;;) {
      auto n = bare(Kind::Submenu);
      // From below, the node that takes the new submenu stays shallow and the top of the chain
      // goes over, hence the text about a menu above. From above, the new node takes the whole
      // chain and goes over itself.
      auto st = c.from_below ? insert(*bottom, 0, {n}) : insert(*n, 0, {top});
      if (!st) {
        EXPECT_EQ(st.error(), c.why) << c.name;
        // A refused insert must leave no link in either direction: no child in the parent and no
        // parent noted on the child.
        EXPECT_TRUE(n->children().empty() && n->parents().empty()) << c.name;
        break;
      }
      (c.from_below ? bottom : top) = n;
      // Also ends the loop should the bound fail to hold, since nothing else would stop it
      // growing.
      ASSERT_LE(++levels, kMaxDepth) << c.name;
    }
    EXPECT_EQ(levels, kMaxDepth) << c.name;
    EXPECT_EQ(kept(*top), recount(*top)) << c.name;
    EXPECT_EQ(top->depth(), kMaxDepth) << c.name;
    EXPECT_TRUE(bottom->children().empty()) << c.name;
  }
}

TEST(MenuBounds, JoiningTwoChainsIsBoundedByTheirSum) {
  struct Case {
    std::size_t outer, inner;
    std::optional<std::string> why;  // none: admitted
  };
  // Depths add up when the bottom of one chain takes the top of another. An outer chain of 1 is
  // itself the parent that goes over. With kMaxDepth outer and 1 inner, the parent reaches only
  // depth 2 and it is the top that goes over. The last case passes the bound by one.
  const Case cases[] = {
      {1, kMaxDepth - 1, std::nullopt},
      {kMaxDepth - 1, 1, std::nullopt},
      {kMaxDepth / 2, kMaxDepth / 2, std::nullopt},
      {1, kMaxDepth, kTooDeep},
      {kMaxDepth, 1, kAboveTooDeep},
      {kMaxDepth / 2 + 1, kMaxDepth / 2, kAboveTooDeep},
  };
  for (const auto& c : cases) {
    auto [outer, low] = chain(c.outer);
    auto [inner, inner_low] = chain(c.inner);
    auto st = insert(*low, 0, {inner});
    if (!c.why) {
      ASSERT_TRUE(st) << c.outer << "+" << c.inner << ": " << st.error();
      EXPECT_EQ(outer->depth(), c.outer + c.inner);
      EXPECT_EQ(kept(*outer), recount(*outer));
      continue;
    }
    ASSERT_FALSE(st) << c.outer << "+" << c.inner;
    EXPECT_EQ(st.error(), *c.why);
    EXPECT_TRUE(low->children().empty());
    EXPECT_TRUE(inner->parents().empty());
    EXPECT_EQ(outer->depth(), c.outer);
    // The chain has no leaves, so its size still equals its number of containers if the refusal
    // changed nothing.
    EXPECT_EQ(outer->size(), c.outer);
  }
}

TEST(MenuBounds, SizeCountsSharedNodesEveryTimeTheyAppear) {
  // root holds s twice; s starts with `start` items; then `more` items go into s at once.
  struct Case {
    const char* name;
    std::size_t start, more;
    std::optional<std::string> why;
  };
  // With n items in s, root shows 1 + 2 * (1 + n) entries. Were the bound 11, half would be 10 / 2
  // - 1 = 4 and root would show exactly 11; a fifth item would make it 13.
  const std::size_t half = (kMaxSize - 1) / 2 - 1;  // s's largest size in root: 1 + 2 * (1 + half) <= max
  // One item too many still fits in s and breaks the bound only in root, where it counts twice.
  // Adding kMaxSize items breaks it in s already, since s counts itself too, so the error names
  // the parent.
  const Case cases[] = {
      {"the most that fits", 10, half - 10, std::nullopt},
      {"one past it, in the menu above", 10, half - 9, kAboveTooBig},
      {"past it in the parent itself", 0, kMaxSize, kTooBig},
  };
  for (const auto& c : cases) {
    auto root = bare(Kind::Menu), s = bare(Kind::Submenu);
    ASSERT_TRUE(insert(*s, 0, items(c.start)));
    // The same node twice in one insert is allowed and makes two entries.
    ASSERT_TRUE(insert(*root, 0, {s, s}));
    const auto before = kept(*root);
    auto st = insert(*s, c.start, items(c.more));
    if (!c.why) {
      ASSERT_TRUE(st) << c.name << ": " << st.error();
      EXPECT_EQ(kept(*root), recount(*root)) << c.name;
      EXPECT_EQ(root->size(), 1 + 2 * (1 + c.start + c.more)) << c.name;
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error(), *c.why) << c.name;
    EXPECT_EQ(s->children().size(), c.start) << c.name;
    // The figures of root must stay as they were too, although the refused insert was aimed at s.
    EXPECT_EQ(kept(*root), before) << c.name;
  }
  // A flat menu fills to the bound exactly.
  auto flat = bare(Kind::Menu);
  // The menu counts as one entry, so kMaxSize - 1 items fill it.
  ASSERT_TRUE(insert(*flat, 0, items(kMaxSize - 1)));
  auto st = insert(*flat, 0, items(1));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), kTooBig);
  EXPECT_EQ(flat->size(), kMaxSize);
}

TEST(MenuBounds, TheDoublingTreeIsRefusedAtTheSizeBound) {
  // Each level holds the one below twice: the expanded size doubles per level.
  NodePtr level = bare(Kind::Submenu);
  ASSERT_TRUE(insert(*level, 0, {bare(Kind::MenuItem)}));
  // The lowest level is a submenu with one item, so its size is 2. Each further level counts
  // itself and two copies of the one below: 5, 11, 23 and so on.
  std::size_t levels = 1, want = 2;
  for (;;) {
    auto up = bare(Kind::Submenu);
    auto st = insert(*up, 0, {level, level});
    if (!st) {
      // The new top is the parent of this insert and has nothing above it, so the error is the one
      // for the parent itself.
      EXPECT_EQ(st.error(), kTooBig);
      EXPECT_TRUE(up->children().empty());
      EXPECT_TRUE(level->parents().empty());
      break;
    }
    level = up;
    want = 2 * want + 1;
    ++levels;
    EXPECT_EQ(kept(*level), recount(*level));
  }
  EXPECT_EQ(level->size(), want);
  EXPECT_LE(want, kMaxSize);
  // One more level would have gone over, so the refusal came no earlier than it had to.
  EXPECT_GT(2 * want + 1, kMaxSize);
  EXPECT_EQ(level->depth(), levels);
  // Searching it visits each shared node once, and still finds the first match depth first.
  EXPECT_EQ(find(*level, "nobody"), nullptr);
  EXPECT_TRUE(contains(*level, *level->children()[0]->children()[0]));
}

TEST(MenuBounds, EveryMenuThatHoldsTheParentCountsUntilItDies) {
  // s sits low in one menu and high in another: the low one bounds what s may take.
  auto [deep_top, s] = chain(kMaxDepth - 4);
  auto shallow = bare(Kind::Menu);
  ASSERT_TRUE(insert(*shallow, 0, {s}));
  EXPECT_EQ(s->parents().size(), 2u);
  auto [four, four_low] = chain(4);
  auto [five, five_low] = chain(5);
  auto st = insert(*s, 0, {five});
  ASSERT_FALSE(st);
  // In the shallow menu alone five would fit. The deep one decides, since s may take only what
  // each of its holders can bear.
  EXPECT_EQ(st.error(), kAboveTooDeep);
  ASSERT_TRUE(insert(*s, 0, {four}));
  // Taking the four out again has to lower the kept figures in both menus, not just in s.
  ASSERT_TRUE(remove(*s, *four));
  EXPECT_EQ(kept(*deep_top), recount(*deep_top));
  EXPECT_EQ(kept(*shallow), recount(*shallow));
  // Once the deep menu is gone, only the shallow one holds s.
  deep_top.reset();
  ASSERT_EQ(s->parents().size(), 1u);
  EXPECT_EQ(s->parents().begin()->first, shallow.get());
  ASSERT_TRUE(insert(*s, 0, {five}));
  // The shallow menu and s give 2 levels, the chain below them 5.
  EXPECT_EQ(shallow->depth(), 2 + 5);
  EXPECT_EQ(kept(*shallow), recount(*shallow));
}

TEST(MenuBounds, CyclesThroughAnyPathAreRefused) {
  // a and b both hold s; s holds c.
  auto a = bare(Kind::Submenu), b = bare(Kind::Submenu), s = bare(Kind::Submenu), c = bare(Kind::Submenu);
  ASSERT_TRUE(insert(*s, 0, {c}));
  ASSERT_TRUE(insert(*a, 0, {s}));
  ASSERT_TRUE(insert(*b, 0, {s}));
  // The four attempts cover both upper ends, the direct parent and the node itself. Putting a into
  // c, for example, would close a, s, c, a.
  for (Node* holder : {a.get(), b.get(), s.get(), c.get()}) {
    // insert takes owning pointers, so one is obtained from the raw pointer of a node that is
    // already shared.
    auto st = insert(*c, 0, {holder->shared_from_this()});
    ASSERT_FALSE(st) << holder->id;
    EXPECT_EQ(st.error(), "a submenu cannot be put inside itself");
    EXPECT_TRUE(c->children().empty());
  }
  EXPECT_TRUE(contains(*b, *c));
  EXPECT_FALSE(contains(*c, *b));
}

TEST(MenuBounds, FindSearchesASharedNodeOnceAndKeepsDepthFirstOrder) {
  // root: [s, t]; s: [a]; t: [s, x]. s is met twice; the match lies after its second place.
  auto root = bare(Kind::Menu), s = bare(Kind::Submenu), t = bare(Kind::Submenu);
  auto a = bare(Kind::MenuItem, "a"), x = bare(Kind::MenuItem, "x"), x2 = bare(Kind::MenuItem, "x");
  ASSERT_TRUE(insert(*s, 0, {a}));
  ASSERT_TRUE(insert(*t, 0, {s, x}));
  ASSERT_TRUE(insert(*root, 0, {s, t, x2}));
  // The walk goes through s and finds only a, enters t, skips s as already seen and then meets x.
  // Skipping s must not drop the siblings behind it, or the later x2 would be returned. Both have
  // the same id, so only the pointers tell them apart.
  EXPECT_EQ(find(*root, "x"), x);
  EXPECT_EQ(find(*root, "a"), a);
  // What one search has seen must not carry over to the next: s was visited in the calls above and
  // has to be entered again here.
  EXPECT_EQ(find(*t, "a"), a);
}

// Random inserts, removals and deaths over a small pool of nodes that share each other: after
// every step each live node's depth, size and parent links match a count done from scratch,
// and a refused insert changed nothing.
TEST(MenuBounds, BookkeepingStaysExactThroughEdits) {
  // The fixed seed repeats the same edits with the same standard library, so the step number in a
  // failure can be reached again.
  std::mt19937 rng(12345);
  // Gives an index from 0 to n - 1. n must be at least 1, because n - 1 would wrap around for 0;
  // the callers check for empty lists or add one.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  // Submenus are listed three times so that nesting and sharing happen often. A Menu cannot go in
  // as an item, and items and checks hold nothing, so these also lead to refusals.
  const Kind kinds[] = {Kind::Menu, Kind::Submenu, Kind::Submenu, Kind::Submenu, Kind::MenuItem, Kind::Check};
  std::vector<NodePtr> pool;
  for (int i = 0; i < 12; ++i) pool.push_back(bare(kinds[i % std::size(kinds)]));
  // Starts from the pool and follows the children, so it also finds nodes that have lost their
  // pool slot but are still held by a menu. The seen set lists a shared node once.
  auto live = [&] {
    std::vector<const Node*> out;
    std::set<const Node*> seen;
    std::vector<const Node*> todo;
    for (auto& n : pool) todo.push_back(n.get());
    while (!todo.empty()) {
      const Node* n = todo.back();
      todo.pop_back();
      if (!seen.insert(n).second) continue;
      out.push_back(n);
      for (auto& c : n->children()) todo.push_back(c.get());
    }
    return out;
  };
  // Maps each node that has children to those children in order, so equal maps mean that no list
  // anywhere has changed, not just that of the target.
  auto shape = [&] {
    std::map<const Node*, std::vector<const Node*>> out;
    for (const Node* n : live())
      for (auto& c : n->children()) out[n].push_back(c.get());
    return out;
  };
  std::size_t admitted = 0, refused = 0;
  for (int step = 0; step < 3000; ++step) {
    // The reference is good only up to the end of the switch: case 4 may replace this very slot
    // and let the node die.
    Node& target = *pool[pick(pool.size())];
    // Two of the five values insert, so that trees grow faster than the other cases shrink them.
    switch (pick(5)) {
      case 0:
      case 1: {  // insert one to three pool nodes (repeats allowed)
        std::vector<NodePtr> add;
        for (std::size_t k = 0, n = 1 + pick(3); k < n; ++k) add.push_back(pool[pick(pool.size())]);
        auto before = shape();
        // The position runs from 0 up to and including the number of children and is therefore
        // valid. A refusal here comes from the kinds, a cycle or one of the bounds.
        if (insert(target, pick(target.children().size() + 1), add)) {
          ++admitted;
        } else {
          ++refused;
          ASSERT_EQ(shape(), before) << "step " << step;
        }
        break;
      }
      case 2:
        if (!target.children().empty()) remove_at(target, pick(target.children().size()));
        break;
      case 3:
        if (!target.children().empty()) remove(target, *target.children()[pick(target.children().size())]);
        break;
      case 4:  // the page lets go of a node: it dies unless a menu still holds it
        pool[pick(pool.size())] = bare(kinds[pick(std::size(kinds))]);
        break;
    }
    // Counts how often each holder lists a child: a submenu placed twice in one menu gets an entry
    // of 2 for that menu. The const_cast only matches the key type of the kept links.
    std::map<const Node*, std::map<Node*, std::size_t>> parents;
    for (const Node* n : live())
      for (auto& c : n->children()) ++parents[c.get()][const_cast<Node*>(n)];
    for (const Node* n : live()) {
      ASSERT_EQ(kept(*n), recount(*n)) << "step " << step;
      ASSERT_LE(n->depth(), kMaxDepth);
      ASSERT_LE(n->size(), kMaxSize);
      // Indexing gives an empty map for a node that nobody holds, so this also proves that no link
      // to a removed or dead holder remains.
      ASSERT_EQ(n->parents(), parents[n]) << "step " << step;
    }
  }
  // Both paths were taken often enough to mean something.
  EXPECT_GT(admitted, 300u);
  EXPECT_GT(refused, 300u);
}

TEST(MenuErrorText, PageValuesAreCut) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string long_text(100000, 'a');
  struct Case {
    json value;
    std::string want;  // the whole text, or its start when it ends in "…"
  };
  // Cut values keep 64 bytes of JSON text before the ellipsis, with the punctuation included: a
  // quote and 63 letters, or a brace, a quote and 62 letters.
  const Case cases[] = {
      {42, "42"},
      {"Copy", "\"Copy\""},
      {json{{"kind", "X"}}, "{\"kind\":\"X\"}"},
      {json::array({1, "b", nullptr}), "[1,\"b\",null]"},
      {json::parse(deep), "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[…"},
      {long_text, "\"" + long_text.substr(0, 63) + "…"},
      {json{{long_text, 1}}, "{\"" + long_text.substr(0, 62) + "…"},
  };
  for (const auto& c : cases) {
    auto got = brief_value(c.value);
    EXPECT_EQ(got, c.want);
    // The ellipsis comes on top of the 64 bytes. It takes three in UTF-8, so a cut text has at
    // most 67.
    EXPECT_LE(got.size(), 64u + std::string("…").size());
  }
  // A cut never splits a character.
  std::string wide;
  // Each é takes two bytes in UTF-8. The odd limits fall inside one: 63 lies in the middle of the
  // 32nd, so only 31 whole ones, 62 bytes, can stay.
  for (int i = 0; i < 100; ++i) wide += "é";
  for (std::size_t limit : {1u, 2u, 3u, 63u, 64u}) {
    auto got = cut_text(wide, limit);
    EXPECT_TRUE(g_utf8_validate(got.c_str(), -1, nullptr)) << limit;
    EXPECT_LE(got.size(), limit + std::string("…").size());
  }
  EXPECT_EQ(cut_text("short"), "short");
}

TEST(MenuIds, AreUniqueInTheProcess) {
  auto a = next_id(), b = next_id();
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.empty());
}

}  // namespace
