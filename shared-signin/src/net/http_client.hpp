#pragma once
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace talvo::shared_signin::net {

inline constexpr const char* kUserAgent = "TalvoDesktop-Signin/0.1.0";

struct HttpReply {
  long status = 0;
  std::string body;
};

// A blocking HTTPS client for the platform's sign-in API (libcurl, the system trust store,
// no redirects). Safe to share between threads: every request has its own handle.
class HttpClient {
 public:
  struct Limits {
    std::chrono::milliseconds connect{4000};
    std::chrono::milliseconds total{8000};
  };
  explicit HttpClient(std::string base, Limits limits);
  HttpClient();  // the platform's base address with the sign-in limits

  // POSTs `body` as JSON (keys in byte order) to base + path. No answer at all (connection,
  // TLS, time limit) is an error text; any status is a reply.
  std::expected<HttpReply, std::string> post_json(std::string_view path, const nlohmann::json& body,
                                                  std::optional<std::string_view> bearer = std::nullopt) const;

  const std::string& base() const { return base_; }

 private:
  std::string base_;
  Limits limits_;
};

}  // namespace talvo::shared_signin::net
