// The self-update: progress while it downloads, then talvo_update_install on real files and
// real child processes: the size checks, the three ways an installer is started, and the exit
// that follows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/base64.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"
#include "update/update.hpp"

namespace {

namespace fs = std::filesystem;
using namespace talvo;
using Clock = std::chrono::steady_clock;
using test::b64;

// Counts request_exit calls and when they came.
struct ExitRecorder : std::enable_shared_from_this<ExitRecorder> {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Clock::time_point> calls;

  std::function<void()> callback() {
    return [self = shared_from_this()] {
      std::lock_guard lock(self->m);
      self->calls.push_back(Clock::now());
      self->cv.notify_all();
    };
  }
  bool wait_for_calls(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return calls.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(m);
    return calls.size();
  }
};

// A private TMPDIR, and a folder first on PATH holding a recording xdg-open.
class UpdateInstallTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = test::make_temp_dir(fs::temp_directory_path() / "talvo-update-test-XXXXXX");
    ASSERT_FALSE(root_.empty());
    fs::create_directories(root_ / "bin");
    log_ = root_ / "calls.log";
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    test::put_first_on_path(root_ / "bin");
    test::write_file(root_ / "bin" / "xdg-open", standin_script(), fs::perms(0755));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A program that appends "<argv0> [arg]... | <stdout> <stderr>" to the call log, in one write.
  std::string standin_script() const {
    return "#!/bin/sh\n"
           "line=\"$0\"; for a in \"$@\"; do line=\"$line [$a]\"; done\n"
           "printf '%s | %s %s\\n' \"$line\" \"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" >> '" +
           log_.string() + "'\n";
  }

  // Streams `content` into the update slot under `name` as the page would.
  fs::path download(const std::string& name, const std::string& content, std::optional<std::uint64_t> total) {
    auto path = update_begin(slot_, name, total);
    EXPECT_TRUE(path.has_value()) << path.error();
    auto written = update_chunk(slot_, b64(content), {});
    EXPECT_TRUE(written.has_value()) << written.error();
    return fs::path(path->get<std::string>());
  }

  test::SavedEnv saved_{"TMPDIR", "PATH"};
  fs::path root_, log_;
  UpdateSlot slot_;
  std::shared_ptr<ExitRecorder> exits_ = std::make_shared<ExitRecorder>();
};

struct PercentCase {
  std::uint64_t received, total;
  std::int32_t percent;
};

TEST(UpdateProgress, PercentRule) {
  const std::vector<PercentCase> cases = {
      {1, 3, 33},     {2, 3, 67},   {1, 200, 1},  // 0.5 rounds away from zero
      {250, 200, 100}, {0, 0, -1},  {5, 0, -1},   {0, 7, 0}, {7, 7, 100},
      {199, 200, 100},  // 99.5 rounds up
      {UINT64_MAX, UINT64_MAX, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(talvo::update_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
  }
}

TEST(UpdateProgress, PayloadIsCompactInKeyOrder) {
  EXPECT_EQ(talvo::update_progress_payload(1, 3), R"({"received":1,"total":3,"percent":33})");
  EXPECT_EQ(talvo::update_progress_payload(4096, 0), R"({"received":4096,"total":0,"percent":-1})");
  EXPECT_EQ(talvo::update_progress_payload(18446744073709551615ull, 1),
            R"({"received":18446744073709551615,"total":1,"percent":100})");
}

using UpdateChunk = UpdateInstallTest;

TEST_F(UpdateChunk, EmitsProgressOutsideTheLock) {
  std::vector<std::string> payloads;
  bool slot_free = true;
  ProgressEmitter emit = [&](std::string payload) {
    payloads.push_back(std::move(payload));
    // Another command must get the lock while the event is out.
    auto got = std::make_shared<std::promise<bool>>();
    auto fut = got->get_future();
    std::thread([this, got] { got->set_value(slot_.snapshot().has_value()); }).detach();
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) slot_free = false;
  };
  ASSERT_TRUE(update_begin(slot_, "u.AppImage", 8).has_value());
  ASSERT_EQ(update_chunk(slot_, "QUJD", emit), deskview::json(3));
  ASSERT_EQ(update_chunk(slot_, "QUJ*", emit).error(), "bad base64");
  ASSERT_EQ(update_chunk(slot_, "QUJDQUI=", emit), deskview::json(8));
  ASSERT_EQ(update_chunk(slot_, "QUJD", emit), deskview::json(11));
  fs::remove(root_ / "tmp/talvo-update/u.AppImage");
  ASSERT_FALSE(update_chunk(slot_, "QUJD", emit).has_value());
  EXPECT_TRUE(slot_free);
  EXPECT_EQ(payloads, (std::vector<std::string>{R"({"received":3,"total":8,"percent":38})",
                                                 R"({"received":8,"total":8,"percent":100})",
                                                 R"({"received":11,"total":8,"percent":100})"}));

  // An emitter that fails does not fail the chunk.
  ASSERT_TRUE(update_begin(slot_, "v.deb", std::nullopt).has_value());
  EXPECT_EQ(update_chunk(slot_, "QUJD", [](std::string) { throw std::runtime_error("gone"); }),
            deskview::json(3));
}

TEST_F(UpdateInstallTest, ChecksTheDownloadBeforeStartingAnything) {
  EXPECT_EQ(update_install(slot_, exits_->callback()).error(), "no download in progress");

  // Announced 10 bytes, 3 arrived: the file matches written but not the total.
  const fs::path file = download("pkg.deb", "abc", 10);
  EXPECT_EQ(update_install(slot_, exits_->callback()).error(), "size mismatch");
  // The file changed behind the slot's back.
  std::ofstream(file, std::ios::app) << "d";
  EXPECT_EQ(update_install(slot_, exits_->callback()).error(), "incomplete download");
  fs::remove(file);
  EXPECT_EQ(update_install(slot_, exits_->callback()).error(), "incomplete download");
  // Nothing received at all.
  ASSERT_TRUE(update_begin(slot_, "empty.deb", std::nullopt).has_value());
  EXPECT_EQ(update_install(slot_, exits_->callback()).error(), "incomplete download");

  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_EQ(exits_->count(), 0u);
  // A failed install keeps the slot for another try.
  EXPECT_EQ(slot_.snapshot()->path, root_ / "tmp" / "talvo-update" / "empty.deb");
}

TEST_F(UpdateInstallTest, StartsEachKindItsOwnWayThenExits) {
  struct Case {
    std::string name;
    bool make_runnable;  // an .exe is not made executable by the shell itself
    std::string expected_args;
    bool via_xdg_open;
  };
  const std::vector<Case> cases = {
      {"Setup.EXE", true, " [/S] [/UPDATE] [/R]", false},
      {"Setup.msi", true, " [/S] [/UPDATE] [/R]", false},
      {"Tool.AppImage", false, "", false},
      {"pkg.deb", false, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    auto exits = std::make_shared<ExitRecorder>();
    const fs::path file = download(c.name, standin_script(), std::nullopt);
    if (c.make_runnable) fs::permissions(file, fs::perms(0700));
    const auto started = Clock::now();
    ASSERT_EQ(update_install(slot_, exits->callback()), deskview::json(nullptr));
    EXPECT_EQ(exits->count(), 0u);

    const auto lines = test::log_lines(log_, 1);
    ASSERT_EQ(lines.size(), 1u);
    const std::string argv = c.via_xdg_open ? (root_ / "bin" / "xdg-open").string() + " [" + file.string() + "]"
                                            : file.string() + c.expected_args;
    EXPECT_EQ(lines[0], argv + " | /dev/null /dev/null");
    if (c.name == "Tool.AppImage") {
      EXPECT_EQ(fs::status(file).permissions(), fs::perms(0755));
    } else if (c.via_xdg_open) {
      EXPECT_EQ(fs::status(file).permissions() & fs::perms(0111), fs::perms::none);
    }

    ASSERT_TRUE(exits->wait_for_calls(1));
    EXPECT_GE(exits->calls[0] - started, kExitAfterUpdate);
    // The slot keeps its download after an install.
    EXPECT_EQ(slot_.snapshot()->path, file);
  }
}

TEST_F(UpdateInstallTest, TwoInstallsStartTwiceAndExitTwice) {
  const fs::path file = download("Tool.AppImage", standin_script(), std::nullopt);
  ASSERT_EQ(update_install(slot_, exits_->callback()), deskview::json(nullptr));
  ASSERT_EQ(update_install(slot_, exits_->callback()), deskview::json(nullptr));
  EXPECT_EQ(test::log_lines(log_, 2).size(), 2u);
  ASSERT_TRUE(exits_->wait_for_calls(2));
}

TEST_F(UpdateInstallTest, AnInstallerThatCannotStartIsReportedAndTheShellStays) {
  // An .exe is run as it was downloaded, without an execute bit.
  download("Setup.exe", standin_script(), std::nullopt);
  EXPECT_EQ(update_install(slot_, exits_->callback()).error(),
            "Failed to start installer: Permission denied (os error 13)");
  // No xdg-open on PATH.
  ::setenv("PATH", (root_ / "nothing-here").c_str(), 1);
  download("pkg.deb", "x", 1);
  EXPECT_EQ(update_install(slot_, exits_->callback()).error(),
            "Failed to start installer: No such file or directory (os error 2)");
  // An AppImage that is no program at all.
  download("Tool.AppImage", std::string("\x7f" "ELF-not-really", 15), std::nullopt);
  auto got = update_install(slot_, exits_->callback());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Failed to start installer: Exec format error (os error 8)");

  std::this_thread::sleep_for(kExitAfterUpdate + std::chrono::milliseconds(300));
  EXPECT_EQ(exits_->count(), 0u);
  EXPECT_FALSE(fs::exists(log_));
}

}  // namespace
