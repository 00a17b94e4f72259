#pragma once

namespace talvo::signin {

// --talvo-signin-state: prints "shared sign-in: signed in" or "... signed out"; answers 0.
int run_signin_state_mode();
// --talvo-signout: the device-wide sign-out; prints "shared sign-in: signed out (record removed)"
// or "(no record)" and answers 0, or prints "shared sign-in: sign-out failed (<code>)" on
// standard error and answers 2.
int run_signout_mode();

}  // namespace talvo::signin
