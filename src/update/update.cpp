#include "update/update.hpp"

#include <sys/stat.h>

#include <cmath>
#include <algorithm>
#include <thread>
#include <vector>

#include "sys/process.hpp"
#include "sys/text.hpp"

namespace talvo {

using deskview::json;
using deskview::Result;

std::int32_t update_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  const double p = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return static_cast<std::int32_t>(std::min(p, 100.0));
}

std::string update_progress_payload(std::uint64_t received, std::uint64_t total) {
  return "{\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(total) +
         ",\"percent\":" + std::to_string(update_percent(received, total)) + "}";
}

Result update_begin(UpdateSlot& slot, std::string_view filename, std::optional<std::uint64_t> total) {
  return begin_download(slot, "talvo-update", filename, total);
}

Result update_chunk(UpdateSlot& slot, std::string_view data, const ProgressEmitter& emit) {
  auto progress = append_chunk(slot, data);
  if (!progress) return std::unexpected(progress.error());
  if (emit) {
    try {
      emit(update_progress_payload(progress->written, progress->total));
    } catch (...) {
      // a lost progress event is not the chunk's failure
    }
  }
  return json(progress->written);
}

namespace {

void exit_after_update(std::function<void()> request_exit) {
  std::this_thread::sleep_for(kExitAfterUpdate);
  try {
    request_exit();
  } catch (...) {
    // nothing is left to tell; the loop is ending anyway
  }
}

}  // namespace

Result update_install(UpdateSlot& slot, std::function<void()> request_exit) {
  auto record = slot.snapshot();
  if (!record) return std::unexpected(record.error());
  if (!record->path) return std::unexpected(std::string("no download in progress"));
  const std::filesystem::path& path = *record->path;

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size == 0 ||
      static_cast<std::uint64_t>(st.st_size) != record->written) {
    return std::unexpected(std::string("incomplete download"));
  }
  if (record->total != 0 && record->total != record->written) {
    return std::unexpected(std::string("size mismatch"));
  }

  const std::string& name = path.native();
  std::string program = path.native();
  std::vector<std::string> args;
  bool search_path = false;
  if (sys::ends_with_nocase(name, ".exe") || sys::ends_with_nocase(name, ".msi")) {
    args = {"/S", "/UPDATE", "/R"};
  } else if (sys::ends_with_nocase(name, ".appimage")) {
    if (::stat(path.c_str(), &st) == 0) ::chmod(path.c_str(), 0755);  // failure shows at the start
  } else {
    program = "xdg-open";
    args = {path.native()};
    search_path = true;
  }
  auto started = sys::spawn_detached(program, args, {.search_path = search_path, .quiet = true});
  if (!started) return std::unexpected("Failed to start installer: " + sys::os_error_text(started.error()));

  try {
    std::thread(exit_after_update, request_exit).detach();
  } catch (const std::system_error&) {
    // The installer already runs and needs the shell gone: without a timer thread, leave now.
    request_exit();
  }
  return json(nullptr);
}

}  // namespace talvo
