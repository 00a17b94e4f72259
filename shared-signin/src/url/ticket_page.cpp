#include "url/ticket_page.hpp"

#include <talvo/build_settings.hpp>

#include "signin_text.hpp"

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

// The address as a browser reads an http(s) one: tabs and line breaks dropped anywhere, "\" as
// "/" before the query. Read otherwise, "/\host" or "/<tab>/host" would pass the "//" rule
// below and still name another host to the page that follows the return path.
std::string browser_text(std::string_view address) {
  std::string text;
  text.reserve(address.size());
  bool before_query = true;
  for (char c : address) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '?' || c == '#') before_query = false;
    text += before_query && c == '\\' ? '/' : c;
  }
  return text;
}

}  // namespace

std::string return_path(std::string_view address) {
  const std::string text = browser_text(trim(address));
  std::string_view rest = text;
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) rest.remove_prefix(scheme_end + 3);
  std::string path;
  auto at = rest.find_first_of("/?#");
  if (at == std::string_view::npos)
    path = "/";
  else if (rest[at] == '/')
    path = std::string(rest.substr(at));
  else
    path = "/" + std::string(rest.substr(at));
  // "//host" would name another host to the page that follows it
  std::size_t drop = 0;
  while (path.size() - drop > 1 && path.compare(drop, 2, "//") == 0) ++drop;
  return path.substr(drop);
}

std::string ticket_page_address(std::string_view ticket, std::string_view next_path) {
  return base_address() + "/api/sso/session?ticket=" + percent_encode(ticket) + "&next=" + percent_encode(next_path);
}

}  // namespace talvo::shared_signin
