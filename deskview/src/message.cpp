#include "message.hpp"

#include "json_read.hpp"

namespace deskview::detail {

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool bears_key(std::string_view text, std::string_view key) {
  return key.size() == kKeyLength && text.size() >= kKeyLength && same_secret(text.substr(0, kKeyLength), key);
}

std::optional<CallHead> read_call_head(std::string_view text, std::string_view key) {
  if (!bears_key(text, key)) return std::nullopt;
  const std::string_view body = text.substr(kKeyLength);
  constexpr std::string_view kHead = "{\"c\":", kArgs = ",\"a\":";
  if (!body.starts_with(kHead)) return std::nullopt;
  std::size_t pos = kHead.size();
  auto command = read_json_string(body, pos);
  if (!command || body.substr(pos, kArgs.size()) != kArgs) return std::nullopt;
  return CallHead{std::move(*command), pos + kArgs.size()};
}

std::optional<std::expected<json, std::string>> read_call_args(std::string_view text, const CallHead& head) {
  // Positions in errors count from the envelope, after the key.
  const std::string_view body = text.substr(kKeyLength);
  std::size_t pos = head.args_at;
  auto args = read_json_value(body, pos, kMaxArgDepth);
  if (!args)
    return std::unexpected("invalid args for command `" + head.command + "`: " +
                           (args.error().kind == ReadError::Kind::too_deep
                                ? "nested deeper than " + std::to_string(kMaxArgDepth) + " levels"
                                : args.error().message));
  if (body.substr(pos) != "}") return std::nullopt;
  return args->is_object() ? std::move(*args) : json::object();
}

std::optional<CallMessage> read_call(std::string_view text, std::string_view key) {
  auto head = read_call_head(text, key);
  if (!head) return std::nullopt;
  auto args = read_call_args(text, *head);
  if (!args) return std::nullopt;
  return CallMessage{std::move(head->command), std::move(*args)};
}

std::optional<std::string_view> read_hello(std::string_view text, std::string_view secret) {
  if (secret.size() != kKeyLength || text.size() < 1 + kKeyLength || text[0] != kHelloTag ||
      !same_secret(text.substr(1, kKeyLength), secret))
    return std::nullopt;
  return text.substr(1 + kKeyLength);
}

}  // namespace deskview::detail
