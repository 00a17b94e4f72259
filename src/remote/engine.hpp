#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "deskview/json.hpp"

namespace talvo::remote {

inline constexpr std::string_view engine_not_installed = "engine not installed";

// The directory of the running executable (from /proc/self/exe), when it can be read.
std::optional<std::filesystem::path> executable_dir();

// The first regular file (links followed) of: exe_dir/engine/talvoremotedesktop (when exe_dir is
// known), /opt/talvo-remote-desktop/talvoremotedesktop, /usr/bin/talvoremotedesktop.
std::optional<std::filesystem::path> find_engine(const std::optional<std::filesystem::path>& exe_dir);

// Runs the engine with one argument and waits for it. Its environment is ours without APPIMAGE
// and APPDIR, plus APPDIR set to the engine's directory; standard input is /dev/null, standard
// error is discarded and the exit status is not looked at. Answers standard output (invalid
// UTF-8 replaced, white space trimmed), or the system's error text when it cannot be run or read.
std::expected<std::string, std::string> run_engine(const std::filesystem::path& engine,
                                                   std::string_view argument);

// At least 8 Unicode scalar values, at most 128 bytes, neither " nor '.
bool is_acceptable_password(std::string_view password);

// The engine's --talvo-info output as the reply object: the first line that starts (after
// white space) with "{", parsed as JSON ({} when there is none or it does not parse), with
// "installed" true and "id" null unless "service" is true.
deskview::json engine_info_from_output(std::string_view output);

}  // namespace talvo::remote
