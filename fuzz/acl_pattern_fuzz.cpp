// The capability's address patterns against page addresses. Input: pattern, NUL, address.
// - "*" globs match as a plain reference matcher does;
// - a page's own origin, as a pattern, admits the page;
// - "scheme://*.parent" admits an address exactly when its host is one or more whole, non-empty
//   labels in front of the parent, on that scheme.
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "deskview/acl.hpp"
#include "deskview/url.hpp"

namespace {

using deskview::Url;
using deskview::acl::Glob;
using deskview::acl::UrlPattern;
using talvo::fuzz::require;
using talvo::fuzz::shown;

// Whether text matches a pattern in which "*" stands for any run of characters (table of
// prefixes: row i, column j = pattern[0, i) matches text[0, j)).
bool reference_glob(std::string_view pattern, std::string_view text) {
  std::vector<bool> row(text.size() + 1, false);
  row[0] = true;
  for (char p : pattern) {
    std::vector<bool> next(text.size() + 1, false);
    for (std::size_t j = 0; j <= text.size(); ++j) {
      if (p == '*')
        next[j] = row[j] || (j > 0 && next[j - 1]);
      else
        next[j] = j > 0 && row[j - 1] && text[j - 1] == p;
    }
    row = std::move(next);
  }
  return row[text.size()];
}

bool whole_labels(std::string_view front) {
  return !front.empty() && front.front() != '.' && front.back() != '.' && front.find("..") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = talvo::fuzz::text_of(data, size);
  const auto [pattern, address] = talvo::fuzz::split_at_nul(input);
  if (pattern.size() > 256 || address.size() > 256) return 0;  // the reference matcher is quadratic

  require(Glob::compile(pattern).matches(address) == reference_glob(pattern, address),
          "a glob matches as the reference does",
          [&] { return "glob " + shown(pattern) + "\ntext " + shown(address); });

  const auto compiled = UrlPattern::compile(pattern);
  const auto url = Url::parse(address);
  if (compiled && url) (void)compiled->matches(*url);
  if (!url || (url->scheme() != "https" && url->scheme() != "http") || url->host().empty()) return 0;
  // Patterns name hosts in letters, digits, "-", "_" and dots (or IPv6); "*" is their wildcard.
  for (char c : url->host())
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.') &&
        url->host().front() != '[')
      return 0;

  const auto own = UrlPattern::compile(url->origin());
  require(own && own->matches(*url), "a page's own origin admits it",
          [&] { return url->origin() + " vs " + url->str(); });

  // The parent is what the pattern names after "*." (or, without one, the address's host less
  // its first label).
  std::string parent;
  if (pattern.starts_with("*.")) {
    parent = std::string(pattern.substr(2));
  } else {
    const auto dot = url->host().find('.');
    if (dot == std::string::npos) return 0;
    parent = url->host().substr(dot + 1);
  }
  if (parent.find('*') != std::string::npos) return 0;  // a parent that is a glob itself has no one suffix
  const auto wild = UrlPattern::compile(url->scheme() + "://*." + parent);
  if (!wild) return 0;
  const std::string& host = url->host();
  const std::string suffix = "." + parent;
  const bool want = host.size() > suffix.size() && host.ends_with(suffix) &&
                    whole_labels(std::string_view(host).substr(0, host.size() - suffix.size())) &&
                    !parent.starts_with('.') && parent.find("..") == std::string::npos &&
                    !(parent.ends_with('.') && parent.size() > 1 && parent[parent.size() - 2] == '.');
  require(wild->matches(*url) == want, "*. admits whole labels in front of the parent",
          [&] { return "pattern " + wild->source() + "\naddress " + url->str(); });
  return 0;
}
