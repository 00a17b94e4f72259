#pragma once
// The window and panel-window commands. Each answers `call` itself. own_page: the caller
// check's verdict for the calling window; start_address: the settled start address.
#include <memory>
#include <string>

#include "deskview/invoke.hpp"

namespace talvo::shell {

void gate_open(const std::shared_ptr<deskview::Invocation>& call, bool own_page);  // also talvo_gate_show
void app_ready(const std::shared_ptr<deskview::Invocation>& call, bool own_page);
void window_ctl(const std::shared_ptr<deskview::Invocation>& call);  // task
void open_window(const std::shared_ptr<deskview::Invocation>& call, std::string start_address);  // task
void open_app_window(const std::shared_ptr<deskview::Invocation>& call, const std::string& start_address);

}  // namespace talvo::shell
