// Runs a framework app in a test, ended with exit code 3 if it is still running after `limit`
// (a page that never reports must not hang the suite).
#pragma once
#include <chrono>
#include <expected>
#include <string>
#include <thread>

#include "deskview/app.hpp"

namespace talvo::test {

inline std::expected<int, std::string> run_app(deskview::App& app, std::chrono::seconds limit) {
  deskview::App handle = app;
  std::thread guard([handle, limit]() mutable {
    std::this_thread::sleep_for(limit);
    handle.request_exit(3);
  });
  guard.detach();
  return app.run();
}

}  // namespace talvo::test
