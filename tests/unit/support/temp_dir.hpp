// Private scratch directories and whole-file reads and writes for tests on real files.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace talvo::test {

// A new directory only this user can enter, named from `pattern` (ending in "XXXXXX");
// empty when it could not be made.
inline std::filesystem::path make_temp_dir(const std::filesystem::path& pattern) {
  std::string name = pattern.string();
  if (::mkdtemp(name.data()) == nullptr) return {};
  return name;
}

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `text` to `path`, making its folders first, and gives it `perms`.
inline void write_file(const std::filesystem::path& path, const std::string& text,
                       std::filesystem::perms perms = std::filesystem::perms::owner_all) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  std::filesystem::permissions(path, perms);
}

}  // namespace talvo::test
