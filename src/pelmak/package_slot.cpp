#include "pelmak/package_slot.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "pelmak/installer.hpp"

namespace talvo {

namespace fs = std::filesystem;
using deskview::json;
using deskview::Result;

Result pelmak_begin(PackageSlot& slot, std::string_view filename, std::optional<std::uint64_t> total) {
  return begin_download(slot, "talvo-pelmak", filename, total);
}

Result pelmak_chunk(PackageSlot& slot, std::string_view data) {
  auto progress = append_chunk(slot, data);
  if (!progress) return std::unexpected(progress.error());
  return json(progress->written);
}

Result pelmak_cancel(PackageSlot& slot) {
  auto cleared = slot.with_record([](SlotRecord& r) {
    if (auto path = std::exchange(r.path, std::nullopt)) ::unlink(path->c_str());
    r.total = 0;
    r.written = 0;
  });
  if (!cleared) return std::unexpected(cleared.error());
  return json(nullptr);
}

Result pelmak_install(PackageSlot& slot, std::string_view kind) {
  auto taken = slot.with_record([](SlotRecord& r) {
    return SlotRecord{std::exchange(r.path, std::nullopt), r.total, r.written};
  });
  if (!taken) return std::unexpected(taken.error());
  if (!taken->path) return std::unexpected(std::string("no download in progress"));
  const fs::path& path = *taken->path;
  struct stat st {};
  const bool complete = ::stat(path.c_str(), &st) == 0 && st.st_size != 0 &&
                        static_cast<std::uint64_t>(st.st_size) == taken->written &&
                        (taken->total == 0 || taken->total == taken->written);
  if (!complete) {
    ::unlink(path.c_str());
    return std::unexpected(std::string("incomplete download"));
  }
  return pelmak::package_install_job(path, kind);
}

}  // namespace talvo
