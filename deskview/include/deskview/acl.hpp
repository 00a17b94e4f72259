#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace deskview::acl {

// Where a call comes from: the app's own local content, or a page at an address
// (the address committed for the document that sent the call).
struct Origin {
  bool local = false;
  std::string url;
};

// The access authority the bridge consults for every call, before any command runs.
class Authority {
 public:
  virtual ~Authority() = default;
  virtual bool admits(std::string_view key, std::string_view window_label, std::string_view webview_label,
                      const Origin& origin) const = 0;
};

// Admits everything; used when an application carries no access tables.
std::shared_ptr<const Authority> admit_all();

}  // namespace deskview::acl
