#pragma once
#include <string>
#include <string_view>

#include "signin_context.hpp"

namespace talvo::signin {

// The main window's first address: with a shared sign-in stored, its session is renewed and the
// platform's ticket page opens first (it signs the page in and continues to the start address's
// path); otherwise, and on any failure, the start address itself. Runs on the main thread before
// the main window exists; it also takes the current sign-out mark as already seen.
std::string startup_handoff(std::string_view start_address);
std::string startup_handoff(const shared_signin::Context& ctx, std::string_view start_address);

}  // namespace talvo::signin
