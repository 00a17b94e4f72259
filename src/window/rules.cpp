#include "window/rules.hpp"

#include <algorithm>

namespace talvo::shell {
namespace {

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

bool on_start_host(const deskview::Url& address, const deskview::Url& start) {
  return address.scheme() == "https" && address.has_host() && start.has_host() &&
         address.host() == start.host();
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
  if (!on_start_host(*target, *start)) return std::unexpected("talvo_open_window: foreign host refused");
  return CheckedAddress{std::move(*start), std::move(*target)};
}

std::expected<CheckedAddress, std::string> check_open_app_window_address(
    std::string_view start_address, std::string_view url) {
  auto target = deskview::Url::parse(url);
  if (!target) return std::unexpected("bad address");
  auto start = deskview::Url::parse(start_address);
  if (!start) return std::unexpected("talvo_open_app_window: no panel address");
  if (!on_start_host(*target, *start)) return std::unexpected("foreign host refused");
  return CheckedAddress{std::move(*start), std::move(*target)};
}

std::string panel_window_prefix(std::string_view parsed_start_address) {
  auto literal = deskview::json(std::string(parsed_start_address))
                     .dump(-1, ' ', false, deskview::json::error_handler_t::replace);
  return "window.__TL_PANEL_URL=" + literal + ";\n";
}

}  // namespace talvo::shell
