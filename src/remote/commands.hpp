#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "deskview/json.hpp"
#include "remote/engine.hpp"

namespace talvo::remote {

inline constexpr std::string_view not_remote_desktop_app = "not the remote-desktop app";

// Only a shell built for the remote-desktop panel drives the engine.
bool is_remote_desktop_build(std::string_view start_address);

// The command bodies. start_address: the build's settled start address (not the caller's page).
// exe_dir: where the engine is looked for first (the running executable's directory).

// systemctl --user start talvo-remote-desktop.service; null whatever its exit status.
deskview::Result rd_start(std::string_view start_address);
// pkexec ENGINE --password PASSWORD; null whatever its exit status.
deskview::Result rd_set_password(std::string_view start_address, const std::string& password,
                                 const std::optional<std::filesystem::path>& exe_dir = executable_dir());
// ENGINE --talvo-new-password; its output is not passed on; null.
deskview::Result rd_new_password(std::string_view start_address,
                                 const std::optional<std::filesystem::path>& exe_dir = executable_dir());
// ENGINE --talvo-info as an object, or {"installed": false} without an engine.
deskview::Result rd_info(std::string_view start_address,
                         const std::optional<std::filesystem::path>& exe_dir = executable_dir());

}  // namespace talvo::remote
