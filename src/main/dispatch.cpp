#include "main/dispatch.hpp"

#include "deskview/runtime.hpp"
#include "main/caller_check.hpp"
#include "main/command_table.hpp"
#include "main/shell_state.hpp"
#include "pelmak/installer.hpp"
#include "pelmak/package_slot.hpp"
#include "remote/commands.hpp"
#include "signin/commands.hpp"
#include "speech/speech.hpp"
#include "update/update.hpp"
#include "window/commands.hpp"

namespace talvo {

using deskview::Invocation;
using deskview::Result;
using shell::Command;

namespace {

template <class Slot>
std::shared_ptr<Slot> slot_of(Invocation& call) {
  return call.app().state<Slot>();
}

// Runs body on the run-time's workers; the task answers the page itself.
template <class F>
void task(const std::shared_ptr<Invocation>& call, F body) {
  deskview::rt::spawn([call, body = std::move(body)]() mutable {
    try {
      call->respond(body(*call));
    } catch (const std::exception& e) {
      call->reject(std::string("task failed: ") + e.what());
    }
  });
}

// Runs body on the blocking pool from a task, answering its result or the failure's text.
template <class F>
Result blocking(F body) {
  try {
    return deskview::rt::spawn_blocking(std::move(body)).get();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("task failed: ") + e.what());
  }
}

Result not_managed() { return std::unexpected("state not managed"); }

template <class Slot>
Result begin(Invocation& call) {
  auto filename = deskview::arg<std::string>(call, "filename");
  if (!filename) return std::unexpected(filename.error());
  auto total = deskview::opt_arg<std::uint64_t>(call, "total");
  if (!total) return std::unexpected(total.error());
  auto slot = slot_of<Slot>(call);
  if (!slot) return not_managed();
  if constexpr (std::is_same_v<Slot, UpdateSlot>)
    return update_begin(*slot, *filename, *total);
  else
    return pelmak_begin(*slot, *filename, *total);
}

Result update_chunk_cmd(Invocation& call) {
  auto data = deskview::arg<std::string_view>(call, "data");
  if (!data) return std::unexpected(data.error());
  auto slot = slot_of<UpdateSlot>(call);
  if (!slot) return not_managed();
  deskview::App app = call.app();
  return update_chunk(*slot, *data, [app](std::string payload) mutable {
    app.emit_text(kUpdateProgressEvent, std::move(payload));
  });
}

Result pelmak_chunk_cmd(Invocation& call) {
  auto data = deskview::arg<std::string_view>(call, "data");
  if (!data) return std::unexpected(data.error());
  auto slot = slot_of<PackageSlot>(call);
  if (!slot) return not_managed();
  return pelmak_chunk(*slot, *data);
}

Result update_install_cmd(Invocation& call) {
  auto slot = slot_of<UpdateSlot>(call);
  if (!slot) return not_managed();
  deskview::App app = call.app();
  return update_install(*slot, [app]() mutable { app.request_exit(0); });
}

Result pelmak_cancel_cmd(Invocation& call) {
  auto slot = slot_of<PackageSlot>(call);
  if (!slot) return not_managed();
  return pelmak_cancel(*slot);
}

Result pelmak_install_cmd(Invocation& call) {
  auto kind = deskview::opt_arg<std::string>(call, "kind");
  if (!kind) return std::unexpected(kind.error());
  auto slot = slot_of<PackageSlot>(call);
  if (!slot) return not_managed();
  return blocking([slot, kind = kind->value_or("")] { return pelmak_install(*slot, kind); });
}

Result tts_speak_cmd(Invocation& call) {
  auto text = deskview::arg<std::string>(call, "text");
  if (!text) return std::unexpected(text.error());
  auto lang = deskview::opt_arg<std::string>(call, "lang");
  if (!lang) return std::unexpected(lang.error());
  auto rate = deskview::opt_arg<float>(call, "rate");
  if (!rate) return std::unexpected(rate.error());
  return tts_speak(*text, *lang, rate->value_or(1.0f));
}

Result pelmak_launch_cmd(Invocation& call) {
  auto path = deskview::arg<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  return pelmak::pelmak_launch(*path);
}

}  // namespace

bool dispatch(const std::shared_ptr<Invocation>& call) {
  auto command = shell::match_command(call->command());
  if (!command) return false;
  Invocation& c = *call;
  switch (*command) {
    case Command::tts_stop: call->respond(tts_stop()); return true;
    case Command::tts_speak: call->respond(tts_speak_cmd(c)); return true;
    case Command::tts_available: call->resolve(tts_available()); return true;

    case Command::talvo_gate_open:
    case Command::talvo_gate_show: shell::gate_open(call, shell::is_own_page(call->window())); return true;
    case Command::talvo_app_ready: shell::app_ready(call, shell::is_own_page(call->window())); return true;
    case Command::talvo_window_ctl: shell::window_ctl(call); return true;
    case Command::talvo_open_window: shell::open_window(call, shell::start_address()); return true;
    case Command::talvo_open_app_window: shell::open_app_window(call, shell::start_address()); return true;

    case Command::talvo_update_begin: call->respond(begin<UpdateSlot>(c)); return true;
    case Command::talvo_update_chunk: call->respond(update_chunk_cmd(c)); return true;
    case Command::talvo_update_install: call->respond(update_install_cmd(c)); return true;
    case Command::talvo_pelmak_begin: call->respond(begin<PackageSlot>(c)); return true;
    case Command::talvo_pelmak_chunk: call->respond(pelmak_chunk_cmd(c)); return true;
    case Command::talvo_pelmak_cancel: call->respond(pelmak_cancel_cmd(c)); return true;
    case Command::talvo_pelmak_install: task(call, pelmak_install_cmd); return true;
    case Command::talvo_pelmak_installed:
      task(call, [](Invocation&) { return blocking([] { return Result(pelmak::installed_packages_job()); }); });
      return true;
    case Command::talvo_pelmak_launch: call->respond(pelmak_launch_cmd(c)); return true;

    case Command::talvo_signin_mint: signin::run_mint(call, shell::is_own_page(call->window())); return true;
    case Command::talvo_signin_share: signin::run_share(call, shell::is_own_page(call->window())); return true;
    case Command::talvo_signin_state: signin::run_state(call, shell::is_own_page(call->window())); return true;
    case Command::talvo_signin_forget: signin::run_forget(call); return true;
    case Command::talvo_signin_forget_here:
      signin::run_forget_here(call, shell::is_own_page(call->window()), shell::start_address());
      return true;

    case Command::talvo_rd_info:
      task(call, [](Invocation&) { return remote::rd_info(shell::start_address()); });
      return true;
    case Command::talvo_rd_start:
      task(call, [](Invocation&) { return remote::rd_start(shell::start_address()); });
      return true;
    case Command::talvo_rd_set_password:
      task(call, [](Invocation& c) -> Result {
        auto password = deskview::arg<std::string>(c, "password");
        if (!password) return std::unexpected(password.error());
        return remote::rd_set_password(shell::start_address(), *password);
      });
      return true;
    case Command::talvo_rd_new_password:
      task(call, [](Invocation&) { return remote::rd_new_password(shell::start_address()); });
      return true;
  }
  return false;  // every command has a case above, which -Wswitch keeps so
}

}  // namespace talvo
