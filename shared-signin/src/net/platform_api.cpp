/*
 * Turns the sign-in endpoints into typed results. Requests whose answer matters go through one
 * helper that sorts transport failures, statuses and unparsable bodies into ApiError; each caller
 * then checks the fields it needs and reports a missing one as a bad reply. Only the ticket
 * request carries a bearer token, while the others put their ticket or refresh token in the body.
 */
#include "net/platform_api.hpp"

#include <optional>

namespace talvo::shared_signin::net {
namespace {

using nlohmann::json;

// The status is judged before the body: a 401 is refused even with valid JSON, and a 302 or 500 is
// unavailable. A 204 with an empty body passes the status checks but ends as bad_reply, since
// empty text is no JSON.
ApiResult<json> call(const HttpClient& client, std::string_view path, const json& body,
                     std::optional<std::string_view> bearer = std::nullopt) {
  auto reply = client.post_json(path, body, bearer);
  if (!reply) return std::unexpected(ApiError::unavailable);
  if (reply->status == 401 || reply->status == 403) return std::unexpected(ApiError::refused);
  if (reply->status < 200 || reply->status > 299) return std::unexpected(ApiError::unavailable);
  json parsed = json::parse(reply->body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::unexpected(ApiError::bad_reply);
  return parsed;
}

// The pointer leads into `j` and is valid only while that value lives unchanged. Null stands for
// both a missing key and a value that is no object.
const json* field(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// A number or null under the key counts as missing; nothing is converted to text.
std::optional<std::string> text_field(const json& j, const char* key) {
  const json* f = field(j, key);
  if (!f || !f->is_string()) return std::nullopt;
  return f->get<std::string>();
}

}  // namespace

std::string_view code(ApiError error) {
  switch (error) {
    case ApiError::refused: return "refused";
    case ApiError::unavailable: return "unavailable";
    case ApiError::bad_reply: return "bad-reply";
  }
  // Reached only by a value that is none of the enumerators.
  return "unavailable";
}

ApiResult<std::string> request_ticket(const HttpClient& client, std::string_view access) {
  auto reply = call(client, "/api/sso/ticket", json{{"panel", "sivo-desktop"}}, access);
  if (!reply) return std::unexpected(reply.error());
  auto ticket = text_field(*reply, "ticket");
  // A ticket of 15 bytes is a bad reply, one of 16 is accepted.
  if (!ticket || ticket->size() < 16) return std::unexpected(ApiError::bad_reply);
  return *ticket;
}

ApiResult<ClientSession> client_session(const HttpClient& client, std::string_view ticket) {
  auto reply = call(client, "/api/sso/client-session", json{{"ticket", ticket}});
  if (!reply) return std::unexpected(reply.error());
  // Points into `reply`, which therefore has to stay in place until the id has been copied out.
  const json* user = field(*reply, "user");
  auto id = user ? text_field(*user, "id") : std::nullopt;
  auto token = text_field(*reply, "token");
  auto refresh_token = text_field(*reply, "refreshToken");
  if (!id || id->empty() || !token || !refresh_token) return std::unexpected(ApiError::bad_reply);
  return ClientSession{*id, *token, *refresh_token};
}

ApiResult<Tokens> refresh(const HttpClient& client, std::string_view refresh_token) {
  auto reply = call(client, "/api/auth/refresh", json{{"refreshToken", refresh_token}});
  if (!reply) return std::unexpected(reply.error());
  auto token = text_field(*reply, "token");
  auto next = text_field(*reply, "refreshToken");
  // Both tokens are required, so a caller never gets a new access token without the refresh token
  // that came with it.
  if (!token || !next) return std::unexpected(ApiError::bad_reply);
  return Tokens{*token, *next};
}

// Blocks until the request ends or the client's time limit passes, and discards errors as well as
// replies.
void logout(const HttpClient& client, std::string_view refresh_token) {
  (void)client.post_json("/api/auth/logout", json{{"everywhere", true}, {"refreshToken", refresh_token}});
}

}  // namespace talvo::shared_signin::net
