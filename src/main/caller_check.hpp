#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "deskview/window.hpp"

namespace talvo::shell {

// True when the calling page is an https page on the start address's host (any port or path)
// in the window labelled "main". page_url: the calling web view's current address, nullopt when
// it cannot be read.
bool is_own_page(std::string_view start_address, std::optional<std::string> page_url,
                 std::string_view window_label);

// The calling window shows the shell's own page: the rule above for its current address and
// label against the settled start address.
bool is_own_page(const deskview::Window& window);

}  // namespace talvo::shell
