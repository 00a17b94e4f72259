#pragma once
// The shell's self-update: progress events while the update downloads, then starting the
// installer and leaving the way clear for it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "deskview/json.hpp"
#include "downloads/downloads.hpp"

namespace talvo {

// The update's own slot, so that managed state hands the update commands only this one.
struct UpdateSlot : DownloadSlot {};

inline constexpr std::string_view kUpdateProgressEvent = "talvo://update-progress";
// Receives the compact JSON payload of "talvo://update-progress".
using ProgressEmitter = std::function<void(std::string payload_json)>;
// How long the shell lives on after starting the installer.
inline constexpr std::chrono::milliseconds kExitAfterUpdate{900};

// -1 when total is 0, else received / total as a rounded percentage, at most 100.
std::int32_t update_percent(std::uint64_t received, std::uint64_t total);

// {"received":R,"total":T,"percent":P}, compact, keys in that order.
std::string update_progress_payload(std::uint64_t received, std::uint64_t total);

// talvo_update_begin: creates TMPDIR/talvo-update/<name> empty and points the slot at it;
// answers the file's path.
deskview::Result update_begin(UpdateSlot& slot, std::string_view filename, std::optional<std::uint64_t> total);

// talvo_update_chunk: appends the decoded bytes and answers written, then hands the progress
// payload to `emit` (outside the slot lock).
deskview::Result update_chunk(UpdateSlot& slot, std::string_view data, const ProgressEmitter& emit);

// talvo_update_install: checks the finished download, starts the installer by its kind and
// then, on a thread of its own, calls request_exit 900 ms later. The slot keeps its download.
deskview::Result update_install(UpdateSlot& slot, std::function<void()> request_exit);

}  // namespace talvo
