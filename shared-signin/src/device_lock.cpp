#include "device_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

namespace talvo::shared_signin {
namespace fs = std::filesystem;

namespace {

DeviceLock::Identity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_mtim}; }

bool same(const DeviceLock::Identity& a, const DeviceLock::Identity& b) {
  return a.dev == b.dev && a.ino == b.ino && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

std::string os_error_text(int err) {
  char buf[256];
  return std::string(strerror_r(err, buf, sizeof buf)) + " (os error " + std::to_string(err) + ")";
}

// Whether the file's modification time lies more than the stale age in the past.
bool stale(const struct stat& st) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto age = std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec) +
             std::chrono::nanoseconds(now.tv_nsec - st.st_mtim.tv_nsec);
  return age > kLockStaleAge;
}

// Creates the lock file exclusively; the error is the errno value.
std::expected<DeviceLock, int> create(const fs::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno);
  std::string pid = std::to_string(::getpid()) + "\n";
  [[maybe_unused]] auto n = ::write(fd, pid.data(), pid.size());
  struct stat st {};
  ::fstat(fd, &st);
  ::close(fd);
  return DeviceLock(file, identity_of(st));
}

// How a take-over that did not end with the lock goes on: at once, or after the usual wait.
enum class Then { retry, wait };
using Step = std::variant<DeviceLock, LockError, Then>;

// Removes `file` when it still is the file judged stale, then creates the lock afresh. The file
// is moved aside before it is compared, and put back when it is another: a shell that takes
// over without our guard may have replaced it since, and its lock must stay where it is.
Step remove_and_create(const fs::path& file, const struct stat& judged) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !same(identity_of(st), identity_of(judged))) return Then::retry;
  const fs::path aside = file.string() + "." + std::to_string(::getpid()) + ".stale";
  if (::rename(file.c_str(), aside.c_str()) != 0) return errno == ENOENT ? Then::retry : Then::wait;
  if (::lstat(aside.c_str(), &st) == 0 && !same(identity_of(st), identity_of(judged))) {
    [[maybe_unused]] int restored = ::link(aside.c_str(), file.c_str());
    ::unlink(aside.c_str());
    return Then::retry;
  }
  ::unlink(aside.c_str());
  auto made = create(file);
  if (made) return std::move(*made);
  if (made.error() == EEXIST) return Then::retry;
  return LockError{false, os_error_text(made.error())};
}

// Takes over the stale lock `judged` as one step among our shells: the check, the removal and
// the new create run under an exclusive flock on the directory. It is only tried, never waited
// for, so every wait stays the lock's own; on a file system without flock the take-over runs
// unguarded, as other shells do it.
Step take_over(const fs::path& dir, const fs::path& file, const struct stat& judged) {
  if (S_ISDIR(judged.st_mode)) return Then::wait;  // cannot be removed
  const int guard = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Step step = Then::wait;
  if (guard < 0 || ::flock(guard, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
    step = remove_and_create(file, judged);
  if (guard >= 0) ::close(guard);  // drops the flock
  return step;
}

}  // namespace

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
  if (::lstat(file_.c_str(), &st) == 0 && same(identity_of(st), id_)) ::unlink(file_.c_str());
}

std::expected<DeviceLock, LockError> acquire_device_lock(const fs::path& dir, std::chrono::nanoseconds wait) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(LockError{false, os_error_text(ec.value())});
  ::chmod(dir.c_str(), 0700);

  const fs::path file = dir / "device.lock";
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto made = create(file);
    if (made) return std::move(*made);
    if (made.error() != EEXIST) return std::unexpected(LockError{false, os_error_text(made.error())});
    // A stale lock is taken over at once; one that cannot be removed is waited on like a
    // fresh one, so the wait still ends.
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && stale(st)) {
      Step step = take_over(dir, file, st);
      if (auto* lock = std::get_if<DeviceLock>(&step)) return std::move(*lock);
      if (auto* error = std::get_if<LockError>(&step)) return std::unexpected(std::move(*error));
      if (std::get<Then>(step) == Then::retry) continue;
    }
    if (std::chrono::steady_clock::now() - start >= wait) return std::unexpected(LockError{true, "busy"});
    std::this_thread::sleep_for(kLockRetry);
  }
}

}  // namespace talvo::shared_signin
