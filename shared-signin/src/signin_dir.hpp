#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvo::shared_signin {

// The environment values that place the sign-in directory (nullopt: unset).
struct DirEnv {
  std::optional<std::string> signin_dir;   // TALVO_SIGNIN_DIR
  std::optional<std::string> runtime_dir;  // XDG_RUNTIME_DIR
  std::optional<std::string> tmpdir;       // TMPDIR
  std::optional<std::string> home;         // HOME
  static DirEnv from_process();
};

// Low 32 bits of 64-bit FNV-1a over HOME's bytes; HOME unset or not UTF-8 hashes as "".
std::uint32_t home_hash(const std::optional<std::string>& home);
// The per-user directory shared by every shell of the platform on this device.
std::filesystem::path signin_dir(const DirEnv& env);
std::filesystem::path signin_dir();

// TALVO_SHARED_SIGNIN: off only when its value, trimmed, is "0".
bool switch_on(const char* value);
bool shared_signin_on();

// Unix milliseconds now; 0 for a clock before the epoch.
std::int64_t unix_millis_now();

}  // namespace talvo::shared_signin
