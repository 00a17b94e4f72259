#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deskview/json.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace deskview {

namespace detail { struct WindowCore; }

struct Size {
  double width = 0, height = 0;
};

struct WindowConfig {
  std::string label;
  std::string url;  // absolute address of the first page
  std::string title;
  Size inner_size{800, 600};  // logical pixels
  std::optional<Size> min_inner_size;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  // Injected into the top frame of every page this window loads, before the page's own scripts.
  std::vector<std::string> init_scripts;
};

enum class WindowEventKind { focused, unfocused, resized, moved, close_requested, destroyed };
struct WindowEvent {
  WindowEventKind kind;
};

// A live handle on one window and its web view. Safe to copy and to hold on any thread;
// operations run on the main thread (at once when called there, else the caller waits)
// and answer "window is gone" once the window has been closed.
class Window {
 public:
  explicit Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}

  const std::string& label() const;
  bool alive() const;

  Status show();
  Status hide();
  Status focus();
  Status close();
  Status set_inner_size(Size size);
  Status set_min_inner_size(std::optional<Size> size);
  Status center();
  Status set_fullscreen(bool on);
  Status maximize();
  Status unmaximize();
  Status set_decorations(bool on);
  Status set_title(std::string title);

  // The address committed for the document the web view shows now.
  std::expected<std::string, std::string> url() const;
  Status navigate(std::string url);

  // Runs f with the web view on the main thread; at once when already there.
  Status with_webview(std::function<void(WebKitWebView*)> f);
  // Registers a handler for this window's events (called on the main thread).
  Status on_event(std::function<void(const WindowEvent&)> handler);

  const std::shared_ptr<detail::WindowCore>& core() const { return core_; }

 private:
  std::shared_ptr<detail::WindowCore> core_;
};

}  // namespace deskview
