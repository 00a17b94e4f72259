// The tray service: status icons through libayatana-appindicator, which publishes a
// StatusNotifierItem on the session bus. Such an item is only shown when a StatusNotifierWatcher
// (the desktop's tray host) owns org.kde.StatusNotifierWatcher, so a tray icon is refused with a
// clear error on a desktop without one. The indicator takes icons as file names: they are written
// as PNG files into a private folder of the temporary directory.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

#include "menu_view.hpp"

#ifdef DESKVIEW_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

namespace deskview::detail::services {

namespace {

// Used in the build without the indicator library, where each name gets a handler that refuses. A
// command added to register_tray must be added here too, or that build will not give the clear
// error for it.
constexpr const char* kTrayCommands[] = {
    "new",       "get_by_id",   "remove_by_id",      "set_icon",          "set_menu",
    "set_tooltip", "set_title", "set_visible",       "set_temp_dir_path", "set_icon_as_template",
    "set_icon_with_as_template", "set_show_menu_on_left_click",
};

#ifdef DESKVIEW_HAVE_APPINDICATOR

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// Turns each character that is not a letter or digit into an underscore: "org.example.my-app"
// becomes "org_example_my_app". The cast is needed because isalnum is undefined for negative char
// values.
std::string clean_id(std::string_view text) {
  std::string out;
  for (char c : text) out += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return out;
}

// A folder of our own (mode 0700, fresh name) inside base, for the icon files.
std::expected<std::string, std::string> make_icon_dir(const std::string& base) {
  // g_mkdtemp_full replaces the six X in place, so the template is copied into a writable buffer
  // with its own terminating null.
  std::string tmpl = base + "/deskview-tray-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!g_mkdtemp_full(buf.data(), 0700))
    return std::unexpected("cannot make a folder for tray icons in " + base + ": " + std::strerror(errno));
  return std::string(buf.data());
}

// One status icon with all it owns: the indicator, the menu's widget and the icon file in its
// folder. TrayResource objects share it, so it can still be held after remove() has run. From then
// on indicator is null, and tray_arg and find_tray keep such an icon away from the commands.
struct TrayIcon {
  std::string id;
  std::weak_ptr<AppCore> app;
  AppIndicator* indicator = nullptr;
  menu::NodePtr menu;
  GtkWidget* menu_view = nullptr;  // our reference
  // icon_file is the full path of the file now shown, and is empty until the first icon has been
  // written.
  std::string icon_dir, icon_file;
  // Raised before each use, so the first file is icon-1.png and a name is not used twice by one
  // tray icon.
  std::uint64_t icon_serial = 0;
  std::string title;
  std::optional<std::string> tooltip;
  bool removed = false;
  // The resource id given to each web view, by its label. tray_ref reads it to answer the same id
  // again; the transparent comparison allows a lookup by string_view.
  std::map<std::string, std::uint32_t, std::less<>> rids;

  TrayIcon() = default;
  // A copy would release the same indicator, widget and files a second time in its destructor.
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon() { remove(); }

  void drop_menu_view() {
    if (!menu_view) return;
    // Destroying makes GTK let go of the widget, and our own reference keeps the pointer valid
    // until the unref that follows.
    gtk_widget_destroy(menu_view);
    g_object_unref(menu_view);
    menu_view = nullptr;
  }

  // Can be called repeatedly: by "remove_by_id" and again by the destructor when the last holder
  // goes. The flag is set first, so the second call returns at once.
  void remove() {
    if (removed) return;
    removed = true;
    if (indicator) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);  // unpublishes the item
      indicator = nullptr;
    }
    // The view goes after the indicator, which was showing it.
    drop_menu_view();
    menu.reset();
    // The file must go before its folder, because rmdir removes only empty folders.
    if (!icon_file.empty()) unlink(icon_file.c_str());
    if (!icon_dir.empty()) rmdir(icon_dir.c_str());
  }

  // An indicator always needs a menu; without one from the page it gets an empty one.
  void show_menu(menu::NodePtr root) {
    GtkWidget* view;
    if (root) {
      // The context names no window and no accelerator group, so stock entries have just the app
      // to act on.
      view = menu::build_view(root, false, menu::ViewContext{{}, app, nullptr});
    } else {
      view = gtk_menu_new();
    }
    // A new widget has a floating reference; sinking it makes it the one that drop_menu_view later
    // releases.
    g_object_ref_sink(view);
    gtk_widget_show_all(view);
    // The indicator gets the new menu before the old view is destroyed, so it is not left with a
    // dead widget in between. The node is replaced last, together with the view it belongs to.
    app_indicator_set_menu(indicator, GTK_MENU(view));
    drop_menu_view();
    menu_view = view;
    menu = std::move(root);
  }

  // Writes the icon to a new file (hosts cache by name) and points the indicator at it.
  Status show_icon(GdkPixbuf* pixbuf) {
    gchar* data = nullptr;
    gsize size = 0;
    GError* err = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "png", &err, nullptr)) {
      std::string why = err ? err->message : "unknown error";
      if (err) g_error_free(err);
      return std::unexpected("cannot encode the tray icon: " + why);
    }
    std::string path = icon_dir + "/icon-" + std::to_string(++icon_serial) + ".png";
    // O_EXCL makes the open fail when the name already exists, so no other file is overwritten,
    // and 0600 leaves the icon readable by the user alone.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    // write may take fewer bytes than asked, so the loop goes on from done until all are written.
    // An interrupted call is repeated; any other failure, or no progress, ends it.
    for (gsize done = 0; ok && done < size;) {
      ssize_t n = write(fd, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += gsize(n);
    }
    // The error of a failed open or write is kept here, since close, g_free and unlink can all
    // overwrite errno.
    int saved = errno;
    if (fd >= 0 && close(fd) != 0) ok = false;
    g_free(data);
    if (!ok) {
      // A partly written file is taken away again. icon_file has not changed yet, so the former
      // icon stays in use.
      unlink(path.c_str());
      return std::unexpected("cannot write the tray icon to " + path + ": " + std::strerror(saved));
    }
    // The last argument is the icon's description for assistive tools: the title, or the id when
    // there is none.
    app_indicator_set_icon_full(indicator, path.c_str(), title.empty() ? id.c_str() : title.c_str());
    // The former file is deleted only after the indicator has been given the new path.
    if (!icon_file.empty()) unlink(icon_file.c_str());
    icon_file = path;
    return {};
  }

  // Moves the icon files into a fresh folder inside base.
  Status move_icons(const std::string& base) {
    // The new folder is made before anything else changes, so a failure here leaves the icon and
    // its folder as they were.
    auto dir = make_icon_dir(base);
    if (!dir) return std::unexpected(dir.error());
    std::string old_dir = icon_dir, old_file = icon_file;
    icon_dir = *dir;
    if (!old_file.empty()) {
      std::string path = icon_dir + "/icon-" + std::to_string(++icon_serial) + ".png";
      if (rename(old_file.c_str(), path.c_str()) == 0) {
        icon_file = path;
        app_indicator_set_icon_full(indicator, path.c_str(), title.empty() ? id.c_str() : title.c_str());
      }
    }
    if (!old_dir.empty()) rmdir(old_dir.c_str());
    return {};
  }
};

// A page's hold on a tray icon. Several web views can each have one for the same icon; when the
// last reference goes, for example through "resources" "close", the icon's destructor takes it off
// the tray.
struct TrayResource : Resource {
  std::shared_ptr<TrayIcon> tray;
};

// Tray icons by their page-given id, per application; main thread only. The icons live as long
// as a page holds them.
std::map<const AppCore*, std::map<std::string, std::weak_ptr<TrayIcon>, std::less<>>>& registry() {
  static std::map<const AppCore*, std::map<std::string, std::weak_ptr<TrayIcon>, std::less<>>> r;
  return r;
}

std::shared_ptr<TrayIcon> find_tray(const AppCore& app, std::string_view id) {
  auto& all = registry()[&app];
  auto it = all.find(id);
  if (it == all.end()) return nullptr;
  auto t = it->second.lock();
  // An entry whose icon has died or been removed is erased during the lookup, which frees the id
  // for a new icon.
  if (!t || t->removed) {
    all.erase(it);
    return nullptr;
  }
  return t;
}

std::uint64_t g_tray_serial = 0;

// Answers the id and resource id by which a web view addresses the icon. The table entry holds a
// strong reference, so each web view that asks also keeps the icon alive.
json tray_ref(AppCore& app, std::string_view label, const std::shared_ptr<TrayIcon>& t) {
  auto table = app.resources_of(label);
  std::uint32_t rid = 0;
  if (auto it = t->rids.find(label); it != t->rids.end()) {
    // The page may have closed the resource since, so the remembered id counts only if the table
    // still holds this very icon under it. Otherwise rid stays 0 and a new entry is added.
    auto r = table->get<TrayResource>(it->second);
    if (r && r->tray == t) rid = it->second;
  }
  if (!rid) {
    auto r = std::make_shared<TrayResource>();
    r->tray = t;
    rid = table->add(r);
    t->rids[std::string(label)] = rid;
  }
  return json{{"id", t->id}, {"rid", rid}};
}

std::expected<std::shared_ptr<TrayIcon>, std::string> tray_arg(AppCore& app, Invocation& inv) {
  auto rid = arg<std::uint64_t>(inv, "rid");
  if (!rid) return std::unexpected(rid.error());
  // The id is read as 64 bits and checked before it is narrowed; 4294967297 would otherwise become
  // 1 and name another resource.
  auto r = *rid <= std::numeric_limits<std::uint32_t>::max()
               ? app.resources_of(inv.webview_label())->get<TrayResource>(static_cast<std::uint32_t>(*rid))
               : nullptr;
  if (!r) return std::unexpected("resource id " + std::to_string(*rid) + " is not a tray icon");
  // A resource outlives the removal of its icon, whose indicator is then null, so the commands
  // must not get it.
  if (r->tray->removed) return std::unexpected("the tray icon `" + r->tray->id + "` has been removed");
  return r->tray;
}

// A page-given icon, or the default one for null; a new reference (null when there is none).
std::expected<GdkPixbuf*, std::string> icon_or_default(AppCore& app, std::string_view label,
                                                       const std::optional<json>& value) {
  if (!value) return app.default_icon();  // null: the app's default window icon
  return menu::icon_from(app, label, *value);
}

// Shows the invocation's "icon" argument, or the default icon when it is null.
Result show_icon_arg(AppCore& app, Invocation& inv, TrayIcon& t) {
  auto value = opt_arg<json>(inv, "icon");
  if (!value) return std::unexpected(value.error());
  auto icon = icon_or_default(app, inv.webview_label(), *value);
  if (!icon) return std::unexpected(icon.error());
  // Here a missing default icon is an error, whereas "new" goes on and makes the tray icon without
  // one.
  if (!*icon) return std::unexpected("the application has no default icon to show");
  auto st = t.show_icon(*icon);
  // The reference from icon_or_default is released whether or not the icon could be shown.
  // show_icon keeps the file it writes, not the pixbuf.
  g_object_unref(*icon);
  if (!st) return std::unexpected(st.error());
  return json(nullptr);
}

std::expected<std::string, std::string> absolute_dir(const std::string& path) {
  if (!g_path_is_absolute(path.c_str())) return std::unexpected("the tray's icon folder must be an absolute path");
  // Missing parents are made as well, for the user alone; a folder that already exists is
  // accepted.
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0)
    return std::unexpected("cannot make the folder " + path + ": " + std::strerror(errno));
  return path;
}

// What "new" has read from its arguments, kept while the bus answers.
struct NewTray {
  // The invocation is held strongly so that it can still be answered after the bus call. The app
  // is held weakly, because it may end while the call is under way.
  std::shared_ptr<Invocation> inv;
  std::weak_ptr<AppCore> app;
  std::string id;
  // An owned reference. The destructor releases it, which covers the early returns of new_tray as
  // well as the end of the bus callback.
  GdkPixbuf* icon = nullptr;
  menu::NodePtr menu;
  std::optional<std::string> title, tooltip, dir;
  bool visible = true;
  ~NewTray() {
    if (icon) g_object_unref(icon);
  }
};

// Second half of "new", run once a tray host is known to exist. It builds the icon completely
// before registering it, so a failed one cannot be found by id.
Result create_tray(NewTray& req) {
  auto app = req.app.lock();
  if (!app) return std::unexpected("app is gone");
  // new_tray has made this check already, but another "new" with the same id may have finished
  // while the bus was being asked.
  if (find_tray(*app, req.id)) return std::unexpected("a tray icon with the id `" + req.id + "` already exists");
  auto dir = make_icon_dir(req.dir.value_or(g_get_tmp_dir()));
  if (!dir) return std::unexpected(dir.error());
  auto t = std::make_shared<TrayIcon>();
  t->id = req.id;
  t->app = app;
  t->icon_dir = *dir;
  t->title = req.title.value_or("");
  t->tooltip = req.tooltip;
  // The running number keeps the ids of several icons apart: for "org.example.app" the first is
  // "org_example_app_tray_1".
  std::string indicator_id = clean_id(app->context.config.identifier.empty() ? "deskview" : app->context.config.identifier) +
                             "_tray_" + std::to_string(++g_tray_serial);
  t->indicator = app_indicator_new(indicator_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!t->title.empty()) app_indicator_set_title(t->indicator, t->title.c_str());
  t->show_menu(req.menu);
  if (req.icon) {
    auto st = t->show_icon(req.icon);
    // Returning drops the only reference to t, and its destructor releases the indicator and the
    // menu and removes the folder.
    if (!st) return std::unexpected(st.error());
  }
  app_indicator_set_status(t->indicator, req.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  // The registry holds the icon weakly. What keeps it alive after this function is the resource
  // that tray_ref adds to the caller's table.
  registry()[app.get()][t->id] = t;
  return tray_ref(*app, req.inv->webview_label(), t);
}

void on_watcher_answer(GObject* source, GAsyncResult* res, gpointer data) {
  // Takes back the request that new_tray released to the call, so it is freed on each way out of
  // this function.
  std::unique_ptr<NewTray> req(static_cast<NewTray*>(data));
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  // No reply means that the call failed or timed out, which is reported differently from a bus
  // that answers that the name has no owner.
  if (!reply) {
    std::string why = err ? err->message : "no answer";
    if (err) g_error_free(err);
    req->inv->reject("no tray host: the session bus did not answer whether " + std::string(kWatcher) +
                     " is owned (" + why + ")");
    return;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) {
    req->inv->reject("no tray host: nothing on the session bus owns " + std::string(kWatcher) +
                     ", so this desktop cannot show tray icons");
    return;
  }
  // GLib calls this function from C code, through which a C++ exception must not pass, so it is
  // turned into a rejection.
  try {
    req->inv->respond(create_tray(*req));
  } catch (const std::exception& e) {
    req->inv->reject(e.what());
  }
}

// First half of "new": reads and checks all options, then asks the bus whether a tray host exists.
// The answer arrives later in on_watcher_answer, so the invocation stays open when this function
// returns without rejecting.
void new_tray(const std::weak_ptr<AppCore>& weak, const std::shared_ptr<Invocation>& inv) {
  auto app = weak.lock();
  if (!app) return inv->reject("app is gone");
  auto options = opt_arg<json>(*inv, "options");
  if (!options) return inv->reject(options.error());
  const json opts = options->value_or(json::object());
  if (!opts.is_object()) return inv->reject("tray options must be an object");
  const std::string& command = inv->command();
  auto req = std::make_unique<NewTray>();
  req->inv = inv;
  req->app = app;
  auto id = opt_arg<std::string>(command, opts, "id");
  if (!id) return inv->reject(id.error());
  static std::uint64_t unnamed = 0;
  req->id = id ? id->value_or("") : "";
  // The counter is shared by all web views, giving "tray-icon-1", "tray-icon-2" and so on. A page
  // may have chosen such an id itself, which the check further down then refuses.
  if (req->id.empty()) req->id = "tray-icon-" + std::to_string(++unnamed);
  auto title = opt_arg<std::string>(command, opts, "title");
  if (!title) return inv->reject(title.error());
  req->title = *title;
  auto tooltip = opt_arg<std::string>(command, opts, "tooltip");
  if (!tooltip) return inv->reject(tooltip.error());
  req->tooltip = *tooltip;
  auto visible = opt_arg<bool>(command, opts, "visible");
  if (!visible) return inv->reject(visible.error());
  req->visible = visible->value_or(true);
  auto dir = opt_arg<std::string>(command, opts, "tempDirPath");
  if (!dir) return inv->reject(dir.error());
  if (*dir) {
    auto made = absolute_dir(**dir);
    if (!made) return inv->reject(made.error());
    req->dir = *made;
  }
  auto icon_value = opt_arg<json>(command, opts, "icon");
  if (!icon_value) return inv->reject(icon_value.error());
  auto icon = icon_or_default(*app, inv->webview_label(), *icon_value);
  if (!icon) return inv->reject(icon.error());
  // May be null when the application has no default icon; create_tray then skips the icon.
  req->icon = *icon;
  auto menu_value = opt_arg<json>(command, opts, "menu");
  if (!menu_value) return inv->reject(menu_value.error());
  if (*menu_value) {
    auto node = menu::node_by_rid(*app, inv->webview_label(), **menu_value);
    if (!node) return inv->reject(node.error());
    if ((*node)->kind != menu::Kind::Menu) return inv->reject("a tray icon's menu must be a Menu");
    req->menu = *node;
  }
  // Refuses a known duplicate before the bus is asked. create_tray repeats the check after the
  // answer.
  if (find_tray(*app, req->id)) return inv->reject("a tray icon with the id `" + req->id + "` already exists");

  // The bus of the application itself: asking for another one could start a bus of its own.
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app->gtk_app));
  if (!bus) return inv->reject("no tray host: the program has no session bus");
  // The call does not block the main loop and gives up after 5000 milliseconds. GDBus runs the
  // callback for a failure or timeout too, so the released request always reaches its new owner.
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                         on_watcher_answer, req.release());
}

// Wraps a command that works on an existing icon: the body runs only with a living app and an icon
// that has not been removed, and the shared pointer holds the icon during the call.
void add_tray(AppCore& app, std::string_view name,
              std::function<Result(AppCore&, Invocation&, const std::shared_ptr<TrayIcon>&)> body) {
  std::weak_ptr<AppCore> weak = app.weak_from_this();
  add_sync(app, "tray", name, [weak, body = std::move(body)](Invocation& inv) -> Result {
    auto core = weak.lock();
    if (!core) return std::unexpected("app is gone");
    auto t = tray_arg(*core, inv);
    if (!t) return std::unexpected(t.error());
    return body(*core, inv, *t);
  });
}

#endif  // DESKVIEW_HAVE_APPINDICATOR

}  // namespace

void register_tray(AppCore& app) {
#ifndef DESKVIEW_HAVE_APPINDICATOR
  for (const char* name : kTrayCommands)
    add_sync(app, "tray", name, [](Invocation&) -> Result {
      return std::unexpected("tray icons are not available: this program was built without libayatana-appindicator");
    });
#else
  (void)kTrayCommands;
  std::weak_ptr<AppCore> weak = app.weak_from_this();
  // Put into the table directly and not through add_sync, because this command is answered later,
  // from the bus callback, and needs the shared invocation to do so.
  app.services["plugin:tray|new"] = [weak](const std::shared_ptr<Invocation>& inv) { new_tray(weak, inv); };
  add_sync(app, "tray", "get_by_id", [weak](Invocation& inv) -> Result {
    auto core = weak.lock();
    if (!core) return std::unexpected("app is gone");
    auto id = arg<std::string>(inv, "id");
    if (!id) return std::unexpected(id.error());
    auto t = find_tray(*core, *id);
    // Finding an icon made by another web view gives the caller a resource of its own, and with it
    // a share in the icon's life.
    return t ? tray_ref(*core, inv.webview_label(), t) : json(nullptr);
  });
  add_sync(app, "tray", "remove_by_id", [weak](Invocation& inv) -> Result {
    auto core = weak.lock();
    if (!core) return std::unexpected("app is gone");
    auto id = arg<std::string>(inv, "id");
    if (!id) return std::unexpected(id.error());
    auto t = find_tray(*core, *id);
    if (!t) return json(false);
    // Takes the icon down at once, even if pages still hold resources for it; their later commands
    // get the error that it has been removed.
    t->remove();
    registry()[core.get()].erase(*id);
    return json(true);
  });
  add_tray(app, "set_icon", [](AppCore& core, Invocation& inv, const std::shared_ptr<TrayIcon>& t) -> Result {
    return show_icon_arg(core, inv, *t);
  });
  add_tray(app, "set_icon_with_as_template",
           [](AppCore& core, Invocation& inv, const std::shared_ptr<TrayIcon>& t) -> Result {
             // Template icons are a notion of another platform's menu bar; only the icon counts here.
             auto as_template = opt_arg<bool>(inv, "asTemplate");
             // The value is checked for its type although it changes nothing, so a wrong argument
             // is still reported.
             if (!as_template) return std::unexpected(as_template.error());
             return show_icon_arg(core, inv, *t);
           });
  add_tray(app, "set_icon_as_template", [](AppCore&, Invocation& inv, const std::shared_ptr<TrayIcon>&) -> Result {
    auto as_template = arg<bool>(inv, "asTemplate");
    if (!as_template) return std::unexpected(as_template.error());
    return json(nullptr);
  });
  add_tray(app, "set_menu", [](AppCore& core, Invocation& inv, const std::shared_ptr<TrayIcon>& t) -> Result {
    auto value = opt_arg<json>(inv, "menu");
    if (!value) return std::unexpected(value.error());
    menu::NodePtr root;
    if (*value) {
      auto node = menu::node_by_rid(core, inv.webview_label(), **value);
      if (!node) return std::unexpected(node.error());
      if ((*node)->kind != menu::Kind::Menu) return std::unexpected("a tray icon's menu must be a Menu");
      root = *node;
    }
    // A null root, from a missing or null argument, replaces the present menu with an empty one.
    t->show_menu(root);
    return json(nullptr);
  });
  add_tray(app, "set_tooltip", [](AppCore&, Invocation& inv, const std::shared_ptr<TrayIcon>& t) -> Result {
    // Kept, but not shown: the indicator's published item carries no tooltip.
    auto text = opt_arg<std::string>(inv, "tooltip");
    if (!text) return std::unexpected(text.error());
    // A missing or null text clears the stored tooltip.
    t->tooltip = *text;
    return json(nullptr);
  });
  add_tray(app, "set_title", [](AppCore&, Invocation& inv, const std::shared_ptr<TrayIcon>& t) -> Result {
    auto text = opt_arg<std::string>(inv, "title");
    if (!text) return std::unexpected(text.error());
    // No title is stored as an empty string, for which show_icon and move_icons use the id as the
    // icon's description.
    t->title = text->value_or("");
    app_indicator_set_title(t->indicator, t->title.c_str());
    return json(nullptr);
  });
  add_tray(app, "set_visible", [](AppCore&, Invocation& inv, const std::shared_ptr<TrayIcon>& t) -> Result {
    auto visible = arg<bool>(inv, "visible");
    if (!visible) return std::unexpected(visible.error());
    // Hiding leaves the indicator, menu and icon file in place, so the icon can be shown again
    // without rebuilding it.
    app_indicator_set_status(t->indicator, *visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return json(nullptr);
  });
  add_tray(app, "set_temp_dir_path", [](AppCore&, Invocation& inv, const std::shared_ptr<TrayIcon>& t) -> Result {
    auto path = opt_arg<std::string>(inv, "path");
    if (!path) return std::unexpected(path.error());
    // Without a path the icons go back to a fresh folder in the system's temporary directory.
    std::string base = g_get_tmp_dir();
    if (*path) {
      auto made = absolute_dir(**path);
      if (!made) return std::unexpected(made.error());
      base = *made;
    }
    auto st = t->move_icons(base);
    if (!st) return std::unexpected(st.error());
    return json(nullptr);
  });
  add_tray(app, "set_show_menu_on_left_click",
           [](AppCore&, Invocation& inv, const std::shared_ptr<TrayIcon>&) -> Result {
             // Tray hosts open an indicator's menu on any click; there is nothing to switch.
             auto on = arg<bool>(inv, "show");
             if (!on) return std::unexpected(on.error());
             return json(nullptr);
           });
#endif
}

}  // namespace deskview::detail::services
