#include "main/command_table.hpp"

#include <array>
#include <initializer_list>

namespace talvo::shell {
namespace {

constexpr std::array<std::string_view, command_count> names{
    "tts_stop",
    "tts_speak",
    "tts_available",
    "talvo_gate_open",
    "talvo_gate_show",
    "talvo_app_ready",
    "talvo_window_ctl",
    "talvo_open_window",
    "talvo_open_app_window",
    "talvo_signin_mint",
    "talvo_signin_share",
    "talvo_signin_state",
    "talvo_signin_forget",
    "talvo_signin_forget_here",
    "talvo_update_begin",
    "talvo_update_chunk",
    "talvo_update_install",
    "talvo_pelmak_begin",
    "talvo_pelmak_chunk",
    "talvo_pelmak_cancel",
    "talvo_pelmak_install",
    "talvo_pelmak_installed",
    "talvo_pelmak_launch",
    "talvo_rd_info",
    "talvo_rd_start",
    "talvo_rd_set_password",
    "talvo_rd_new_password",
};

std::optional<Command> first_of(std::string_view name, std::initializer_list<Command> candidates) {
  for (auto c : candidates)
    if (names[static_cast<std::size_t>(c)] == name) return c;
  return std::nullopt;
}

}  // namespace

std::string_view command_name(Command command) { return names[static_cast<std::size_t>(command)]; }

std::optional<Command> match_command(std::string_view name) {
  using C = Command;
  // Names are bucketed by length first, so most foreign names are turned away without a compare.
  switch (name.size()) {
    case 8: return first_of(name, {C::tts_stop});
    case 9: return first_of(name, {C::tts_speak});
    case 13: return first_of(name, {C::tts_available, C::talvo_rd_info});
    case 14: return first_of(name, {C::talvo_rd_start});
    case 15: return first_of(name, {C::talvo_gate_open, C::talvo_gate_show, C::talvo_app_ready});
    case 16: return first_of(name, {C::talvo_window_ctl});
    case 17: return first_of(name, {C::talvo_open_window, C::talvo_signin_mint});
    case 18:
      return first_of(name, {C::talvo_update_begin, C::talvo_update_chunk, C::talvo_pelmak_begin,
                             C::talvo_pelmak_chunk, C::talvo_signin_share, C::talvo_signin_state});
    case 19:
      return first_of(name, {C::talvo_pelmak_cancel, C::talvo_pelmak_launch, C::talvo_signin_forget});
    case 20: return first_of(name, {C::talvo_update_install, C::talvo_pelmak_install});
    case 21:
      return first_of(name, {C::talvo_open_app_window, C::talvo_rd_new_password,
                             C::talvo_rd_set_password});
    case 22: return first_of(name, {C::talvo_pelmak_installed});
    case 24: return first_of(name, {C::talvo_signin_forget_here});
    default: return std::nullopt;
  }
}

}  // namespace talvo::shell
