#include "device_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace talvo::shared_signin {
namespace fs = std::filesystem;

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : file_(std::move(other.file_)), id_(other.id_), held_(other.held_) {
  other.held_ = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    id_ = other.id_;
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

void DeviceLock::release() {
  if (!held_) return;
  held_ = false;
  struct stat st {};
  if (::lstat(file_.c_str(), &st) == 0 && st.st_dev == id_.dev && st.st_ino == id_.ino &&
      st.st_mtim.tv_sec == id_.mtime.tv_sec && st.st_mtim.tv_nsec == id_.mtime.tv_nsec)
    ::unlink(file_.c_str());
}

namespace {

std::string os_error_text(int err) {
  char buf[256];
  return std::string(strerror_r(err, buf, sizeof buf)) + " (os error " + std::to_string(err) + ")";
}

// Whether the file's modification time lies more than the stale age in the past.
bool stale(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto age = std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec) +
             std::chrono::nanoseconds(now.tv_nsec - st.st_mtim.tv_nsec);
  return age > kLockStaleAge;
}

}  // namespace

std::expected<DeviceLock, LockError> acquire_device_lock(const fs::path& dir, std::chrono::nanoseconds wait) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(LockError{false, os_error_text(ec.value())});
  ::chmod(dir.c_str(), 0700);

  const fs::path file = dir / "device.lock";
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      std::string pid = std::to_string(::getpid()) + "\n";
      [[maybe_unused]] auto n = ::write(fd, pid.data(), pid.size());
      struct stat st {};
      ::fstat(fd, &st);
      ::close(fd);
      return DeviceLock(file, {st.st_dev, st.st_ino, st.st_mtim});
    }
    if (errno != EEXIST) return std::unexpected(LockError{false, os_error_text(errno)});
    // A stale lock is taken over at once; one that cannot be removed is waited on like a
    // fresh one, so the wait still ends.
    if (stale(file) && (::unlink(file.c_str()) == 0 || errno == ENOENT)) continue;
    if (std::chrono::steady_clock::now() - start >= wait) return std::unexpected(LockError{true, "busy"});
    std::this_thread::sleep_for(kLockRetry);
  }
}

}  // namespace talvo::shared_signin
