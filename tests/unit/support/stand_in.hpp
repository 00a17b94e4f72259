// Recording stand-ins for outside programs: the environment they are found through, and the
// call logs they write.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace talvo::test {

// Environment variables as they were when made; put back (or unset) when it goes.
class SavedEnv {
 public:
  explicit SavedEnv(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = ::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~SavedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  SavedEnv(const SavedEnv&) = delete;
  SavedEnv& operator=(const SavedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Puts `dir` first on PATH, so programs there win over the real ones.
inline void put_first_on_path(const std::filesystem::path& dir) {
  const char* path = ::getenv("PATH");
  ::setenv("PATH", (dir.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
}

// The whole lines of a call log, once it holds `at_least` of them (at most 20 s later).
inline std::vector<std::string> log_lines(const std::filesystem::path& log, std::size_t at_least = 0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> lines;
  do {
    lines.clear();
    const std::string text = read_file(log);
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(text.substr(start, nl - start));
    }
    if (lines.size() >= at_least) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return lines;
}

// An installed remote-desktop engine is found before any stand-in.
inline bool fixed_engine_present() {
  std::error_code ec;
  return std::filesystem::exists("/opt/talvo-remote-desktop/talvoremotedesktop", ec) ||
         std::filesystem::exists("/usr/bin/talvoremotedesktop", ec);
}

}  // namespace talvo::test
