#include "main/panel_rules.hpp"

#include <algorithm>
#include <initializer_list>

namespace talvo::shell {
namespace {

constexpr std::array<std::string_view, command_count> names{
    "tts_stop",
    "tts_speak",
    "tts_available",
    "talvo_gate_open",
    "talvo_gate_show",
    "talvo_app_ready",
    "talvo_window_ctl",
    "talvo_open_window",
    "talvo_open_app_window",
    "talvo_signin_mint",
    "talvo_signin_share",
    "talvo_signin_state",
    "talvo_signin_forget",
    "talvo_signin_forget_here",
    "talvo_update_begin",
    "talvo_update_chunk",
    "talvo_update_install",
    "talvo_pelmak_begin",
    "talvo_pelmak_chunk",
    "talvo_pelmak_cancel",
    "talvo_pelmak_install",
    "talvo_pelmak_installed",
    "talvo_pelmak_launch",
    "talvo_rd_info",
    "talvo_rd_start",
    "talvo_rd_set_password",
    "talvo_rd_new_password",
};

std::optional<Command> first_of(std::string_view name, std::initializer_list<Command> candidates) {
  for (auto c : candidates)
    if (names[static_cast<std::size_t>(c)] == name) return c;
  return std::nullopt;
}

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Scheme https and the start address's host, byte for byte.
bool on_own_host(const deskview::Url& address, const deskview::Url& start) {
  return address.scheme() == "https" && address.has_host() && start.has_host() &&
         address.host() == start.host();
}

}  // namespace

std::string_view command_name(Command command) { return names[static_cast<std::size_t>(command)]; }

std::optional<Command> match_command(std::string_view name) {
  using C = Command;
  // Names are bucketed by length first, so most foreign names are turned away without a compare.
  switch (name.size()) {
    case 8: return first_of(name, {C::tts_stop});
    case 9: return first_of(name, {C::tts_speak});
    case 13: return first_of(name, {C::tts_available, C::talvo_rd_info});
    case 14: return first_of(name, {C::talvo_rd_start});
    case 15: return first_of(name, {C::talvo_gate_open, C::talvo_gate_show, C::talvo_app_ready});
    case 16: return first_of(name, {C::talvo_window_ctl});
    case 17: return first_of(name, {C::talvo_open_window, C::talvo_signin_mint});
    case 18:
      return first_of(name, {C::talvo_update_begin, C::talvo_update_chunk, C::talvo_pelmak_begin,
                             C::talvo_pelmak_chunk, C::talvo_signin_share, C::talvo_signin_state});
    case 19:
      return first_of(name, {C::talvo_pelmak_cancel, C::talvo_pelmak_launch, C::talvo_signin_forget});
    case 20: return first_of(name, {C::talvo_update_install, C::talvo_pelmak_install});
    case 21:
      return first_of(name, {C::talvo_open_app_window, C::talvo_rd_new_password,
                             C::talvo_rd_set_password});
    case 22: return first_of(name, {C::talvo_pelmak_installed});
    case 24: return first_of(name, {C::talvo_signin_forget_here});
    default: return std::nullopt;
  }
}

deskview::Size window_ctl_size(std::optional<double> width, std::optional<double> height) {
  return {std::min(7680.0, std::max(320.0, width.value_or(1280.0))),
          std::min(4320.0, std::max(240.0, height.value_or(800.0)))};
}

std::expected<WindowPlan, std::string> plan_window_ctl(std::string_view op,
                                                       std::optional<double> width,
                                                       std::optional<double> height) {
  using S = WindowStep;
  WindowPlan plan;
  if (op == "size") {
    plan.steps = {{S::leave_fullscreen, false}, {S::unmaximize, false}, {S::set_size, true},
                  {S::center, false}};
    plan.size = window_ctl_size(width, height);
  } else if (op == "close") {
    plan.steps = {{S::close, true}};
  } else if (op == "front") {
    plan.steps = {{S::show, false}, {S::focus, true}};
  } else if (op == "framed") {
    plan.steps = {{S::decorate, true}};
  } else if (op == "frameless") {
    plan.steps = {{S::undecorate, true}};
  } else if (op == "maximize") {
    plan.steps = {{S::maximize, true}};
  } else if (op == "fullscreen") {
    plan.steps = {{S::enter_fullscreen, true}};
  } else {
    return std::unexpected(std::string(unknown_op_error));
  }
  return plan;
}

deskview::Result run_window_plan(
    const WindowPlan& plan, const std::function<deskview::Status(WindowStep, deskview::Size)>& apply) {
  for (const auto& planned : plan.steps) {
    auto status = apply(planned.step, plan.size);
    if (!status && planned.reported) return std::unexpected(status.error());
  }
  return nullptr;
}

std::string sanitize_window_label(std::optional<std::string> label) {
  std::string kept;
  for (char c : label.value_or(std::string(default_window_label))) {
    if (kept.size() == 48) break;
    if (is_label_char(c)) kept += c;
  }
  return kept.empty() ? std::string(default_window_label) : kept;
}

deskview::Size panel_window_size(std::optional<double> width, std::optional<double> height) {
  return {std::min(7680.0, std::max(480.0, width.value_or(1280.0))),
          std::min(4320.0, std::max(360.0, height.value_or(800.0)))};
}

std::expected<CheckedAddress, std::string> check_open_window_address(std::string_view start_address,
                                                                     std::string_view url) {
  auto start = deskview::Url::parse(start_address);
  if (!start) return std::unexpected("talvo_open_window: no panel address");
  auto target = deskview::Url::parse(url);
  if (!target) return std::unexpected("talvo_open_window: bad address");
  if (!on_own_host(*target, *start)) return std::unexpected("talvo_open_window: foreign host refused");
  return CheckedAddress{std::move(*start), std::move(*target)};
}

std::expected<CheckedAddress, std::string> check_open_app_window_address(
    std::string_view start_address, std::string_view url) {
  auto target = deskview::Url::parse(url);
  if (!target) return std::unexpected("bad address");
  auto start = deskview::Url::parse(start_address);
  if (!start) return std::unexpected("talvo_open_app_window: no panel address");
  if (!on_own_host(*target, *start)) return std::unexpected("foreign host refused");
  return CheckedAddress{std::move(*start), std::move(*target)};
}

bool is_own_page(std::string_view start_address, std::optional<std::string> page_url,
                 std::string_view window_label) {
  auto start = deskview::Url::parse(start_address);
  if (!start || !page_url) return false;
  auto page = deskview::Url::parse(*page_url);
  if (!page || !on_own_host(*page, *start)) return false;
  return window_label == "main";
}

}  // namespace talvo::shell
