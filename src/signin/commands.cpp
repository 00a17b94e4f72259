#include "signin/commands.hpp"

#include <exception>
#include <utility>

#include "deskview/runtime.hpp"
#include "device_lock.hpp"
#include "net/platform_api.hpp"
#include "signin/log.hpp"
#include "signin/signout.hpp"
#include "signin_dir.hpp"
#include "signin_text.hpp"
#include "signout_mark.hpp"

namespace talvo::signin {
namespace ss = talvo::shared_signin;
using deskview::json;
using deskview::Result;

namespace {

Result fail(std::string_view op, std::string code) {
  log_line(std::string(op) + ": " + code);
  return std::unexpected(std::move(code));
}

// Adopts a ticket as this device's shared record; the device lock is held by the caller.
std::expected<void, std::string> adopt_ticket(const ss::Context& ctx, std::string_view ticket) {
  auto session = ss::net::client_session(*ctx.http, ticket);
  if (!session) return std::unexpected(std::string(ss::net::code(session.error())));
  auto record = ss::new_record(std::move(session->user_id), std::move(session->refresh_token));
  if (!record) return std::unexpected("no-vault");
  if (!ss::store_record(ctx.store, *record)) return std::unexpected("no-vault");
  return {};
}

// Runs a job on the blocking pool and waits for its result; a job that dies answers "worker".
template <class Job>
Result on_blocking_pool(Job job) {
  try {
    return deskview::rt::spawn_blocking(std::move(job)).get();
  } catch (const std::exception&) {
    return std::unexpected("worker");
  }
}

// From a task: the job's result handed to `then`, which answers the call.
template <class Job, class Then>
void on_blocking_pool(std::shared_ptr<deskview::Invocation> call, Job job, Then then) {
  deskview::rt::spawn([call = std::move(call), job = std::move(job), then = std::move(then)]() mutable {
    then(*call, on_blocking_pool(std::move(job)));
  });
}

void answer(deskview::Invocation& call, Result result) { call.respond(std::move(result)); }

}  // namespace

Result mint(const ss::Context& ctx, std::string_view access) {
  if (ss::trim(access).empty()) return fail("mint", "bad-token");
  auto lock = ss::acquire_device_lock(ctx.dir, ctx.lock_wait);
  if (!lock) return fail("mint", "busy");
  auto ticket = ss::net::request_ticket(*ctx.http, access);
  if (!ticket) return fail("mint", std::string(ss::net::code(ticket.error())));
  if (auto adopted = adopt_ticket(ctx, *ticket); !adopted) return fail("mint", adopted.error());
  lock->release();
  log_line("mint: shared record written");
  return json(nullptr);
}

Result share(const ss::Context& ctx, std::string_view ticket) {
  if (ss::trim(ticket).empty()) return fail("adopt", "bad-ticket");
  auto lock = ss::acquire_device_lock(ctx.dir, ctx.lock_wait);
  if (!lock) return fail("adopt", "busy");
  if (auto adopted = adopt_ticket(ctx, ticket); !adopted) return fail("adopt", adopted.error());
  lock->release();
  log_line("adopt: shared record written");
  return json(nullptr);
}

Result state(const ss::Context& ctx) {
  bool signed_in = false;
  if (ss::shared_signin_on()) {
    auto record = ss::read_record(ctx.store);
    signed_in = record && record->has_value();
  }
  return json(json{{"signed_in", signed_in}}.dump());
}

Result forget(const ss::Context& ctx) {
  std::int64_t mark = 0;
  return forget(ctx, mark);
}

Result forget(const ss::Context& ctx, std::int64_t& mark) {
  if (!ss::shared_signin_on()) return json(false);
  auto done = sign_out_device(ctx);
  if (!done) return fail("forget", done.error());
  log_line(done->record_existed ? "forget: record removed" : "forget: no record");
  mark = done->mark;
  return json(done->record_existed);
}

void run_mint(std::shared_ptr<deskview::Invocation> call, bool own_page) {
  if (!own_page) return call->reject(std::string(kNotOwnPage));
  deskview::rt::spawn([call] {
    auto access = deskview::arg<std::string>(*call, "access");
    if (!access) return call->reject(access.error());
    call->respond(on_blocking_pool([access = *access] { return mint(ss::make_context(), access); }));
  });
}

void run_share(std::shared_ptr<deskview::Invocation> call, bool own_page) {
  if (!own_page) return call->reject(std::string(kNotOwnPage));
  deskview::rt::spawn([call] {
    auto ticket = deskview::arg<std::string>(*call, "ticket");
    if (!ticket) return call->reject(ticket.error());
    call->respond(on_blocking_pool([ticket = *ticket] { return share(ss::make_context(), ticket); }));
  });
}

void run_state(std::shared_ptr<deskview::Invocation> call, bool own_page) {
  if (!own_page) return call->reject(std::string(kNotOwnPage));
  on_blocking_pool(call, [] { return state(ss::make_context()); }, answer);
}

namespace {

Result forget_or_worker(Result result) {
  if (!result && result.error() == "worker") log_line("forget: worker");
  return result;
}

}  // namespace

void run_forget(std::shared_ptr<deskview::Invocation> call) {
  if (!ss::shared_signin_on()) return call->resolve(false);
  on_blocking_pool(call, [] { return forget(ss::make_context()); },
                   [](deskview::Invocation& c, Result r) { c.respond(forget_or_worker(std::move(r))); });
}

void run_forget_here(std::shared_ptr<deskview::Invocation> call, bool own_page, std::string start_address) {
  if (!own_page) return call->reject(std::string(kNotOwnPage));
  // 0: no sign-out was written (shared sign-in is off); the mark file then tells what is current.
  auto mark = std::make_shared<std::int64_t>(0);
  on_blocking_pool(
      call,
      [mark] {
        auto ctx = ss::make_context();
        Result result = forget(ctx, *mark);
        if (result && *mark == 0) *mark = ss::read_mark(ctx.dir);
        // At once, before the watch or the focus check can take this process's own sign-out
        // for one made elsewhere.
        if (result) advance_last_seen_mark(*mark);
        return result;
      },
      [mark, start_address = std::move(start_address)](deskview::Invocation& c, Result r) {
        r = forget_or_worker(std::move(r));
        bool signed_out = r.has_value();
        // The page hears its answer before its data goes and the start address replaces it.
        c.respond(std::move(r));
        if (signed_out) {
          log_line("forget: this app clears its cookies now");
          deskview::Window window = c.window();
          (void)clear_and_restart(window, start_address);
        }
      });
}

}  // namespace talvo::signin
