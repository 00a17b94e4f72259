#pragma once
// The platform's desktop packages: install a downloaded package, list the installed
// AppImages, launch one of them.
#include <filesystem>
#include <string>
#include <string_view>

#include "deskview/json.hpp"

namespace talvo::pelmak {

// Installs the downloaded file: a Debian package through "pkexec apt-get install -y",
// an AppImage by copying it into $HOME/Applications. Blocks (the package manager waits for
// the user's authentication); run it on the blocking pool. Answers {"exit": code} or
// {"exit": 0, "path": copy}.
deskview::Result package_install_job(const std::filesystem::path& file, std::string_view kind);

// The AppImages in $HOME/Applications, in directory order; never fails ([] or fewer entries).
deskview::json installed_packages_job();

// One entry of that list: {"key", "location", "name", "version"}.
deskview::json installed_package(std::string_view file_name, const std::filesystem::path& folder);
// The file name without every trailing ".AppImage" (exact case).
std::string package_name(std::string_view file_name);
// The first run of digits and dots that starts with a digit and holds a dot, dots trimmed.
std::string package_version(std::string_view file_name);

// Starts an installed Talvo program (no arguments, not waited for).
deskview::Result pelmak_launch(std::string_view path);

}  // namespace talvo::pelmak
