// Absolute addresses on GLib's GUri, brought in line with how browsers read http(s) addresses:
// the web view and every check in the program must agree on what host an address names.
#include "deskview/url.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string>
#include <vector>

namespace deskview {
namespace {

struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};
using GStr = std::unique_ptr<gchar, GFreeDeleter>;

struct UriDeleter {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// GUri re-encodes what it reads ("%41" comes back as "A", "%2f" as "%2F"). Every "%" is handed to it
// as "%25", which it leaves alone, and turned back afterwards, so escapes stay exactly as written.
std::string protect_percent(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '%')
      out += "%25";
    else
      out += c;
  }
  return out;
}

std::string restore_percent(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && text[i + 1] == '2' && text[i + 2] == '5') {
      out += '%';
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

// Leading and trailing controls and blanks are dropped and tabs and line breaks removed anywhere,
// as a browser does before it reads an address.
std::string strip_input(std::string_view text) {
  while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  bool clean = true;
  for (char c : text) clean = clean && c != '\t' && c != '\n' && c != '\r';
  if (clean) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// The scheme at the start of text (lower-cased), or empty when there is none.
std::string leading_scheme(std::string_view text) {
  if (text.empty() || !g_ascii_isalpha(text[0])) return {};
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') {
      std::string s(text.substr(0, i));
      for (auto& ch : s) ch = g_ascii_tolower(ch);
      return s;
    }
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

// For special schemes a browser reads "\" as "/" outside the query and fragment; reading it
// otherwise would let "https://evil.example\@good.example/" pass a host check for good.example.
void backslashes_to_slashes(std::string& s) {
  for (char& c : s) {
    if (c == '?' || c == '#') break;
    if (c == '\\') c = '/';
  }
}

// "https:host", "https:/host" and "https:///host" all name the host, as in a browser.
void fix_authority_slashes(std::string& s, std::size_t scheme_len) {
  std::size_t i = scheme_len + 1;
  while (i < s.size() && s[i] == '/') ++i;
  if (i - scheme_len - 1 != 2) s.replace(scheme_len + 1, i - scheme_len - 1, "//");
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

std::string percent_decode(std::string_view s) {
  if (s.find('%') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && g_ascii_isxdigit(s[i + 1]) && g_ascii_isxdigit(s[i + 2])) {
      out += static_cast<char>(g_ascii_xdigit_value(s[i + 1]) * 16 + g_ascii_xdigit_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// One part of a numeric host: decimal, "0x" hex or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  if (part.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : part) {
    int d = g_ascii_xdigit_value(c);
    if (d < 0 || d >= base || (base == 10 && !g_ascii_isdigit(c))) return std::nullopt;
    // Past any part's range the value no longer matters, but the rest must still be digits:
    // "4294967296talvo" is a name.
    if (v <= 0xffffffffull) v = v * base + d;
  }
  return std::min(v, std::uint64_t{0x100000000ull});
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = host.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(host.substr(start));
      break;
    }
    parts.push_back(host.substr(start, dot - start));
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

// A host whose last label is a number is an IPv4 address (browsers read "127.1" as 127.0.0.1).
bool ends_in_number(std::string_view host) {
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  auto dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && g_ascii_isdigit(c);
  if (digits) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return std::nullopt;
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - nums.size(); ++i) limit *= 256;
  if (nums.back() >= limit) return std::nullopt;
  std::uint64_t addr = nums.back();
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) addr += nums[i] << (8 * (3 - i));
  return std::to_string((addr >> 24) & 255) + "." + std::to_string((addr >> 16) & 255) + "." +
         std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

std::optional<std::string> parse_ipv6(const std::string& inner) {
  if (inner.find('%') != std::string::npos) return std::nullopt;  // no zone identifiers in a web address
  GInetAddress* a = g_inet_address_new_from_string(inner.c_str());
  if (!a || g_inet_address_get_family(a) != G_SOCKET_FAMILY_IPV6) {
    if (a) g_object_unref(a);
    return std::nullopt;
  }
  // Written as browsers write it: GLib keeps the dotted form of IPv4-mapped addresses
  // ("::ffff:127.0.0.1"), browsers give every address in hex pieces ("::ffff:7f00:1").
  const guint8* bytes = g_inet_address_to_bytes(a);
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
  g_object_unref(a);
  std::size_t run_start = 8, run_length = 1;  // the first longest run of two or more zero pieces
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > run_length) run_start = i, run_length = j - i;
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == run_start) {
      out += i == 0 ? "::" : ":";
      i += run_length - 1;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = pieces[i] >> shift & 15;
      if (leading && d == 0 && shift > 0) continue;
      leading = false;
      out += kHexDigits[d];
    }
    if (i != 7) out += ':';
  }
  return out + "]";
}

// Characters a browser drops from a name before anything else (soft hyphen, zero-width space,
// variation selectors...). GLib drops only some of them and keeps U+180F or U+2064 as part of a
// name, so they go before GLib sees the name.
bool ignored_in_names(gunichar c) {
  return c == 0x00AD || c == 0x034F || (c >= 0x180B && c <= 0x180D) || c == 0x180F || c == 0x200B ||
         c == 0x2060 || c == 0x2064 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0xE0100 && c <= 0xE01EF);
}

std::string without_ignored(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p))
    if (!ignored_in_names(g_utf8_get_char(p))) out.append(p, g_utf8_next_char(p) - p);
  return out;
}

// GLib maps names by the older IDNA rules, browsers by the newer ones, and the two differ on
// characters that one drops or folds and the other keeps or refuses (joiners, "⒈" read as "1.",
// "\u0345" kept or folded to "ι"). A name written in Unicode (less what browsers ignore) is
// taken only where they cannot differ that way: it reads back as it was written, up to case and
// composition.
bool plain_international_name(std::string_view written, const char* ascii) {
  if (written.ends_with('.')) written.remove_suffix(1);  // GLib drops the root's empty label
  GStr back(g_hostname_to_unicode(ascii));
  if (!back) return false;
  GStr lower(g_utf8_strdown(written.data(), static_cast<gssize>(written.size())));
  GStr folded(g_utf8_casefold(written.data(), static_cast<gssize>(written.size())));
  GStr want(g_utf8_normalize(lower.get(), -1, G_NORMALIZE_NFC));
  GStr want_folded(g_utf8_normalize(folded.get(), -1, G_NORMALIZE_NFC));
  GStr got(g_utf8_normalize(back.get(), -1, G_NORMALIZE_NFC));
  // Where case folding is more than lower case ("ß", "ς", "\u0345"), the two readings part.
  return want && want_folded && got && std::string_view(want.get()) == std::string_view(got.get()) &&
         std::string_view(want_folded.get()) == std::string_view(got.get());
}

// The host of a special address: percent-decoded, international names to ASCII, lower case,
// numeric forms to dotted IPv4; nullopt when it is not a valid host.
std::optional<std::string> special_host(const std::string& raw, bool ipv6) {
  if (ipv6) return parse_ipv6(raw);
  std::string host = percent_decode(raw);
  bool all_ascii = true;
  for (unsigned char c : host) all_ascii = all_ascii && c < 0x80;
  // A plain ASCII name needs no IDNA mapping (GLib's would only lower its case, as below).
  if (!all_ascii) {
    if (!g_utf8_validate(host.data(), static_cast<gssize>(host.size()), nullptr)) return std::nullopt;
    if (host.find('\0') != std::string::npos) return std::nullopt;
    const std::string written = without_ignored(host);
    GStr ascii(g_hostname_to_ascii(written.c_str()));
    // A host of nothing but ignored characters is none.
    if (!ascii || !*ascii || !plain_international_name(written, ascii.get())) return std::nullopt;
    host = ascii.get();
    if (written.ends_with('.') && !host.ends_with('.')) host += '.';  // "a.example." is a host of its own
  }
  for (auto& c : host) {
    if (static_cast<unsigned char>(c) >= 0x80 || forbidden_domain_char(static_cast<unsigned char>(c)))
      return std::nullopt;
    c = g_ascii_tolower(c);
  }
  // An "xn--" label that does not decode is no name (a name written in Unicode was decoded above).
  if (all_ascii && host.find("xn--") != std::string::npos) {
    GStr uni(g_hostname_to_unicode(host.c_str()));
    if (!uni) return std::nullopt;
  }
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

// Characters a browser escapes in each part even when they are typed raw; GUri leaves them.
bool in_path_set(unsigned char c) {
  return c <= 0x20 || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
         c == '}' || c >= 0x7f;
}
bool in_query_set(unsigned char c, bool special) {
  return c <= 0x20 || c == '"' || c == '#' || c == '<' || c == '>' || (special && c == '\'') || c >= 0x7f;
}
bool in_fragment_set(unsigned char c) { return c <= 0x20 || c == '"' || c == '<' || c == '>' || c == '`' || c >= 0x7f; }
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

template <class Pred>
std::string escape_set(std::string s, Pred in_set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t first = 0;
  while (first < s.size() && !in_set(static_cast<unsigned char>(s[first]))) ++first;
  if (first == s.size()) return s;
  std::string out = s.substr(0, first);
  for (std::size_t i = first; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (in_set(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

const GUriFlags kFlags =
    static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_NON_DNS);

// Input made ready for GUri: stripped, backslashes and authority slashes fixed for special
// schemes, every "%" protected.
std::string prepare(std::string_view text, bool* special_out) {
  std::string s = strip_input(text);
  std::string scheme = leading_scheme(s);
  bool special = is_special(scheme);
  if (special) {
    backslashes_to_slashes(s);
    if (scheme != "file") fix_authority_slashes(s, scheme.size());
  }
  if (special_out) *special_out = special;
  return protect_percent(s);
}

}  // namespace

std::optional<std::uint16_t> Url::default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<Url> Url::parse(std::string_view text) {
  bool special = false;
  std::string prepared = prepare(text, &special);
  if (leading_scheme(prepared).empty()) return std::nullopt;  // relative text
  if (prepared.find('\0') != std::string::npos) return std::nullopt;  // GUri would cut the text there
  UriPtr uri(g_uri_parse(prepared.c_str(), kFlags, nullptr));
  if (!uri) return std::nullopt;

  Url u;
  u.scheme_ = g_uri_get_scheme(uri.get());
  for (auto& c : u.scheme_) c = g_ascii_tolower(c);

  const char* user = g_uri_get_user(uri.get());
  const char* password = g_uri_get_password(uri.get());
  const char* host = g_uri_get_host(uri.get());
  const char* path = g_uri_get_path(uri.get());
  const char* query = g_uri_get_query(uri.get());
  const char* fragment = g_uri_get_fragment(uri.get());

  if (host) {
    u.has_host_ = true;
    std::string raw = restore_percent(host);
    // GUri hands IPv6 literals back without their brackets; nothing else can hold a ":".
    bool ipv6 = raw.find(':') != std::string::npos;
    if (special) {
      if (raw.empty() || (u.scheme_ == "file" && raw == "localhost")) {
        if (u.scheme_ != "file") return std::nullopt;  // "https://" names no host
        u.host_.clear();
      } else {
        auto h = special_host(raw, ipv6);
        if (!h) return std::nullopt;
        u.host_ = std::move(*h);
      }
    } else if (ipv6) {
      auto h = parse_ipv6(raw);
      if (!h) return std::nullopt;
      u.host_ = std::move(*h);
    } else {
      for (unsigned char c : raw)
        if (forbidden_host_char(c)) return std::nullopt;
      u.host_ = std::move(raw);
    }
    if (user) u.username_ = escape_set(restore_percent(user), in_userinfo_set);
    if (password) u.password_ = escape_set(restore_percent(password), in_userinfo_set);
    int port = g_uri_get_port(uri.get());
    if (port >= 0) {
      auto def = Url::default_port(u.scheme_);
      if (!def || *def != port) u.port_ = static_cast<std::uint16_t>(port);
    }
  } else if (special) {
    return std::nullopt;  // special addresses always name a host
  }

  u.path_ = restore_percent(path ? path : "");
  if (special) {
    u.path_ = escape_set(std::move(u.path_), in_path_set);
    if (u.path_.empty()) u.path_ = "/";
  } else {
    u.path_ = escape_set(std::move(u.path_), [](unsigned char c) { return c < 0x20 || c >= 0x7f; });
  }
  if (query) u.query_ = escape_set(restore_percent(query), [special](unsigned char c) { return in_query_set(c, special); });
  if (fragment) u.fragment_ = escape_set(restore_percent(fragment), in_fragment_set);
  return u;
}

std::optional<Url> Url::join(std::string_view reference) const {
  std::string ref = strip_input(reference);
  if (is_special(scheme_)) {
    std::string ref_scheme = leading_scheme(ref);
    if (ref_scheme.empty() || ref_scheme == scheme_) backslashes_to_slashes(ref);
  }
  GStr joined(g_uri_resolve_relative(protect_percent(str()).c_str(), protect_percent(ref).c_str(), kFlags, nullptr));
  if (!joined) return std::nullopt;
  return parse(restore_percent(joined.get()));
}

std::string Url::origin() const {
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string o = scheme_ + "://" + host_;
    if (port_) o += ":" + std::to_string(*port_);
    return o;
  }
  return "null";
}

std::string Url::str() const {
  std::string s = scheme_ + ":";
  if (has_host_) {
    s += "//";
    if (!username_.empty() || !password_.empty()) {
      s += username_;
      if (!password_.empty()) s += ":" + password_;
      s += "@";
    }
    s += host_;
    if (port_) s += ":" + std::to_string(*port_);
  }
  s += path_;
  if (query_) s += "?" + *query_;
  if (fragment_) s += "#" + *fragment_;
  return s;
}

}  // namespace deskview
