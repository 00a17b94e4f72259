#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "deskview/context.hpp"
#include "deskview/json.hpp"
#include "deskview/window.hpp"

namespace deskview {

class App;
class Invocation;
namespace detail { struct AppCore; }

// The shell's command dispatch: answers true when it took the call (it then answers it,
// at once or later), false to let the framework reject it as not found.
using InvokeHandler = std::function<bool(const std::shared_ptr<Invocation>&)>;
using SetupHook = std::function<Status(App&)>;

class Builder {
 public:
  Builder();
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  // Initialises GTK and the web engine; an error text when the windowing system is unusable.
  std::expected<App, std::string> build(Context context);

 private:
  InvokeHandler handler_;
  SetupHook setup_;
};

// A handle on the running application; cheap to copy and safe to use on any thread
// unless a member says otherwise.
class App {
 public:
  // Runs the event loop on the calling (main) thread until the application ends.
  // Answers the exit code, or the setup hook's failure as
  // "Failed to setup app: error encountered during setup hook: <error>".
  std::expected<int, std::string> run();

  // Ends the event loop with this exit code; from any thread. When the loop is no longer
  // running, cleans up and ends the process at once.
  void request_exit(int code);

  // Managed state, one value per type. Registering a type twice keeps the first value.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_any(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(std::type_index(typeid(T))));
  }

  // Main thread only.
  std::expected<Window, std::string> create_window(const WindowConfig& config);
  // Any thread.
  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;

  // Events to every page listener and native listener, or to the ones of one target label.
  void emit(std::string_view event, const json& payload);
  void emit_text(std::string_view event, std::string payload_json);  // key order kept as written
  void emit_to(std::string_view target, std::string_view event, const json& payload);
  // Native listeners; answers an id for unlisten.
  std::uint64_t listen(std::string event, std::function<void(const std::string& payload_json)> handler);
  void unlisten(std::uint64_t id);

  const Context& context() const;
  bool valid() const { return core_ != nullptr; }

  explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  const std::shared_ptr<detail::AppCore>& core() const { return core_; }

 private:
  bool manage_any(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state_any(std::type_index type) const;
  std::shared_ptr<detail::AppCore> core_;
};

// The running program's own file (from /proc/self/exe), or the system's error text.
std::expected<std::string, std::string> executable_path();

}  // namespace deskview
