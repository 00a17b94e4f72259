// The framework's core services, reached by pages as "plugin:<service>|<command>".
#pragma once
#include "core.hpp"

namespace deskview::detail::services {

void register_event(AppCore& app);

// Adds "plugin:<service>|<command>" answering body's result at once on the main thread.
void add_sync(AppCore& app, std::string_view service, std::string_view command,
              std::function<Result(Invocation&)> body);

}  // namespace deskview::detail::services
