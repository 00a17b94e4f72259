#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace talvo::shell {

// The shell's own commands, in the order of the command table.
enum class Command {
  tts_stop,
  tts_speak,
  tts_available,
  talvo_gate_open,
  talvo_gate_show,
  talvo_app_ready,
  talvo_window_ctl,
  talvo_open_window,
  talvo_open_app_window,
  talvo_signin_mint,
  talvo_signin_share,
  talvo_signin_state,
  talvo_signin_forget,
  talvo_signin_forget_here,
  talvo_update_begin,
  talvo_update_chunk,
  talvo_update_install,
  talvo_pelmak_begin,
  talvo_pelmak_chunk,
  talvo_pelmak_cancel,
  talvo_pelmak_install,
  talvo_pelmak_installed,
  talvo_pelmak_launch,
  talvo_rd_info,
  talvo_rd_start,
  talvo_rd_set_password,
  talvo_rd_new_password,
};
inline constexpr std::size_t command_count = 27;

// Exact, case-sensitive match of the whole name; nullopt for every other name.
std::optional<Command> match_command(std::string_view name);
std::string_view command_name(Command command);

}  // namespace talvo::shell
