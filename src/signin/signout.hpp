#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "deskview/window.hpp"
#include "signin_context.hpp"

namespace talvo::signin {

struct SignedOut {
  bool record_existed = false;
  std::int64_t mark = 0;  // the sign-out mark written
};

// Ends the server session, deletes the shared record and advances the sign-out mark (also when
// there was no record, so every other shell clears its data too). Failure codes: "busy" (the
// device lock was not obtained in time) and "no-vault" (the credential store failed).
std::expected<SignedOut, std::string> sign_out_device(const shared_signin::Context& ctx);

// The newest sign-out mark this process has acted on.
std::int64_t last_seen_mark();
void set_last_seen_mark(std::int64_t mark);
// Raises the last-seen mark to `mark`; true when it was lower (this caller acts on it).
bool advance_last_seen_mark(std::int64_t mark);

// Clears all website data of the window's web view, then loads the start address in it.
deskview::Status clear_and_restart(deskview::Window& window, const std::string& start_address);

// When another shell signed the device out since we last looked: clears this window's data and
// shows the start address; answers whether that load was requested. Otherwise answers whether
// the window is still there.
bool check_signed_out_elsewhere(deskview::Window& window, const std::string& start_address);
bool check_signed_out_elsewhere(deskview::Window& window, const std::string& start_address,
                                const std::filesystem::path& dir);

// The watch thread's body: every 1.5 s, the check; returns once the window is gone.
void watch_signouts(deskview::Window window, std::string start_address);
// The main window's event handler: the check whenever the window gains focus.
std::function<void(const deskview::WindowEvent&)> focus_check(deskview::Window window, std::string start_address);

}  // namespace talvo::signin
