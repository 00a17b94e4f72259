#pragma once
// Download slots: the page streams an installer into the shell as base64 chunks, one slot
// for the shell's own update and one for the platform's packages.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "deskview/json.hpp"

namespace talvo {

struct SlotRecord {
  std::optional<std::filesystem::path> path;  // absent: no download in progress
  std::uint64_t total = 0;                    // announced size, 0 = unknown
  std::uint64_t written = 0;                  // bytes appended so far
};

// One slot record behind its own mutex. A holder that fails while holding the lock (an
// exception escaping) leaves the record in an unknown state, so the slot is poisoned: every
// later lock answers "state poisoned" and touches nothing.
class DownloadSlot {
 public:
  DownloadSlot() = default;
  DownloadSlot(const DownloadSlot&) = delete;
  DownloadSlot& operator=(const DownloadSlot&) = delete;

  template <class F>
  auto with_record(F&& f) -> std::expected<std::invoke_result_t<F, SlotRecord&>, std::string> {
    using R = std::invoke_result_t<F, SlotRecord&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string("state poisoned"));
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<F>(f)(record_);
        return {};
      } else {
        return std::forward<F>(f)(record_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // A copy of the record; "state poisoned" when poisoned.
  std::expected<SlotRecord, std::string> snapshot() {
    return with_record([](SlotRecord& r) { return r; });
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  SlotRecord record_;
};

// Distinct types, so that managed state hands each command family only its own slot.
struct UpdateSlot : DownloadSlot {};
struct PackageSlot : DownloadSlot {};

// Receives the compact JSON payload of "talvo://update-progress".
using ProgressEmitter = std::function<void(std::string payload_json)>;

// The installer file name reduced to a safe base name with an accepted ending (".exe",
// ".msi", ".appimage", ".deb", any case); "bad installer name" or "unsupported installer kind".
std::expected<std::string, std::string> sanitize_installer_name(std::string_view filename);

// Strict standard base64 (RFC 4648 section 4): tab, line feed, carriage return and space
// are skipped, the first "=" ends the data, an incomplete final group is dropped; any other
// byte is "bad base64".
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_chunk(std::string_view data);

// TMPDIR, else /tmp.
std::filesystem::path temp_dir();

// talvo_update_begin / talvo_pelmak_begin: creates TMPDIR/talvo-update/<name> (or
// talvo-pelmak) empty and points the slot at it; answers the file's path.
deskview::Result update_begin(UpdateSlot& slot, std::string_view filename, std::optional<std::uint64_t> total);
deskview::Result pelmak_begin(PackageSlot& slot, std::string_view filename, std::optional<std::uint64_t> total);

// talvo_update_chunk / talvo_pelmak_chunk: appends the decoded bytes; answers written.
// The update chunk then hands the progress payload to `emit` (outside the slot lock).
deskview::Result update_chunk(UpdateSlot& slot, std::string_view data, const ProgressEmitter& emit);
deskview::Result pelmak_chunk(PackageSlot& slot, std::string_view data);

// talvo_pelmak_cancel: forgets the package download and removes its file; null.
deskview::Result pelmak_cancel(PackageSlot& slot);

// talvo_pelmak_install: takes the download out of the slot, checks its size and installs it.
// Blocks for the whole install; run it on the blocking pool.
deskview::Result pelmak_install(PackageSlot& slot, std::string_view kind);

}  // namespace talvo
