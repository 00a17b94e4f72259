// Scripts run by node, a real JavaScript parser, to read back what the shell writes into
// injected scripts; texts are compared as the hex of their bytes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <glib.h>

namespace talvo::test {

inline std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Runs a script under node and answers its standard output; fails the test when node fails.
inline std::string run_node(const std::string& script) {
  auto dir = std::filesystem::temp_directory_path() / ("node_probe_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "probe.js";
  std::ofstream(file, std::ios::binary) << script;
  std::string path = file.string();
  gchar* argv[] = {const_cast<gchar*>("node"), path.data(), nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  bool ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                          &status, &error);
  std::filesystem::remove_all(dir);
  if (!ran) {
    ADD_FAILURE() << "node did not start: " << error->message;
    g_error_free(error);
    return "";
  }
  std::string result = out ? out : "";
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "node failed: " << (err ? err : "");
  g_free(out);
  g_free(err);
  return result;
}

}  // namespace talvo::test
