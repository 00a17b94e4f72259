#pragma once
#include <memory>
#include <string>

#include "deskview/invoke.hpp"
#include "main/start_address.hpp"

namespace talvo::signin {

// The main window's first address: the platform's ticket page when the shared sign-in could
// be handed over, else the start address.
std::string first_address(const std::string& start_address);
// When the shared sign-in is on: the focus handler and the watch thread on the main window.
void start_watch(deskview::Window& main_window, const std::string& start_address);

}  // namespace talvo::signin

namespace talvo::shell {

// The one-shot command-line modes; answers the process exit status.
int run_one_shot(const Switches& switches);

}  // namespace talvo::shell
