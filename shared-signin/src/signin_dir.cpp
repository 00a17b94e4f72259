#include "signin_dir.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "signin_text.hpp"

namespace talvo::shared_signin {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool set_and_not_empty(const std::optional<std::string>& v) { return v && !v->empty(); }

}  // namespace

DirEnv DirEnv::from_process() {
  return DirEnv{env("TALVO_SIGNIN_DIR"), env("XDG_RUNTIME_DIR"), env("TMPDIR"), env("HOME")};
}

std::uint32_t home_hash(const std::optional<std::string>& home) {
  std::uint32_t h = 0x84222325u;
  if (!home || !valid_utf8(*home)) return h;
  for (unsigned char byte : *home) {
    h ^= byte;
    h *= 0x1b3u;
  }
  return h;
}

std::filesystem::path signin_dir(const DirEnv& e) {
  if (set_and_not_empty(e.signin_dir)) return *e.signin_dir;
  std::filesystem::path base;
  if (set_and_not_empty(e.runtime_dir))
    base = *e.runtime_dir;
  else if (set_and_not_empty(e.tmpdir))
    base = *e.tmpdir;
  else
    base = "/tmp";
  char name[32];
  std::snprintf(name, sizeof name, "talvo-signin-%08x", home_hash(e.home));
  return base / name;
}

std::filesystem::path signin_dir() { return signin_dir(DirEnv::from_process()); }

bool switch_on(const char* value) {
  if (!value) return true;
  std::string_view v(value);
  if (!valid_utf8(v)) return true;
  return trim(v) != "0";
}

bool shared_signin_on() { return switch_on(std::getenv("TALVO_SHARED_SIGNIN")); }

std::int64_t unix_millis_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

}  // namespace talvo::shared_signin
