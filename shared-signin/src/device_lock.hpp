#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace talvo::shared_signin {

// Serialises changes of the shared record between the shells of one device: "device.lock"
// created exclusively in the sign-in directory, holding the holder's process id.
class DeviceLock {
 public:
  explicit DeviceLock(std::filesystem::path file) : file_(std::move(file)) {}
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock() { release(); }

  // Removes the lock file once; a failure is ignored.
  void release();
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  bool held_ = true;
};

struct LockError {
  bool busy = false;  // not obtained within the wait; otherwise a system error
  std::string text;   // "busy", or the system error's text
};

inline constexpr auto kLockStaleAge = std::chrono::seconds(20);
inline constexpr auto kLockRetry = std::chrono::milliseconds(40);

// A lock older than 20 s is taken over at once (its holder died); otherwise tries every 40 ms
// until `wait` has passed.
std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                         std::chrono::nanoseconds wait);

}  // namespace talvo::shared_signin
