#pragma once
#include <span>
#include <string_view>

#include "deskview/context.hpp"

namespace talvo::config {

// The shell's own commands, in byte order; each has an allow and a deny permission in the
// app's own manifest.
std::span<const std::string_view> own_commands();

// The application context: identity, bundle and package values, the default window icon,
// the embedded front-end files, the global invoke script and the resolved access tables.
// Throws when a compiled-in part does not read (which the build's own files never cause).
deskview::Context build_context();

// build_context() on a thread of its own with an 8 MiB stack, joined before it returns.
// A thread that cannot be created, or a build that throws, ends the process with status 101
// after one line on standard error.
deskview::Context build_context_on_thread();

}  // namespace talvo::config
