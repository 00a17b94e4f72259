#pragma once
// The package download: the page streams a package into the package slot, then installs it.
#include <cstdint>
#include <optional>
#include <string_view>

#include "deskview/json.hpp"
#include "downloads/downloads.hpp"

namespace talvo {

// The package installer's own slot, so that managed state hands the package commands only this one.
struct PackageSlot : DownloadSlot {};

// talvo_pelmak_begin: creates TMPDIR/talvo-pelmak/<name> empty and points the slot at it;
// answers the file's path.
deskview::Result pelmak_begin(PackageSlot& slot, std::string_view filename, std::optional<std::uint64_t> total);

// talvo_pelmak_chunk: appends the decoded bytes; answers written.
deskview::Result pelmak_chunk(PackageSlot& slot, std::string_view data);

// talvo_pelmak_cancel: forgets the package download and removes its file; null.
deskview::Result pelmak_cancel(PackageSlot& slot);

// talvo_pelmak_install: takes the download out of the slot, checks its size and installs it.
// Blocks for the whole install; run it on the blocking pool.
deskview::Result pelmak_install(PackageSlot& slot, std::string_view kind);

}  // namespace talvo
