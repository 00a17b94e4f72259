#include "services.hpp"

namespace deskview::detail {

void register_core_services(AppCore& app) {
  services::register_event(app);
}

}  // namespace deskview::detail
