// Building the GTK view of the largest menu trees the model allows, in the shapes that cost the
// most: a flat menu of items, a flat menu of empty submenus (each one a popup window of its
// own), the doubling tree of shared submenus and a chain as deep as allowed. Needs a display
// (bench/menu.sh runs it in the test sandbox).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "../deskview/services/menu_view.hpp"

namespace {

using namespace deskview::detail::menu;

NodePtr node(Kind kind, std::string text = "entry") {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  n->id = next_id();
  n->text = std::move(text);
  return n;
}

void put(const NodePtr& parent, std::vector<NodePtr> items) {
  if (auto st = insert(*parent, parent->children().size(), items); !st) {
    std::fprintf(stderr, "refused: %s\n", st.error().c_str());
    std::abort();
  }
}

// A root with size - 1 children of the kind.
NodePtr flat(Kind kind) {
  auto root = node(Kind::Menu);
  std::vector<NodePtr> items;
  for (std::size_t i = 1; i < kMaxSize; ++i) items.push_back(node(kind));
  put(root, items);
  return root;
}

// Submenus that each hold the one below twice, as many levels as the size allows.
NodePtr doubling() {
  NodePtr level = node(Kind::Submenu);
  put(level, {node(Kind::MenuItem)});
  while (2 * level->size() + 1 <= kMaxSize && level->depth() + 2 <= kMaxDepth) {
    auto up = node(Kind::Submenu);
    put(up, {level, level});
    level = up;
  }
  auto root = node(Kind::Menu);
  put(root, {level});
  return root;
}

// kMaxDepth containers, each with an equal share of the entries beside the next one down.
NodePtr deep() {
  std::vector<NodePtr> chain{node(Kind::Menu)};
  for (std::size_t i = 1; i < kMaxDepth; ++i) chain.push_back(node(Kind::Submenu));
  const std::size_t per = (kMaxSize - kMaxDepth) / kMaxDepth;
  for (std::size_t i = kMaxDepth; i-- > 0;) {
    std::vector<NodePtr> items;
    if (i + 1 < kMaxDepth) items.push_back(chain[i + 1]);
    for (std::size_t k = 0; k < per; ++k) items.push_back(node(Kind::MenuItem));
    put(chain[i], items);
  }
  return chain[0];
}

void build(benchmark::State& state, NodePtr (*shape)(), bool menubar) {
  NodePtr root = shape();
  for (auto _ : state) {
    GtkWidget* view = build_view(root, menubar, ViewContext{});
    g_object_ref_sink(view);
    // What showing it first needs: the size of the top level.
    GtkRequisition size;
    gtk_widget_get_preferred_size(view, nullptr, &size);
    benchmark::DoNotOptimize(size);
    state.PauseTiming();
    gtk_widget_destroy(view);
    g_object_unref(view);
    while (gtk_events_pending()) gtk_main_iteration();
    state.ResumeTiming();
  }
  state.counters["entries"] = double(root->size());
}

NodePtr flat_items() { return flat(Kind::MenuItem); }
NodePtr flat_submenus() { return flat(Kind::Submenu); }

}  // namespace

BENCHMARK_CAPTURE(build, flat_items, flat_items, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(build, flat_submenus, flat_submenus, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(build, doubling, doubling, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(build, deep, deep, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(build, flat_submenus_bar, flat_submenus, true)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "menu_view: no display\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
