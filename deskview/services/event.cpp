#include <algorithm>

#include "services.hpp"

namespace deskview::detail::services {

void add_sync(AppCore& app, std::string_view service, std::string_view command,
              std::function<Result(Invocation&)> body) {
  std::string key = "plugin:" + std::string(service) + "|" + std::string(command);
  app.services[key] = [body = std::move(body)](const std::shared_ptr<Invocation>& inv) { inv->respond(body(*inv)); };
}

std::expected<std::string, std::string> event_name_arg(Invocation& inv) {
  auto name = arg<std::string>(inv, "event");
  if (!name) return name;
  bool valid = !name->empty() && std::all_of(name->begin(), name->end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
  if (!valid)
    return std::unexpected("invalid event name: only alphanumeric characters, `-`, `/`, `:` and `_` are allowed");
  return name;
}

std::uint64_t add_page_listener(AppCore& app, std::string event, const std::string& webview_label,
                                std::int64_t handler) {
  std::lock_guard lock(app.listeners_mutex);
  auto id = app.next_listener++;
  app.page_listeners.push_back({id, std::move(event), webview_label, handler});
  return id;
}

namespace {

// A target is a label text, or an object {"kind": ..., "label": ...}; "Any" or none means everyone.
std::optional<std::string> target_label(const json& target) {
  if (target.is_string()) return target.get<std::string>();
  if (target.is_object() && target.contains("label") && target["label"].is_string()) {
    if (target.value("kind", "") == "Any") return std::nullopt;
    return target["label"].get<std::string>();
  }
  return std::nullopt;
}

// A body that needs the app and a valid "event" argument.
template <class F>
std::function<Result(Invocation&)> event_command(std::weak_ptr<AppCore> weak, F body) {
  return [weak, body](Invocation& inv) -> Result {
    auto core = weak.lock();
    if (!core) return std::unexpected("app is gone");
    auto name = event_name_arg(inv);
    if (!name) return std::unexpected(name.error());
    return body(*core, inv, *name);
  };
}

std::expected<std::string, std::string> payload_text(Invocation& inv) {
  auto payload = opt_arg<json>(inv, "payload");
  if (!payload) return std::unexpected(payload.error());
  return to_text(payload->value_or(json(nullptr)));
}

}  // namespace

void register_event(AppCore& app) {
  std::weak_ptr<AppCore> weak = app.weak_from_this();
  add_sync(app, "event", "listen", event_command(weak, [](AppCore& core, Invocation& inv, const std::string& name) -> Result {
    auto handler = arg<std::int64_t>(inv, "handler");
    if (!handler) return std::unexpected(handler.error());
    return json(add_page_listener(core, name, inv.webview_label(), *handler));
  }));
  add_sync(app, "event", "unlisten", event_command(weak, [](AppCore& core, Invocation& inv, const std::string& name) -> Result {
    auto id = arg<std::uint64_t>(inv, "eventId");
    if (!id) return std::unexpected(id.error());
    std::lock_guard lock(core.listeners_mutex);
    std::erase_if(core.page_listeners, [&](const PageListener& l) {
      return l.id == *id && l.event == name && l.webview_label == inv.webview_label();
    });
    return json(nullptr);
  }));
  add_sync(app, "event", "emit", event_command(weak, [](AppCore& core, Invocation& inv, const std::string& name) -> Result {
    auto payload = payload_text(inv);
    if (!payload) return std::unexpected(payload.error());
    core.deliver(std::nullopt, name, *payload);
    return json(nullptr);
  }));
  add_sync(app, "event", "emit_to", event_command(weak, [](AppCore& core, Invocation& inv, const std::string& name) -> Result {
    auto payload = payload_text(inv);
    if (!payload) return std::unexpected(payload.error());
    auto target = opt_arg<json>(inv, "target");
    if (!target) return std::unexpected(target.error());
    auto label = target_label(target->value_or(json(nullptr)));
    core.deliver(label ? std::optional<std::string_view>(*label) : std::nullopt, name, *payload);
    return json(nullptr);
  }));
}

}  // namespace deskview::detail::services
