#include "signin/handoff.hpp"

#include "device_lock.hpp"
#include "net/platform_api.hpp"
#include "signin/log.hpp"
#include "signin/signout.hpp"
#include "signin_dir.hpp"
#include "signout_mark.hpp"
#include "url/ticket_page.hpp"

namespace talvo::signin {
namespace ss = talvo::shared_signin;

namespace {


// The ticket page address, or a failure code; `no_record` when there is nothing to hand off.
// The device lock is held by the caller.
std::expected<std::string, std::string> hand_off(const ss::Context& ctx, std::string_view start_address,
                                                 bool& no_record) {
  auto record = ss::read_record(ctx.store);
  if (!record || !record->has_value()) {
    no_record = true;
    return std::unexpected("");
  }
  const ss::net::HttpClient& client = *ctx.http;

  auto tokens = ss::net::refresh(client, (*record)->refresh_token);
  if (!tokens) return std::unexpected(std::string(ss::net::code(tokens.error())));
  auto renewed = ss::new_record((*record)->user_id, std::move(tokens->refresh_token));
  if (!renewed) return std::unexpected("no-vault");
  if (!ss::store_record(ctx.store, *renewed)) return std::unexpected("no-vault");

  auto ticket = ss::net::request_ticket(client, tokens->token);
  if (!ticket) {
    // The platform no longer honours this session: drop it so no shell tries it again.
    if (ticket.error() == ss::net::ApiError::refused) (void)ss::delete_record(ctx.store);
    return std::unexpected(std::string(ss::net::code(ticket.error())));
  }
  return ss::ticket_page_address(*ticket, ss::return_path(start_address));
}

}  // namespace

std::string startup_handoff(const ss::Context& ctx, std::string_view start_address) {
  set_last_seen_mark(ss::read_mark(ctx.dir));
  auto lock = ss::acquire_device_lock(ctx.dir, ctx.lock_wait);
  if (!lock) {
    log_line("start: own sign-in (busy)");
    return std::string(start_address);
  }
  bool no_record = false;
  auto address = hand_off(ctx, start_address, no_record);
  lock->release();
  if (address) {
    log_line("start: shared session \u2192 ticket hand-off");
    return *address;
  }
  if (!no_record) log_line("start: own sign-in (" + address.error() + ")");
  return std::string(start_address);
}

std::string startup_handoff(std::string_view start_address) {
  if (!ss::shared_signin_on()) {
    log_line("start: off");
    return std::string(start_address);
  }
  return startup_handoff(ss::make_context(), start_address);
}

}  // namespace talvo::signin
