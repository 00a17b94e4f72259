#include "main/signin_glue.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "signin/handoff.hpp"
#include "signin/oneshot.hpp"
#include "signin/signout.hpp"
#include "signin_dir.hpp"

namespace talvo::signin {

std::string first_address(const std::string& start_address) { return startup_handoff(start_address); }

void start_watch(deskview::Window& main_window, const std::string& start_address) {
  if (!shared_signin::shared_signin_on()) return;
  (void)main_window.on_event(focus_check(main_window, start_address));
  try {
    std::thread(watch_signouts, main_window, start_address).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::abort();
  }
}

}  // namespace talvo::signin

namespace talvo::shell {

int run_one_shot(const Switches& switches) {
  if (switches.signin_state) return signin::run_signin_state_mode();
  return signin::run_signout_mode();
}

}  // namespace talvo::shell
