#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace talvo::shell {

inline constexpr std::string_view signout_switch = "--talvo-signout";
inline constexpr std::string_view signin_state_switch = "--talvo-signin-state";

// "https://" + platform host + "/app/" + panel + "?standalone=1&sv=" + shell version.
std::string builtin_start_address();

// args: the command line, program name first. The first argument after the program name
// replaces the built-in address, as typed, when it is an https address whose normalised host is
// the built-in address's host; anything else keeps the built-in address. Later arguments are
// never looked at.
std::string settle_start_address(const std::vector<std::string>& args);

struct Switches {
  bool signout = false;       // some argument is exactly --talvo-signout
  bool signin_state = false;  // some argument is exactly --talvo-signin-state
};
Switches scan_switches(const std::vector<std::string>& args);

// The command line as texts, program name first. An argument that is not valid UTF-8 is kept
// in its place as an empty text, so it is neither a switch nor a start address and the
// arguments after it keep their positions (a later argument never becomes the first one).
std::vector<std::string> utf8_arguments(int argc, const char* const* argv);

}  // namespace talvo::shell
