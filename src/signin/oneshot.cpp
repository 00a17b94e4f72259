#include "signin/oneshot.hpp"

#include <cstdio>

#include "signin/signout.hpp"
#include "signin_context.hpp"

namespace talvo::signin {
namespace ss = talvo::shared_signin;

int run_signin_state_mode() {
  auto record = ss::read_record(ss::make_context().store);
  const bool signed_in = record && record->has_value();
  std::printf("shared sign-in: %s\n", signed_in ? "signed in" : "signed out");
  std::fflush(stdout);
  return 0;
}

int run_signout_mode() {
  auto done = sign_out_device(ss::make_context());
  if (!done) {
    std::fprintf(stderr, "shared sign-in: sign-out failed (%s)\n", done.error().c_str());
    return 2;
  }
  std::printf("shared sign-in: signed out (%s)\n", done->record_existed ? "record removed" : "no record");
  std::fflush(stdout);
  return 0;
}

}  // namespace talvo::signin
