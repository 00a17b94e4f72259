// Access-control building blocks: permission names, capabilities read from JSON and the
// compiled patterns that the judge matches window labels and page addresses with.
#include "deskview/acl.hpp"

#include "deskview/url.hpp"

namespace deskview::acl {
namespace {

class AdmitAll final : public Authority {
 public:
  bool admits(std::string_view, std::string_view, std::string_view, const Origin&) const override { return true; }
};

std::string dashed(std::string_view command) {
  std::string s(command);
  for (auto& c : s)
    if (c == '_') c = '-';
  return s;
}

std::expected<std::vector<std::string>, std::string> string_list(const json& obj, const char* field, bool required) {
  std::vector<std::string> out;
  if (!obj.contains(field)) {
    if (required) return std::unexpected(std::string("capability has no \"") + field + "\"");
    return out;
  }
  const json& v = obj.at(field);
  if (!v.is_array()) return std::unexpected(std::string("capability \"") + field + "\" is not a list");
  for (const auto& item : v) {
    if (!item.is_string()) return std::unexpected(std::string("capability \"") + field + "\" holds a non-text item");
    out.push_back(item.get<std::string>());
  }
  return out;
}

bool is_scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Pattern syntax this reader does not implement (named groups, regular expressions, escapes,
// modifiers) is refused rather than read as literal text.
bool has_unsupported_syntax(std::string_view s) { return s.find_first_of(":(){}\\+") != std::string_view::npos; }

// The dot of the root at the end of a host is no empty label.
bool has_empty_label(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  return host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos;
}

}  // namespace

std::shared_ptr<const Authority> admit_all() {
  static const auto instance = std::make_shared<const AdmitAll>();
  return instance;
}

std::string allow_identifier(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_identifier(std::string_view command) { return "deny-" + dashed(command); }

void add_command_permissions(Manifest& manifest, std::string_view command) {
  Permission allow;
  allow.identifier = allow_identifier(command);
  allow.commands.allow.emplace_back(command);
  Permission deny;
  deny.identifier = deny_identifier(command);
  deny.commands.deny.emplace_back(command);
  manifest.permissions.insert_or_assign(allow.identifier, std::move(allow));
  manifest.permissions.insert_or_assign(deny.identifier, std::move(deny));
}

std::expected<Capability, std::string> parse_capability(const json& value) {
  if (!value.is_object()) return std::unexpected("capability is not an object");
  Capability cap;
  if (!value.contains("identifier") || !value.at("identifier").is_string())
    return std::unexpected("capability has no \"identifier\"");
  cap.identifier = value.at("identifier").get<std::string>();
  auto windows = string_list(value, "windows", true);
  if (!windows) return std::unexpected(windows.error());
  cap.windows = std::move(*windows);
  auto webviews = string_list(value, "webviews", false);
  if (!webviews) return std::unexpected(webviews.error());
  cap.webviews = std::move(*webviews);
  if (value.contains("local")) {
    if (!value.at("local").is_boolean()) return std::unexpected("capability \"local\" is not true or false");
    cap.local = value.at("local").get<bool>();
  }
  auto remote = string_list(value, "remote", false);
  if (!remote) return std::unexpected(remote.error());
  cap.remote = std::move(*remote);
  auto permissions = string_list(value, "permissions", false);
  if (!permissions) return std::unexpected(permissions.error());
  cap.permissions = std::move(*permissions);
  auto denied = string_list(value, "denied", false);
  if (!denied) return std::unexpected(denied.error());
  cap.denied = std::move(*denied);
  return cap;
}

// ---- Glob ---------------------------------------------------------------------------------

Glob Glob::compile(std::string_view pattern) {
  Glob g;
  g.source_ = std::string(pattern);
  std::size_t start = 0;
  for (;;) {
    auto star = pattern.find('*', start);
    if (star == std::string_view::npos) {
      g.pieces_.emplace_back(pattern.substr(start));
      break;
    }
    g.starred_ = true;
    g.pieces_.emplace_back(pattern.substr(start, star - start));
    start = star + 1;
  }
  return g;
}

bool Glob::matches(std::string_view text) const {
  if (!starred_) return text == source_;
  const std::string& first = pieces_.front();
  const std::string& last = pieces_.back();
  if (text.size() < first.size() + last.size()) return false;
  if (!text.starts_with(first) || !text.ends_with(last)) return false;
  // The pieces between the first and the last star, leftmost match each: a later piece can
  // only gain room by an earlier one matching as early as it can.
  std::string_view middle = text.substr(first.size(), text.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < pieces_.size(); ++i) {
    auto at = middle.find(pieces_[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + pieces_[i].size());
  }
  return true;
}

// ---- UrlPattern ---------------------------------------------------------------------------

std::expected<UrlPattern, std::string> UrlPattern::compile(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return std::unexpected("address pattern \"" + std::string(text) + "\": " + std::string(why));
  };
  UrlPattern p;
  p.source_ = std::string(text);

  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return fail("no scheme");
  for (std::size_t i = 0; i < sep; ++i)
    if (!is_scheme_char(text[i], i == 0)) return fail("the scheme must be plain text");
  p.scheme_ = std::string(text.substr(0, sep));
  for (auto& c : p.scheme_)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  std::string_view rest = text.substr(sep + 3);
  auto auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  rest = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
  if (authority.find('@') != std::string_view::npos) return fail("user information is not supported");

  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("unclosed IPv6 address");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("text after the IPv6 address");
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return fail("empty port");
  }
  if (host.empty()) return fail("no host");

  if (host.find('*') == std::string_view::npos) {
    // A literal host is read exactly as a page address's host is, so both sides compare alike.
    auto u = Url::parse(p.scheme_ + "://" + std::string(host) + "/");
    if (!u || u->host().empty()) return fail("the host is not valid");
    p.host_ = Glob::compile(u->host());
  } else {
    std::string h(host);
    for (auto& c : h) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '*';
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
        ok = true;
      }
      if (!ok) return fail("a host with \"*\" may hold only letters, digits, \"-\", \"_\" and \".\"");
    }
    p.host_ = Glob::compile(h);
  }

  if (!port.empty() && port != "*") {
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return fail("the port is not a number");
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 65535) return fail("the port is out of range");
    }
    p.any_port_ = false;
    auto def = Url::default_port(p.scheme_);
    if (!def || *def != value) p.port_ = static_cast<std::uint16_t>(value);
  }

  auto take = [&rest](char until_a, char until_b) {
    auto end = rest.find_first_of(std::string{until_a, until_b});
    std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    return part;
  };
  std::string_view path, query, fragment;
  if (!rest.empty() && rest.front() == '/') path = take('?', '#');
  if (!rest.empty() && rest.front() == '?') query = take('#', '#').substr(1);
  if (!rest.empty() && rest.front() == '#') fragment = rest.substr(1);
  for (auto part : {path, query, fragment})
    if (has_unsupported_syntax(part)) return fail("named groups, expressions and escapes are not supported");
  if (!path.empty() && path != "/") p.path_ = Glob::compile(path);
  if (!query.empty()) p.query_ = Glob::compile(query);
  if (!fragment.empty()) p.fragment_ = Glob::compile(fragment);
  return p;
}

bool UrlPattern::matches(const Url& url) const {
  if (url.scheme() != scheme_) return false;
  if (!host_.matches(url.host())) return false;
  if (host_.starred() && has_empty_label(url.host())) return false;
  if (!any_port_ && url.port() != port_) return false;
  if (!path_.matches(url.path())) return false;
  static const std::string kEmpty;
  if (!query_.matches(url.query() ? *url.query() : kEmpty)) return false;
  if (!fragment_.matches(url.fragment() ? *url.fragment() : kEmpty)) return false;
  return true;
}

}  // namespace deskview::acl
