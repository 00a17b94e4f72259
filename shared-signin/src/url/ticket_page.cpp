#include "url/ticket_page.hpp"

#include <talvo/build_settings.hpp>

namespace talvo::shared_signin {

std::string base_address() { return "https://" + std::string(talvo::settings::platform_host); }

std::string percent_encode(std::string_view bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out;
}

namespace {

bool c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The address as the URL parser first reads it: C0 controls and spaces cut from both ends, tabs
// and line breaks dropped anywhere. deskview's Url reads addresses the same way; this library,
// shared by the platform's shells, does not link deskview (the return_path fuzz target keeps the
// two in step with a browser).
std::string browser_text(std::string_view address) {
  while (!address.empty() && c0_or_space(address.front())) address.remove_prefix(1);
  while (!address.empty() && c0_or_space(address.back())) address.remove_suffix(1);
  std::string text;
  text.reserve(address.size());
  for (char c : address)
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  return text;
}

// The length of "scheme:" when the address starts with one that a browser reads with an
// authority after any run of "/" and "\" (as "https:\\host" or "https:host"), else 0.
std::size_t special_scheme_length(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return 0;
  std::string scheme;
  for (char c : text.substr(0, colon)) scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (std::string_view special : {"http", "https", "ws", "wss", "ftp"})
    if (scheme == special) return colon + 1;
  return 0;
}

}  // namespace

std::string return_path(std::string_view address) {
  const std::string text = browser_text(address);
  std::string_view rest = text;
  if (const auto scheme = special_scheme_length(rest)) {
    rest.remove_prefix(scheme);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
  }
  std::string path;
  const auto at = rest.find_first_of("/\\?#");
  if (at == std::string_view::npos)
    path = "/";
  else if (rest[at] == '/' || rest[at] == '\\')
    path = std::string(rest.substr(at));
  else
    path = "/" + std::string(rest.substr(at));
  // The page resolves the path as a browser does, "\" before the query as "/"; written so
  // here, "/\host" cannot pass the "//" rule below.
  for (char& c : path) {
    if (c == '?' || c == '#') break;
    if (c == '\\') c = '/';
  }
  // "//host" would name another host to the page that follows it
  std::size_t drop = 0;
  while (path.size() - drop > 1 && path.compare(drop, 2, "//") == 0) ++drop;
  return path.substr(drop);
}

std::string ticket_page_address(std::string_view ticket, std::string_view next_path) {
  return base_address() + "/api/sso/session?ticket=" + percent_encode(ticket) + "&next=" + percent_encode(next_path);
}

}  // namespace talvo::shared_signin
