#include "main/start_address.hpp"

#include <glib.h>

#include <talvo/build_settings.hpp>

#include "deskview/url.hpp"

namespace talvo::shell {

std::string builtin_start_address() {
  std::string address = "https://";
  address += talvo::settings::platform_host;
  address += "/app/";
  address += talvo::settings::panel;
  address += "?standalone=1&sv=";
  address += talvo::settings::shell_version;
  return address;
}

std::string settle_start_address(const std::vector<std::string>& args) {
  auto builtin = builtin_start_address();
  if (args.size() < 2) return builtin;
  const std::string& candidate = args[1];
  auto own = deskview::Url::parse(builtin);
  auto given = deskview::Url::parse(candidate);
  if (!own || !own->has_host() || !given || given->scheme() != "https" || !given->has_host() ||
      given->host() != own->host())
    return builtin;
  return candidate;
}

Switches scan_switches(const std::vector<std::string>& args) {
  Switches found;
  for (const auto& arg : args) {
    if (arg == signout_switch) found.signout = true;
    if (arg == signin_state_switch) found.signin_state = true;
  }
  return found;
}

std::vector<std::string> utf8_arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i)
    args.emplace_back(g_utf8_validate(argv[i], -1, nullptr) ? argv[i] : "");
  return args;
}

}  // namespace talvo::shell
