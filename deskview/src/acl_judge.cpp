// The access check of every page call: a lookup by key and the precompiled pattern tests of
// at most a few entries. The bridge hands over the page's address already parsed; other callers'
// text is parsed at most once per call, and only when a remote entry has to be tested.
#include "deskview/acl.hpp"
#include "deskview/url.hpp"

namespace deskview::acl {
namespace {

class OriginView {
 public:
  explicit OriginView(const Origin& o) : origin_(o) {}

  bool matches(const AccessEntry& e) {
    if (origin_.local) return e.local();
    if (e.local()) return false;
    if (origin_.parsed) return e.remote->matches(*origin_.parsed);
    if (!parsed_) parsed_ = Url::parse(origin_.url);  // once per call, only when needed
    return *parsed_ && e.remote->matches(**parsed_);
  }

 private:
  const Origin& origin_;
  std::optional<std::optional<Url>> parsed_;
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
