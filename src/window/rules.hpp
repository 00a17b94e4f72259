#pragma once
// The pure rules of the window commands: window_ctl plans, and the labels, sizes, addresses and
// injected prefix of further panel windows.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/json.hpp"
#include "deskview/url.hpp"
#include "deskview/window.hpp"

namespace talvo::shell {

// ---- talvo_window_ctl

enum class WindowStep {
  leave_fullscreen,
  unmaximize,
  set_size,
  center,
  close,
  show,
  focus,
  decorate,
  undecorate,
  maximize,
  enter_fullscreen,
};

struct PlannedStep {
  WindowStep step;
  bool reported;  // a failure answers the call and ends the plan; otherwise it is ignored
  bool operator==(const PlannedStep&) const = default;
};

struct WindowPlan {
  std::vector<PlannedStep> steps;
  deskview::Size size;  // for set_size
};

inline constexpr std::string_view unknown_op_error = "talvo_window_ctl: unknown op";

// W = min(7680, max(320, width or 1280)); H = min(4320, max(240, height or 800)).
deskview::Size window_ctl_size(std::optional<double> width, std::optional<double> height);

// The steps of op, or unknown_op_error.
std::expected<WindowPlan, std::string> plan_window_ctl(std::string_view op,
                                                       std::optional<double> width,
                                                       std::optional<double> height);

// Runs the steps in order through apply (which performs one step on the window): null, or the
// error of the first reported step that failed (later steps do not run).
deskview::Result run_window_plan(const WindowPlan& plan,
                                 const std::function<deskview::Status(WindowStep, deskview::Size)>& apply);

// ---- further panel windows

inline constexpr std::string_view default_window_label = "talvo-game";
inline constexpr std::string_view default_panel_window_title = "تالوو";

// ASCII letters, digits, "_" and "-" of the label (or of "talvo-game" when absent), at most 48
// of them; an empty result is "talvo-game".
std::string sanitize_window_label(std::optional<std::string> label);

// W = min(7680, max(480, width or 1280)); H = min(4320, max(360, height or 800)).
deskview::Size panel_window_size(std::optional<double> width, std::optional<double> height);

struct CheckedAddress {
  deskview::Url start;   // the parsed start address
  deskview::Url target;  // the parsed address asked for
};

// talvo_open_window: "talvo_open_window: no panel address", "talvo_open_window: bad address",
// "talvo_open_window: foreign host refused".
std::expected<CheckedAddress, std::string> check_open_window_address(std::string_view start_address,
                                                                     std::string_view url);
// talvo_open_app_window: "bad address", "talvo_open_app_window: no panel address",
// "foreign host refused".
std::expected<CheckedAddress, std::string> check_open_app_window_address(
    std::string_view start_address, std::string_view url);

// Scheme https and the start address's host, byte for byte.
bool on_start_host(const deskview::Url& address, const deskview::Url& start);

// The line that opens a further panel window's injected script, carrying the parsed start
// address as a JSON string: window.__TL_PANEL_URL=<json>;\n
std::string panel_window_prefix(std::string_view parsed_start_address);

}  // namespace talvo::shell
