#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace deskview {

// An absolute address, normalised the way the URL standard does it for http(s):
// scheme and host lower-cased, international host names in their ASCII form,
// the scheme's default port dropped, an empty http(s) path serialised as "/".
class Url {
 public:
  // Absolute addresses only; relative references and text that is no address give nullopt.
  static std::optional<Url> parse(std::string_view text);
  // The port a scheme's addresses use when they name none (http 80, https 443, ws 80, wss 443,
  // ftp 21); nullopt for other schemes.
  static std::optional<std::uint16_t> default_port(std::string_view scheme);
  // Resolves a reference (relative or absolute) against this address.
  std::optional<Url> join(std::string_view reference) const;

  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool has_host() const { return has_host_; }
  const std::string& host() const { return host_; }  // empty when there is none
  std::optional<std::uint16_t> port() const { return port_; }  // nullopt when absent or default
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }  // without the "?"
  const std::optional<std::string>& fragment() const { return fragment_; }  // without the "#"

  // "scheme://host[:port]" for http(s), ws(s) and ftp; "null" otherwise.
  std::string origin() const;
  // The whole normalised address.
  std::string str() const;

  bool operator==(const Url&) const = default;

 private:
  std::string scheme_, username_, password_, host_, path_;
  bool has_host_ = false;
  std::optional<std::uint16_t> port_;
  std::optional<std::string> query_, fragment_;
};

}  // namespace deskview
