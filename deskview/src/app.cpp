/*
 * Builds the application, runs its main loop and carries events to native handlers and pages.
 * Builder::build puts everything into one shared AppCore, and App::run then drives the GTK loop,
 * whose first activation runs the setup hook. Emitted events pass through AppCore::deliver, which
 * calls native handlers on the emitting thread and posts the page scripts to the main thread.
 * Windows, listeners, resources and managed states have a mutex each in AppCore; deliver works on
 * copies, so no handler runs under the listener lock.
 */
#include <gdk/gdk.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core.hpp"
#include "message.hpp"
#include "deskview/runtime.hpp"

namespace deskview {
namespace detail {

std::string random_key() {
  unsigned char bytes[kKeyLength / 2];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, or -1 when interrupted. Only bytes really
  // written are counted, so the key is never built from a part that was not filled.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    // Two digits per byte, high half first: 0x3f becomes "3f".
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

std::string to_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

GdkPixbuf* AppCore::default_icon() const {
  const auto& icon = context.default_window_icon;
  // The first factor is widened so the product is computed as size_t. A 32 by 32 icon needs 32 *
  // 32 * 4 = 4096 bytes; with fewer the pixbuf would read past the data, so null is returned.
  const std::size_t size = std::size_t(icon.width) * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() < size) return nullptr;
  // g_bytes_new copies the pixels and the pixbuf takes its own reference, so the unref below
  // leaves the copy in the pixbuf's hands. The caller owns the returned pixbuf.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), size);
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height),
                                            int(icon.width * 4));
  g_bytes_unref(bytes);
  return pb;
}

// The shared pointer keeps the WindowCore in memory after the lock is released, but the window may
// close meanwhile, so users on the main thread still check `alive`.
std::shared_ptr<WindowCore> AppCore::find_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

void AppCore::forget_page_listeners(std::string_view webview_label) {
  {
    std::lock_guard lock(listeners_mutex);
    std::erase_if(page_listeners, [&](const PageListener& l) { return l.webview_label == webview_label; });
  }
  // The table is taken out under the lock and cleared after it, so destructors of the page's
  // objects do not run while resources_mutex is held. The table stays in the map and goes on
  // counting, so an id held by the old document does not come to name an object of the new one.
  std::shared_ptr<ResourceTable> table;
  {
    std::lock_guard lock(resources_mutex);
    auto it = resources.find(webview_label);
    if (it != resources.end()) table = it->second;
  }
  if (table) table->clear();
}

std::shared_ptr<ResourceTable> AppCore::resources_of(std::string_view webview_label) {
  std::lock_guard lock(resources_mutex);
  auto it = resources.find(webview_label);
  if (it == resources.end()) it = resources.emplace(std::string(webview_label), std::make_shared<ResourceTable>()).first;
  return it->second;
}

// With a target, only that web view's listeners hear the event; native listeners hear only events
// sent without one.
void AppCore::deliver(std::optional<std::string_view> target, std::string_view event,
                      const std::string& payload_json) {
  std::vector<PageListener> pages;
  std::vector<std::function<void(const std::string&)>> natives;
  {
    std::lock_guard lock(listeners_mutex);
    for (auto& l : page_listeners)
      if (l.event == event && (!target || l.webview_label == *target)) pages.push_back(l);
    if (!target)
      for (auto& l : native_listeners)
        if (l.event == event) natives.push_back(l.handler);
  }
  // Called from the copied list, so a handler may itself call listen or unlisten without
  // deadlocking on listeners_mutex.
  for (auto& h : natives) h(payload_json);
  if (pages.empty()) return;
  auto self = shared_from_this();
  // The posted function can run after this call has returned, when the view behind `event` may be
  // gone, so it needs a string of its own.
  std::string event_name(event);
  rt::post_to_main([self, pages = std::move(pages), event_name, payload_json] {
    for (auto& l : pages) {
      // Looked up again on the main thread, because the window may have closed since the event was
      // emitted.
      auto w = self->find_window(l.webview_label);
      if (!w || !w->alive) continue;
      // payload_json is pasted into the script as it stands, so it must already be valid JSON; the
      // event name is serialised here. Handler 7 and listener 3 give
      // runCallback(7,{"event":"saved","id":3,"payload":...}).
      std::string js = "window.__DESKVIEW_INTERNALS__&&window.__DESKVIEW_INTERNALS__.runCallback(" +
                       std::to_string(l.handler) + ",{\"event\":" + to_text(event_name) +
                       ",\"id\":" + std::to_string(l.id) + ",\"payload\":" + payload_json + "});";
      webkit_web_view_evaluate_javascript(w->view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

}  // namespace detail

Builder::Builder() = default;
Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

// Must run on the thread that will run the loop, since that thread is marked as the main one. The
// handler and the hook are moved out, so a builder serves for one build.
std::expected<App, std::string> Builder::build(Context context) {
  detail::mark_main_thread();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("failed to initialise GTK: cannot open display");
  auto core = std::make_shared<detail::AppCore>();
  core->context = std::move(context);
  core->handler = std::move(handler_);
  core->setup = std::move(setup_);
  const std::string& id = core->context.config.identifier;
  if (!id.empty()) {
    g_set_prgname(id.c_str());
    gdk_set_program_class(id.c_str());
  }
  // Non-unique: a second instance started on an address must open its own window.
  core->gtk_app = gtk_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr,
                                      G_APPLICATION_NON_UNIQUE);
  // Every document in a process of its own site: a foreign page shown in a window never shares
  // a web process with the pages whose keys and data it must not reach.
  core->web_context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "process-swap-on-cross-site-navigation-enabled", TRUE, nullptr));
  detail::register_local_scheme(core->web_context, core);
  detail::register_core_services(*core);
  detail::loop_started();
  return App(core);
}

namespace {
void on_activate(GApplication*, gpointer data) {
  auto* core = static_cast<detail::AppCore*>(data);
  // GApplication can emit "activate" more than once; the flag is set before the hook is called, so
  // the hook runs at most once.
  if (core->setup_done) return;
  core->setup_done = true;
  if (!core->setup) return;
  App app = core->handle();
  Status st;
  // An exception must not unwind through GLib's C frames, so everything thrown becomes an error
  // status here. Quitting then makes App::run return that error.
  try {
    st = core->setup(app);
  } catch (const std::exception& e) {
    st = std::unexpected(std::string(e.what()));
  } catch (...) {
    st = std::unexpected(std::string("the setup hook failed"));
  }
  if (!st) {
    core->setup_error = st.error();
    g_application_quit(G_APPLICATION(core->gtk_app));
  }
}
}  // namespace

std::expected<int, std::string> App::run() {
  auto* gapp = G_APPLICATION(core_->gtk_app);
  // The signal gets a plain pointer and holds no reference; core_ keeps the AppCore alive while
  // the loop runs.
  g_signal_connect(gapp, "activate", G_CALLBACK(on_activate), core_.get());
  int status = g_application_run(gapp, 0, nullptr);
  detail::loop_ended();
  if (core_->setup_error)
    return std::unexpected("Failed to setup app: error encountered during setup hook: " + *core_->setup_error);
  // A setup error comes before any exit code. After that a requested non-zero code wins: 3
  // requested with loop status 0 returns 3, while a requested 0 returns the loop's own status.
  int code = core_->exit_code.load();
  return code != 0 ? code : status;
}

void App::request_exit(int code) {
  auto core = core_;
  // Stored before the quit is posted, so run finds the code once the loop ends.
  core->exit_code = code;
  bool posted = rt::post_to_main([core] { g_application_quit(G_APPLICATION(core->gtk_app)); });
  // No loop took the request, so the process ends here. _exit skips exit handlers and static
  // destructors, hence the explicit flush of the stdio buffers.
  if (!posted) {
    std::fflush(nullptr);
    _exit(code);
  }
}

bool App::manage_any(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(core_->state_mutex);
  // emplace keeps the value already held for a type; a second one is dropped and false returned.
  return core_->states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> App::state_any(std::type_index type) const {
  std::lock_guard lock(core_->state_mutex);
  auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second;
}

std::optional<Window> App::window(std::string_view label) const {
  auto w = core_->find_window(label);
  if (!w) return std::nullopt;
  return Window(w);
}

std::vector<Window> App::windows() const {
  std::vector<Window> out;
  std::lock_guard lock(core_->windows_mutex);
  for (auto& [label, w] : core_->windows) out.emplace_back(w);
  return out;
}

void App::emit(std::string_view event, const json& payload) { core_->deliver(std::nullopt, event, detail::to_text(payload)); }
void App::emit_text(std::string_view event, std::string payload_json) {
  core_->deliver(std::nullopt, event, payload_json);
}
void App::emit_to(std::string_view target, std::string_view event, const json& payload) {
  core_->deliver(target, event, detail::to_text(payload));
}

std::uint64_t App::listen(std::string event, std::function<void(const std::string&)> handler) {
  std::lock_guard lock(core_->listeners_mutex);
  auto id = core_->next_listener++;
  core_->native_listeners.push_back({id, std::move(event), std::move(handler)});
  return id;
}

// The id is removed from both lists, so native and page listeners must draw their ids from the
// same counter.
void App::unlisten(std::uint64_t id) {
  std::lock_guard lock(core_->listeners_mutex);
  std::erase_if(core_->native_listeners, [&](auto& l) { return l.id == id; });
  std::erase_if(core_->page_listeners, [&](auto& l) { return l.id == id; });
}

const Context& App::context() const { return core_->context; }

std::expected<std::string, std::string> executable_path() {
  std::string buf(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return std::unexpected(std::string(g_strerror(errno)));
  // readlink cuts a long path without an error, so a full buffer is taken as too long: 4095 bytes
  // pass, 4096 do not.
  if (static_cast<std::size_t>(n) >= buf.size()) return std::unexpected("the program's path is too long");
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

}  // namespace deskview
