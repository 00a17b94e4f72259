#include "remote/commands.hpp"

#include <vector>

#include "sys/process.hpp"

namespace talvo::remote {
namespace {

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// Runs program (looked up on PATH) with inherited streams and waits; its exit status is not
// looked at.
std::expected<void, std::string> run(const std::string& program, const std::vector<std::string>& args) {
  auto code = sys::run_child(program, args, {.search_path = true});
  if (!code) return std::unexpected(sys::os_error_description(code.error()));
  return {};
}

}  // namespace

bool is_remote_desktop_build(std::string_view start_address) {
  return start_address.find("/app/remote-desktop") != std::string_view::npos;
}

deskview::Result rd_start(std::string_view start_address) {
  if (!is_remote_desktop_build(start_address)) return refuse(not_remote_desktop_app);
  auto ran = run("systemctl", {"--user", "start", "talvo-remote-desktop.service"});
  if (!ran) return std::unexpected(ran.error());
  return nullptr;
}

deskview::Result rd_set_password(std::string_view start_address, const std::string& password,
                                 const std::optional<std::filesystem::path>& exe_dir) {
  if (!is_remote_desktop_build(start_address)) return refuse(not_remote_desktop_app);
  if (!is_acceptable_password(password)) return refuse("bad password");
  auto engine = find_engine(exe_dir);
  if (!engine) return refuse(engine_not_installed);
  // The engine takes the password on its command line (so other local processes can see it
  // while pkexec runs); that is its interface. It is never logged.
  auto ran = run("pkexec", {engine->string(), "--password", password});
  if (!ran) return std::unexpected(ran.error());
  return nullptr;
}

deskview::Result rd_new_password(std::string_view start_address,
                                 const std::optional<std::filesystem::path>& exe_dir) {
  if (!is_remote_desktop_build(start_address)) return refuse(not_remote_desktop_app);
  auto engine = find_engine(exe_dir);
  if (!engine) return refuse(engine_not_installed);
  auto out = run_engine(*engine, "--talvo-new-password");
  if (!out) return std::unexpected(out.error());
  return nullptr;
}

deskview::Result rd_info(std::string_view start_address,
                         const std::optional<std::filesystem::path>& exe_dir) {
  if (!is_remote_desktop_build(start_address)) return refuse(not_remote_desktop_app);
  auto engine = find_engine(exe_dir);
  if (!engine) return deskview::json{{"installed", false}};
  auto out = run_engine(*engine, "--talvo-info");
  if (!out) return std::unexpected(out.error());
  return engine_info_from_output(*out);
}

}  // namespace talvo::remote
