#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "deskview/invoke.hpp"
#include "deskview/json.hpp"
#include "signin_context.hpp"

namespace talvo::signin {

// Blocking job bodies: each writes its one log line and answers the page's value or error code.

// A ticket for the page's access token, then a session of this device's own, stored as the
// shared record. null, or "bad-token", "busy", "refused", "unavailable", "bad-reply", "no-vault".
deskview::Result mint(const shared_signin::Context& ctx, std::string_view access);
// Adopts a ticket the page already has. null, or "bad-ticket" and the codes of mint.
deskview::Result share(const shared_signin::Context& ctx, std::string_view ticket);
// The text of {"signed_in":true|false}; signed out when shared sign-in is off or the store fails.
deskview::Result state(const shared_signin::Context& ctx);
// The device-wide sign-out: true when a record existed; false at once when shared sign-in is
// off. "busy", "no-vault".
deskview::Result forget(const shared_signin::Context& ctx);
// As forget; `mark` receives the sign-out mark written (left as it is when none was).
deskview::Result forget(const shared_signin::Context& ctx, std::int64_t& mark);

// The error a command answers when it does not come from the shell's own page.
inline constexpr std::string_view kNotOwnPage = "signin: not the application's own page";

// Command entries for the dispatch: each answers `call` exactly once, doing its work on the
// run-time's blocking pool. `own_page` is the caller check's verdict for the calling window.
void run_mint(std::shared_ptr<deskview::Invocation> call, bool own_page);
void run_share(std::shared_ptr<deskview::Invocation> call, bool own_page);
void run_state(std::shared_ptr<deskview::Invocation> call, bool own_page);
void run_forget(std::shared_ptr<deskview::Invocation> call);
// As run_forget, then this process takes the new mark as seen and the calling window drops its
// website data and loads `start_address`.
void run_forget_here(std::shared_ptr<deskview::Invocation> call, bool own_page, std::string start_address);

}  // namespace talvo::signin
