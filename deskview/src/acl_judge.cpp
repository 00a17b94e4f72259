// The access check of every page call: a lookup by key and the precompiled pattern tests of
// at most a few entries. The page's address is parsed at most once per call, and only when a
// remote entry has to be tested.
#include "deskview/acl.hpp"
#include "deskview/url.hpp"

namespace deskview::acl {
namespace {

// The last page address parsed on this thread. Calls come in runs from the same page, so most
// checks skip the parse; the result depends on the text alone, so it never goes stale.
struct ParsedAddress {
  std::string text;
  std::optional<Url> url;
  bool valid = false;
};

const std::optional<Url>& parse_cached(const std::string& text) {
  thread_local ParsedAddress last;
  if (!last.valid || last.text != text) {
    last.url = Url::parse(text);
    last.text = text;
    last.valid = true;
  }
  return last.url;
}

class OriginView {
 public:
  explicit OriginView(const Origin& o) : origin_(o) {}

  bool matches(const AccessEntry& e) {
    if (origin_.local) return e.local();
    if (e.local()) return false;
    if (origin_.parsed) return e.remote->matches(*origin_.parsed);
    if (!url_) url_ = &parse_cached(origin_.url);
    return url_->has_value() && e.remote->matches(**url_);
  }

 private:
  const Origin& origin_;
  const std::optional<Url>* url_ = nullptr;
};

bool labels_match(const AccessEntry& e, std::string_view window, std::string_view webview) {
  for (const auto& g : e.webviews)
    if (g.matches(webview)) return true;
  for (const auto& g : e.windows)
    if (g.matches(window)) return true;
  return false;
}

bool is_app_command(std::string_view key) { return !key.starts_with("plugin:"); }

}  // namespace

Judge::Judge(ManifestTable manifests, AccessTable table) : manifests_(std::move(manifests)), table_(std::move(table)) {}

bool Judge::admits(std::string_view key, std::string_view window_label, std::string_view webview_label,
                   const Origin& origin) const {
  OriginView from(origin);
  // A refusal wins over any grant, whatever window calls.
  if (auto d = table_.denied.find(key); d != table_.denied.end())
    for (const auto& e : d->second)
      if (from.matches(e)) return false;
  // Without a manifest of its own, the app's commands are open to its own local content.
  if (!table_.has_app_manifest && origin.local && is_app_command(key)) return true;
  auto row = table_.allowed.find(key);
  if (row == table_.allowed.end()) return false;
  for (const auto& e : row->second)
    if (labels_match(e, window_label, webview_label) && from.matches(e)) return true;
  return false;
}

}  // namespace deskview::acl
