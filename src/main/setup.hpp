#pragma once
#include <string>

#include "deskview/app.hpp"

namespace talvo::shell {

// Runs once when the event loop is ready: the download slots, the start-up sign-in hand-off,
// the main window with its injected script and web view policy, the sign-out watch.
deskview::Status setup_hook(deskview::App& app, const std::string& title, const std::string& start_address);

}  // namespace talvo::shell
