#include "shared_record.hpp"

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "signin_dir.hpp"

namespace talvo::shared_signin {
namespace {

using nlohmann::ordered_json;
using json = nlohmann::json;

bool id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool token_byte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '+': case '-': case '.': case '/': case '=': case '_': case '~': return true;
    default: return false;
  }
}

template <class Pred>
bool all_of(std::string_view s, Pred p) {
  for (char c : s)
    if (!p(c)) return false;
  return true;
}

std::optional<std::uint8_t> as_u8(const json& j) {
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v <= 255) return static_cast<std::uint8_t>(v);
  } else if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    if (v >= 0 && v <= 255) return static_cast<std::uint8_t>(v);
  }
  return std::nullopt;
}

std::optional<std::int64_t> as_i64(const json& j) {
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(v);
    return std::nullopt;
  }
  if (j.is_number_integer()) return j.get<std::int64_t>();
  return std::nullopt;
}

std::optional<SharedRecord> from_fields(const json& v, const json& user_id, const json& token, const json& updated) {
  auto version = as_u8(v);
  auto at = as_i64(updated);
  if (!version || !at || !user_id.is_string() || !token.is_string()) return std::nullopt;
  SharedRecord r{*version, user_id.get<std::string>(), token.get<std::string>(), *at};
  if (r.v != 1 || !valid_user_id(r.user_id) || !valid_refresh_token(r.refresh_token)) return std::nullopt;
  return r;
}

}  // namespace

bool valid_user_id(std::string_view text) {
  return !text.empty() && text.size() <= 64 && all_of(text, id_byte);
}

bool valid_refresh_token(std::string_view text) {
  return text.size() >= 16 && text.size() <= 4096 && all_of(text, token_byte);
}

std::optional<SharedRecord> new_record(std::string user_id, std::string refresh_token, std::int64_t now_ms) {
  if (!valid_user_id(user_id) || !valid_refresh_token(refresh_token)) return std::nullopt;
  return SharedRecord{1, std::move(user_id), std::move(refresh_token), now_ms};
}

std::optional<SharedRecord> new_record(std::string user_id, std::string refresh_token) {
  return new_record(std::move(user_id), std::move(refresh_token), unix_millis_now());
}

std::string record_text(const SharedRecord& r) {
  ordered_json j;
  j["v"] = r.v;
  j["user_id"] = r.user_id;
  j["refresh_token"] = r.refresh_token;
  j["updated_at"] = r.updated_at;
  return j.dump();
}

std::optional<SharedRecord> parse_record(std::string_view text) {
  // The parser keeps the last of repeated keys; a repeated key of the record is refused, so
  // watch the top-level object's keys as they stream by.
  bool repeated = false;
  std::set<std::string> seen;
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (key == "v" || key == "user_id" || key == "refresh_token" || key == "updated_at")
        if (!seen.insert(key).second) repeated = true;
    }
    return true;
  };
  json j = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (j.is_discarded() || repeated) return std::nullopt;
  if (j.is_array()) {
    if (j.size() != 4) return std::nullopt;
    return from_fields(j[0], j[1], j[2], j[3]);
  }
  if (!j.is_object()) return std::nullopt;
  for (const char* key : {"v", "user_id", "refresh_token", "updated_at"})
    if (!j.contains(key)) return std::nullopt;
  return from_fields(j["v"], j["user_id"], j["refresh_token"], j["updated_at"]);
}

}  // namespace talvo::shared_signin
