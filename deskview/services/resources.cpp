// The resources service: frees a native object a page holds by id (image, menu, tray icon).
#include "services.hpp"

namespace deskview::detail::services {

void register_resources(AppCore& app) {
  std::weak_ptr<AppCore> weak = app.weak_from_this();
  add_sync(app, "resources", "close", [weak](Invocation& inv) -> Result {
    auto core = weak.lock();
    if (!core) return std::unexpected("app is gone");
    auto rid = rid_arg(inv);
    if (!rid) return std::unexpected(rid.error());
    if (!core->resources_of(inv.webview_label())->close(*rid))
      return std::unexpected("resource id " + std::to_string(*rid) + " is invalid");
    return json(nullptr);
  });
}

}  // namespace deskview::detail::services
