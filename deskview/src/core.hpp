// Internal state of the framework, shared by its sources and its core services.
#pragma once
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "deskview/app.hpp"
#include "deskview/context.hpp"
#include "deskview/invoke.hpp"
#include "deskview/window.hpp"

namespace deskview::detail {

inline constexpr const char* kLocalScheme = "deskview";
inline constexpr const char* kMessageHandler = "deskview";
inline constexpr const char* kSecretPlaceholder = "__DESKVIEW_HELLO_SECRET__";

struct WindowCore {
  std::string label;
  std::weak_ptr<AppCore> app;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  std::atomic<bool> alive{true};
  // Baked into this view's bridge script; it proves a key request comes from that script.
  std::string hello_secret;
  // Main thread only: the committed document, its address, and the key it alone may use.
  std::string committed_url;
  acl::Origin origin;  // judged for every call, so worked out once per committed document
  std::string doc_key;
  bool key_given = false;
  std::vector<std::function<void(const WindowEvent&)>> handlers;
};

// The page's pending promise: answered once, on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  ~PendingReply();
};

struct PageListener {
  std::uint64_t id;
  std::string event;
  std::string webview_label;
  std::int64_t handler;  // the page's callback id
};
struct NativeListener {
  std::uint64_t id;
  std::string event;
  std::function<void(const std::string&)> handler;
};

using ServiceFn = std::function<void(const std::shared_ptr<Invocation>&)>;

// Native objects a page holds by id (images, menus, menu items, tray icons); one table per
// web view, emptied when the view commits a new document or closes.
struct Resource {
  virtual ~Resource() = default;
};
class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> r) {
    std::lock_guard lock(mutex_);
    auto id = next_++;
    items_.emplace(id, std::move(r));
    return id;
  }
  template <class T>
  std::shared_ptr<T> get(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  bool close(std::uint32_t id) {
    std::shared_ptr<Resource> gone;  // released outside the lock
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    if (it == items_.end()) return false;
    gone = std::move(it->second);
    items_.erase(it);
    return true;
  }
  void clear() {
    std::map<std::uint32_t, std::shared_ptr<Resource>> gone;
    std::lock_guard lock(mutex_);
    gone.swap(items_);
  }

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> items_;
};

struct AppCore : std::enable_shared_from_this<AppCore> {
  Context context;
  InvokeHandler handler;
  SetupHook setup;
  GtkApplication* gtk_app = nullptr;
  WebKitWebContext* web_context = nullptr;  // every web view's; lives as long as the process
  std::atomic<int> exit_code{0};
  std::optional<std::string> setup_error;
  bool setup_done = false;

  mutable std::mutex state_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows;

  std::mutex listeners_mutex;
  std::atomic<std::uint64_t> next_listener{1};
  std::vector<PageListener> page_listeners;
  std::vector<NativeListener> native_listeners;

  std::map<std::string, ServiceFn, std::less<>> services;

  std::mutex resources_mutex;
  std::map<std::string, std::shared_ptr<ResourceTable>, std::less<>> resources;
  // The resource table of one web view (created on first use).
  std::shared_ptr<ResourceTable> resources_of(std::string_view webview_label);

  App handle() { return App(shared_from_this()); }
  // The context's default window icon as a new pixbuf reference; null when it has none.
  GdkPixbuf* default_icon() const;
  std::shared_ptr<WindowCore> find_window(std::string_view label) const;
  // Page listeners of one web view are dropped when it commits a new document.
  void forget_page_listeners(std::string_view webview_label);
  void deliver(std::optional<std::string_view> target, std::string_view event, const std::string& payload_json);
};

// Main-thread loop bookkeeping (runtime.cpp).
void mark_main_thread();
void loop_started();
void loop_ended();

// A fresh random key or secret for a web view's bridge (hex).
std::string random_key();

// Serialise a JSON value for the page; invalid UTF-8 is replaced, never thrown on.
std::string to_text(const json& value);

// Bridge entry, connected to each web view's content manager (ipc.cpp).
void connect_bridge(const std::shared_ptr<WindowCore>& window);
// The app's local content scheme (scheme.cpp).
void register_local_scheme(WebKitWebContext* ctx, const std::shared_ptr<AppCore>& app);
// Registers every core service command ("plugin:<service>|<command>").
void register_core_services(AppCore& app);

// Runs f on the main thread for a live window; "window is gone" otherwise.
Status on_window(const std::shared_ptr<WindowCore>& w, std::function<Status(WindowCore&)> f);

}  // namespace deskview::detail
