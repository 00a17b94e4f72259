/*
 * Calls the register function of each core service in turn on one application, so that pages can
 * reach their commands.
 */
#include "services.hpp"

namespace deskview::detail {

void register_core_services(AppCore& app) {
  services::register_event(app);
  services::register_app(app);
  services::register_image(app);
  services::register_path(app);
  services::register_resources(app);
  services::register_webview(app);
  services::register_window(app);
  services::register_menu(app);
  services::register_tray(app);
}

}  // namespace deskview::detail
