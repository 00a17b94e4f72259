#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace talvo::shared_signin::net {

enum class ApiError {
  refused,      // 401 or 403
  unavailable,  // any other status outside 2xx, or no answer
  bad_reply,    // a body that is no JSON or lacks a field
};
// "refused", "unavailable", "bad-reply"
std::string_view code(ApiError error);

template <class T>
using ApiResult = std::expected<T, ApiError>;

struct ClientSession {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};
struct Tokens {
  std::string token;
  std::string refresh_token;
};

// POST /api/sso/ticket with the page's access token: a ticket of at least 16 bytes.
ApiResult<std::string> request_ticket(const HttpClient& client, std::string_view access);
// POST /api/sso/client-session: the user and a session of its own for this device.
ApiResult<ClientSession> client_session(const HttpClient& client, std::string_view ticket);
// POST /api/auth/refresh: a new access token and refresh token.
ApiResult<Tokens> refresh(const HttpClient& client, std::string_view refresh_token);
// POST /api/auth/logout, everywhere; the answer does not matter.
void logout(const HttpClient& client, std::string_view refresh_token);

}  // namespace talvo::shared_signin::net
