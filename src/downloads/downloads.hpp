#pragma once
// Download slots: the page streams an installer into the shell as base64 chunks. The update
// and the package installer each keep one slot of their own and start, feed and take its
// download through these.
#include <cstdint>
#include <expected>
#include <filesystem>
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

// The installer file name reduced to a safe base name with an accepted ending (".exe",
// ".msi", ".appimage", ".deb", any case); "bad installer name" or "unsupported installer kind".
std::expected<std::string, std::string> sanitize_installer_name(std::string_view filename);

// Strict standard base64 (RFC 4648 section 4): tab, line feed, carriage return and space
// are skipped, the first "=" ends the data, an incomplete final group is dropped; any other
// byte is "bad base64".
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_chunk(std::string_view data);

// TMPDIR, else /tmp.
std::filesystem::path temp_dir();

// Creates TMPDIR/<folder>/<sanitized name> empty in a folder only this user controls and
// points the slot at it; answers the file's path.
deskview::Result begin_download(DownloadSlot& slot, std::string_view folder, std::string_view filename,
                                std::optional<std::uint64_t> total);

struct ChunkProgress {
  std::uint64_t written = 0;  // bytes appended so far, this chunk's included
  std::uint64_t total = 0;    // the announced size
};

// Appends the chunk's decoded bytes to the slot's file: "bad base64", "no download in progress",
// the file system's error text, "state poisoned".
std::expected<ChunkProgress, std::string> append_chunk(DownloadSlot& slot, std::string_view data);

}  // namespace talvo
