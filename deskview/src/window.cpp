/*
 * Creates the app's windows, each a GTK window around one web view, and carries out the calls made
 * on them. create_window wires the GTK signals to a shared WindowCore, and the Window methods that
 * act on it go through on_window, which runs their work on the main thread and waits for the
 * result. A committed load records the document's address and gives the window a new document key.
 * Destruction marks the core dead first, so a Window handle kept longer gets an error instead of
 * reaching destroyed widgets.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

#include "core.hpp"
#include "deskview/runtime.hpp"
#include "deskview/url.hpp"

namespace deskview {
namespace detail {

// alive is tested twice: here to fail early, and again on the main thread because the window may
// be destroyed while the work is queued. get() throws when the loop ends with the work still
// queued, and that too is reported as a gone window.
Status on_window(const std::shared_ptr<WindowCore>& w, std::function<Status(WindowCore&)> f) {
  if (!w || !w->alive) return std::unexpected("window is gone");
  try {
    return rt::run_on_main([w, f = std::move(f)]() -> Status {
             if (!w->alive) return std::unexpected("window is gone");
             return f(*w);
           })
        .get();
  } catch (const std::exception&) {
    return std::unexpected("window is gone");
  }
}

namespace {

void fire(WindowCore& w, WindowEventKind kind) {
  auto handlers = w.handlers;  // a handler may register another
  for (auto& h : handlers) {
    try {
      h(WindowEvent{kind});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "deskview: window event handler failed: %s\n", e.what());
    }
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer data) try {
  auto* w = static_cast<WindowCore*>(data);
  if (ev != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  w->committed_url = uri ? uri : "";
  auto url = Url::parse(w->committed_url);
  // A page of the local scheme leaves url empty and parsed null, while an https page sets both. An
  // address that does not parse counts as not local: its text stays in url and parsed is null.
  w->origin.local = url && url->scheme() == kLocalScheme;
  w->origin.url = w->origin.local ? std::string() : w->committed_url;
  w->origin.parsed = url && !w->origin.local ? std::make_shared<const Url>(*url) : nullptr;
  // A new document: the key of the one before is void, and this one may ask for its own.
  w->doc_key = random_key();
  w->key_given = false;
  if (auto app = w->app.lock()) app->forget_page_listeners(w->label);
} catch (...) {
  std::fprintf(stderr, "deskview: could not record a committed address\n");
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  fire(*static_cast<WindowCore*>(data), WindowEventKind::focused);
  return FALSE;
}
gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  fire(*static_cast<WindowCore*>(data), WindowEventKind::unfocused);
  return FALSE;
}
// FALSE lets GTK go on to destroy the window, so close_requested is a notice that handlers cannot
// turn down.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  fire(*static_cast<WindowCore*>(data), WindowEventKind::close_requested);
  return FALSE;
}
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  fire(*static_cast<WindowCore*>(data), WindowEventKind::resized);
  return FALSE;
}

// Holds the window's core for as long as the GTK window lives.
struct Holder {
  std::shared_ptr<WindowCore> core;
};

void on_destroy(GtkWidget*, gpointer data) {
  auto core = static_cast<Holder*>(data)->core;
  // GTK may emit destroy more than once; the exchange lets the rest run one time.
  if (!core->alive.exchange(false)) return;
  // Handlers hear of the end before they are cleared, but on_window already refuses calls by then.
  // Clearing them also breaks the cycle made by a handler that holds its own Window.
  fire(*core, WindowEventKind::destroyed);
  core->handlers.clear();
  if (auto app = core->app.lock()) {
    app->forget_page_listeners(core->label);
    std::lock_guard lock(app->windows_mutex);
    auto it = app->windows.find(core->label);
    if (it != app->windows.end() && it->second == core) app->windows.erase(it);
  }
  core->view = nullptr;
  core->window = nullptr;
}

void free_holder(gpointer data, GClosure*) { delete static_cast<Holder*>(data); }

void add_script(WebKitUserContentManager* ucm, const std::string& source) {
  // Runs in the top frame alone, before the document's own scripts; the two null lists put no
  // limit on addresses, so remote pages get the script as well.
  WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, s);
  webkit_user_script_unref(s);
}

std::string with_secret(std::string_view script, const std::string& key) {
  std::string out(script);
  const std::string placeholder = kSecretPlaceholder;
  // The search resumes behind the inserted key, so the key itself is not scanned: with a
  // placeholder at 10 and a key of 48 characters it goes on at 58.
  for (std::size_t at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + key.size()))
    out.replace(at, placeholder.size(), key);
  return out;
}

}  // namespace
}  // namespace detail

std::expected<Window, std::string> App::create_window(const WindowConfig& config) {
  using namespace detail;
  if (!rt::on_main_thread()) return std::unexpected("windows are created on the main thread");
  if (config.label.empty()) return std::unexpected("a window needs a label");
  if (core_->find_window(config.label))
    return std::unexpected("a window with the label `" + config.label + "` already exists");

  auto w = std::make_shared<WindowCore>();
  w->label = config.label;
  w->app = core_;
  w->hello_secret = random_key();

  // One content manager per web view, so a bridge message always knows its view.
  w->ucm = webkit_user_content_manager_new();
  for (auto script : core_->context.invoke_scripts) add_script(w->ucm, with_secret(script, w->hello_secret));
  for (auto& script : config.init_scripts) add_script(w->ucm, script);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core_->web_context,
                                         "user-content-manager", w->ucm, nullptr));
  g_object_unref(w->ucm);  // the view keeps it
  // A document restored from the back/forward cache would come back without running the bridge
  // script again, so it could never ask for the key of its new commit.
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(w->view), FALSE);
  connect_bridge(w);

  GtkWidget* win = gtk_application_window_new(core_->gtk_app);
  w->window = GTK_WINDOW(win);
  gtk_window_set_title(w->window, config.title.c_str());
  gtk_window_set_default_size(w->window, static_cast<int>(config.inner_size.width),
                              static_cast<int>(config.inner_size.height));
  if (config.min_inner_size) {
    GdkGeometry geo{};
    geo.min_width = static_cast<int>(config.min_inner_size->width);
    geo.min_height = static_cast<int>(config.min_inner_size->height);
    gtk_window_set_geometry_hints(w->window, nullptr, &geo, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(w->window, config.resizable);
  gtk_window_set_decorated(w->window, config.decorations);
  if (GdkPixbuf* icon = core_->default_icon()) {
    gtk_window_set_icon(w->window, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));

  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), w.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), w.get());
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), w.get());
  // The handlers above get a bare pointer to the core; the shared pointer in this Holder keeps it
  // valid until GTK frees the closure through free_holder.
  g_signal_connect_data(win, "destroy", G_CALLBACK(on_destroy), new Holder{w}, free_holder, GConnectFlags(0));

  {
    std::lock_guard lock(core_->windows_mutex);
    core_->windows.emplace(w->label, w);
  }
  if (config.maximized) gtk_window_maximize(w->window);
  // Showing a GTK window does not show its children, so the view is shown here even when the
  // window stays hidden; Window::show later needs to show just the outer widget.
  gtk_widget_show(GTK_WIDGET(w->view));
  if (config.visible) gtk_widget_show(win);
  // Loading comes last, so that the first commit finds its signal handler connected and the window
  // listed under its label.
  if (!config.url.empty()) webkit_web_view_load_uri(w->view, config.url.c_str());
  return Window(w);
}

const std::string& Window::label() const { return core_->label; }
bool Window::alive() const { return core_->alive.load(); }

namespace {
using detail::on_window;
using detail::WindowCore;
Status ok() { return {}; }
}  // namespace

Status Window::show() {
  return on_window(core_, [](WindowCore& w) {
    gtk_widget_show(GTK_WIDGET(w.window));
    return ok();
  });
}
Status Window::hide() {
  return on_window(core_, [](WindowCore& w) {
    gtk_widget_hide(GTK_WIDGET(w.window));
    return ok();
  });
}
Status Window::focus() {
  return on_window(core_, [](WindowCore& w) {
    gtk_window_present(w.window);
    return ok();
  });
}
// Acts like the user's close button: on_delete fires close_requested and then GTK destroys the
// window. GTK does this in a later turn of the loop, so an ok result means asked for, not yet
// closed.
Status Window::close() {
  return on_window(core_, [](WindowCore& w) {
    gtk_window_close(w.window);
    return ok();
  });
}
Status Window::set_inner_size(Size size) {
  return on_window(core_, [size](WindowCore& w) -> Status {
    if (!(size.width >= 1 && size.height >= 1)) return std::unexpected("invalid window size");
    gtk_window_resize(w.window, static_cast<int>(size.width), static_cast<int>(size.height));
    return ok();
  });
}
Status Window::set_min_inner_size(std::optional<Size> size) {
  return on_window(core_, [size](WindowCore& w) {
    GdkGeometry geo{};
    if (size) {
      geo.min_width = static_cast<int>(size->width);
      geo.min_height = static_cast<int>(size->height);
    }
    // Without a size no hint flag is set, which lifts an earlier minimum.
    gtk_window_set_geometry_hints(w.window, nullptr, &geo, size ? GDK_HINT_MIN_SIZE : GdkWindowHints(0));
    return ok();
  });
}
Status Window::center() {
  return on_window(core_, [](WindowCore& w) -> Status {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkWindow* gdkwin = gtk_widget_get_window(GTK_WIDGET(w.window));
    // A window not yet realized has no GdkWindow, so the primary monitor is taken, or the first
    // one when no primary is set.
    GdkMonitor* mon = gdkwin ? gdk_display_get_monitor_at_window(display, gdkwin) : gdk_display_get_primary_monitor(display);
    if (!mon) mon = gdk_display_get_monitor(display, 0);
    if (!mon) return std::unexpected("no monitor");
    GdkRectangle area;
    gdk_monitor_get_workarea(mon, &area);
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    // In a work area of 1920 by 1040 at (0, 27), a window of 800 by 600 goes to x = 0 + 560 and y
    // = 27 + 220 = 247.
    gtk_window_move(w.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return ok();
  });
}
Status Window::set_fullscreen(bool on) {
  return on_window(core_, [on](WindowCore& w) {
    on ? gtk_window_fullscreen(w.window) : gtk_window_unfullscreen(w.window);
    return ok();
  });
}
Status Window::maximize() {
  return on_window(core_, [](WindowCore& w) {
    gtk_window_maximize(w.window);
    return ok();
  });
}
Status Window::unmaximize() {
  return on_window(core_, [](WindowCore& w) {
    gtk_window_unmaximize(w.window);
    return ok();
  });
}
Status Window::set_decorations(bool on) {
  return on_window(core_, [on](WindowCore& w) {
    gtk_window_set_decorated(w.window, on);
    return ok();
  });
}
Status Window::set_title(std::string title) {
  return on_window(core_, [title = std::move(title)](WindowCore& w) {
    gtk_window_set_title(w.window, title.c_str());
    return ok();
  });
}

std::expected<std::string, std::string> Window::url() const {
  std::string out;
  // out can be captured by reference because on_window waits for the work before it returns. The
  // address is that of the last commit, so a load still under way does not show.
  auto st = on_window(core_, [&out](WindowCore& w) -> Status {
    if (w.committed_url.empty()) return std::unexpected("the web view has no address yet");
    out = w.committed_url;
    return ok();
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

Status Window::navigate(std::string url) {
  // Success means the load was asked for; committed_url and the document key change later, in
  // on_load_changed.
  return on_window(core_, [url = std::move(url)](WindowCore& w) {
    webkit_web_view_load_uri(w.view, url.c_str());
    return ok();
  });
}

Status Window::with_webview(std::function<void(WebKitWebView*)> f) {
  return on_window(core_, [f = std::move(f)](WindowCore& w) {
    // The caller waits until f returns. The view goes away with the window, so f should not keep
    // the bare pointer.
    f(w.view);
    return ok();
  });
}

Status Window::on_event(std::function<void(const WindowEvent&)> handler) {
  return on_window(core_, [handler = std::move(handler)](WindowCore& w) {
    // Runs on the main thread, as the signal handlers that call fire do, so the list takes no
    // lock. A handler added during an event is missing from the copy that fire walks and first
    // hears the next event.
    w.handlers.push_back(handler);
    return ok();
  });
}

}  // namespace deskview
