#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include <sys/types.h>
#include <time.h>

namespace talvo::shared_signin {

// Serialises changes of the shared record between the shells of one device: "device.lock"
// created exclusively in the sign-in directory, holding the holder's process id.
class DeviceLock {
 public:
  // The file's identity as created (device, inode and modification time: an inode number can
  // be reused at once), so a release never removes a lock another shell took over meanwhile.
  struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
  };
  DeviceLock(std::filesystem::path file, Identity id) : file_(std::move(file)), id_(id) {}
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock() { release(); }

  // Removes the lock file once, when it is still the one this holder created; a failure is
  // ignored.
  void release();

 private:
  std::filesystem::path file_;
  Identity id_;
  bool held_ = true;
};

struct LockError {
  bool busy = false;  // not obtained within the wait; otherwise a system error
  std::string text;   // "busy", or the system error's text
};

inline constexpr auto kLockStaleAge = std::chrono::seconds(20);
inline constexpr auto kLockRetry = std::chrono::milliseconds(40);

// A lock older than 20 s is taken over at once (its holder died), by one of our shells at a time;
// otherwise tries every 40 ms until `wait` has passed.
std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                         std::chrono::nanoseconds wait);

}  // namespace talvo::shared_signin
