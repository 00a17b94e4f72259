#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvo::shared_signin {

// The one sign-in every shell of the platform shares, kept in the credential store as
// compact JSON {"v":1,"user_id":..,"refresh_token":..,"updated_at":..} in this key order.
struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;
  std::int64_t updated_at = 0;  // Unix milliseconds of the last write
  bool operator==(const SharedRecord&) const = default;
};

// 1 to 64 bytes of ASCII letters, digits, "_" and "-".
bool valid_user_id(std::string_view text);
// 16 to 4096 bytes of ASCII letters, digits and "+-./=_~".
bool valid_refresh_token(std::string_view text);

// nullopt when either text fails its rule; updated_at is now (or `now_ms`).
std::optional<SharedRecord> new_record(std::string user_id, std::string refresh_token);
std::optional<SharedRecord> new_record(std::string user_id, std::string refresh_token, std::int64_t now_ms);

std::string record_text(const SharedRecord& record);
// Object or array form; unknown keys are ignored; a missing, repeated or ill-typed key, v other
// than 1, or a text failing its rule gives nullopt. updated_at is not checked.
std::optional<SharedRecord> parse_record(std::string_view text);

}  // namespace talvo::shared_signin
