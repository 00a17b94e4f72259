#pragma once
#include <memory>

#include "deskview/invoke.hpp"

namespace talvo::shell {

// The calling window shows the shell's own page (https, platform host, window "main").
bool is_own_page(const deskview::Window& window);

void gate_open(const std::shared_ptr<deskview::Invocation>& call);  // also talvo_gate_show
void app_ready(const std::shared_ptr<deskview::Invocation>& call);
void window_ctl(const std::shared_ptr<deskview::Invocation>& call);  // task
void open_window(const std::shared_ptr<deskview::Invocation>& call);  // task
void open_app_window(const std::shared_ptr<deskview::Invocation>& call);

}  // namespace talvo::shell
