// Download slots on real files: begin / chunk / cancel, concurrency, poisoning and the
// refusal of download directories that another user could control.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "deskview/invoke.hpp"
#include "downloads/downloads.hpp"
#include "pelmak/package_slot.hpp"
#include "update/update.hpp"
#include "support/base64.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace talvo;
using test::b64;
using test::read_file;

// A private TMPDIR (whose own folder does not exist yet) for each test.
class SlotTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = test::make_temp_dir(fs::temp_directory_path() / "talvo-slot-test-XXXXXX");
    ASSERT_FALSE(root_.empty());
    tmp_ = root_ / "tmp";
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path update_dir() const { return tmp_ / "talvo-update"; }
  fs::path package_dir() const { return tmp_ / "talvo-pelmak"; }

  test::SavedEnv saved_{"TMPDIR"};
  fs::path root_, tmp_;
  UpdateSlot update_;
  PackageSlot package_;
};

TEST_F(SlotTest, TempDirIsTmpdirElseTmp) {
  EXPECT_EQ(temp_dir(), tmp_);
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temp_dir(), fs::path("/tmp"));
}

TEST_F(SlotTest, BeginCreatesAPrivateFolderAndAnEmptyFile) {
  auto path = update_begin(update_, "../../x/Setup 1.0.EXE", 10);
  ASSERT_TRUE(path.has_value()) << path.error();
  const fs::path file = update_dir() / "Setup1.0.EXE";
  EXPECT_EQ(*path, file.string());
  struct stat st {};
  ASSERT_EQ(::lstat(update_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(fs::file_size(file), 0u);
  auto rec = update_.snapshot();
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->path, file);
  EXPECT_EQ(rec->total, 10u);
  EXPECT_EQ(rec->written, 0u);

  auto pkg = pelmak_begin(package_, "tool.AppImage", std::nullopt);
  ASSERT_TRUE(pkg.has_value()) << pkg.error();
  EXPECT_EQ(*pkg, (package_dir() / "tool.AppImage").string());
  // The two families never share a slot.
  EXPECT_EQ(update_.snapshot()->path, file);
}

TEST_F(SlotTest, NullAndAbsentTotalBothStoreZero) {
  for (const char* args : {R"({"filename":"a.deb"})", R"({"filename":"a.deb","total":null})"}) {
    auto total = deskview::opt_arg<std::uint64_t>("talvo_pelmak_begin", deskview::json::parse(args), "total");
    ASSERT_TRUE(total.has_value());
    ASSERT_TRUE(pelmak_begin(package_, "a.deb", *total).has_value());
    EXPECT_EQ(package_.snapshot()->total, 0u) << args;
  }
}

TEST_F(SlotTest, ChunksAppendAndAnswerWritten) {
  ASSERT_TRUE(pelmak_begin(package_, "p.deb", 0).has_value());
  EXPECT_EQ(pelmak_chunk(package_, "QUJD"), deskview::json(3));
  EXPECT_EQ(pelmak_chunk(package_, "Q"), deskview::json(3));  // nothing to append
  EXPECT_EQ(pelmak_chunk(package_, "QUI="), deskview::json(5));
  EXPECT_EQ(pelmak_chunk(package_, "QU\nJD=tail"), deskview::json(8));
  EXPECT_EQ(read_file(package_dir() / "p.deb"), "ABCABABC");
  EXPECT_EQ(package_.snapshot()->written, 8u);
}

TEST_F(SlotTest, SecondBeginStartsOverAndKeepsTheFirstFile) {
  ASSERT_TRUE(update_begin(update_, "one.deb", 3).has_value());
  ASSERT_EQ(update_chunk(update_, "QUJD", {}), deskview::json(3));
  ASSERT_TRUE(update_begin(update_, "two.deb", std::nullopt).has_value());
  auto rec = update_.snapshot();
  EXPECT_EQ(rec->path, update_dir() / "two.deb");
  EXPECT_EQ(rec->total, 0u);
  EXPECT_EQ(rec->written, 0u);
  EXPECT_EQ(read_file(update_dir() / "one.deb"), "ABC");
  // A begin on the same name truncates.
  ASSERT_TRUE(update_begin(update_, "one.deb", std::nullopt).has_value());
  EXPECT_EQ(fs::file_size(update_dir() / "one.deb"), 0u);
}

TEST_F(SlotTest, FailuresLeaveTheSlotAndFileAsTheyWere) {
  EXPECT_EQ(pelmak_chunk(package_, "QUJD").error(), "no download in progress");
  EXPECT_EQ(update_chunk(update_, "QUJD", {}).error(), "no download in progress");

  ASSERT_TRUE(pelmak_begin(package_, "p.deb", 9).has_value());
  ASSERT_EQ(pelmak_chunk(package_, "QUJD"), deskview::json(3));

  EXPECT_EQ(pelmak_begin(package_, "archive.zip", 1).error(), "unsupported installer kind");
  EXPECT_EQ(pelmak_begin(package_, "....", 1).error(), "bad installer name");
  EXPECT_EQ(pelmak_chunk(package_, "QUJ*").error(), "bad base64");
  EXPECT_EQ(pelmak_chunk(package_, "QU\vJD").error(), "bad base64");
  auto rec = package_.snapshot();
  EXPECT_EQ(rec->path, package_dir() / "p.deb");
  EXPECT_EQ(rec->total, 9u);
  EXPECT_EQ(rec->written, 3u);
  EXPECT_EQ(read_file(package_dir() / "p.deb"), "ABC");

  fs::remove(package_dir() / "p.deb");
  EXPECT_EQ(pelmak_chunk(package_, "QUJD").error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(package_dir() / "p.deb"));  // a chunk never creates the file
  EXPECT_EQ(package_.snapshot()->written, 3u);
}

TEST_F(SlotTest, CancelForgetsTheDownloadAndRemovesItsFile) {
  EXPECT_EQ(pelmak_cancel(package_), deskview::json(nullptr));  // empty slot

  ASSERT_TRUE(pelmak_begin(package_, "p.AppImage", 6).has_value());
  ASSERT_TRUE(pelmak_chunk(package_, "QUJD").has_value());
  EXPECT_EQ(pelmak_cancel(package_), deskview::json(nullptr));
  EXPECT_FALSE(fs::exists(package_dir() / "p.AppImage"));
  auto rec = package_.snapshot();
  EXPECT_FALSE(rec->path.has_value());
  EXPECT_EQ(rec->total, 0u);
  EXPECT_EQ(rec->written, 0u);
  EXPECT_EQ(pelmak_chunk(package_, "QUJD").error(), "no download in progress");

  // A file that is already gone is no error.
  ASSERT_TRUE(pelmak_begin(package_, "q.deb", 0).has_value());
  fs::remove(package_dir() / "q.deb");
  EXPECT_EQ(pelmak_cancel(package_), deskview::json(nullptr));
}

TEST_F(SlotTest, ConcurrentChunksLandWholeInLockOrder) {
  constexpr int kThreads = 8, kChunks = 16;
  constexpr std::size_t kSize = 64 * 1024;
  ASSERT_TRUE(pelmak_begin(package_, "big.deb", std::uint64_t(kThreads) * kChunks * kSize).has_value());
  // Chunk (t, k) is kSize copies of the byte t * kChunks + k.
  std::vector<std::string> encoded(kThreads * kChunks);
  for (int i = 0; i < kThreads * kChunks; ++i) encoded[i] = b64(std::string(kSize, static_cast<char>(i)));
  std::vector<std::uint64_t> reply(kThreads * kChunks);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int k = 0; k < kChunks; ++k) {
        auto r = pelmak_chunk(package_, encoded[t * kChunks + k]);
        reply[t * kChunks + k] = r ? r->get<std::uint64_t>() : 0;
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();

  const std::string file = read_file(package_dir() / "big.deb");
  ASSERT_EQ(file.size(), kThreads * kChunks * kSize);
  std::set<std::uint64_t> seen;
  for (int i = 0; i < kThreads * kChunks; ++i) {
    const std::uint64_t end = reply[i];
    ASSERT_EQ(end % kSize, 0u) << i;
    ASSERT_TRUE(end >= kSize && end <= file.size()) << i;
    seen.insert(end);
    // The chunk that answered `end` is exactly the block that ends there.
    EXPECT_EQ(file.substr(end - kSize, kSize), std::string(kSize, static_cast<char>(i))) << i;
  }
  EXPECT_EQ(seen.size(), std::size_t(kThreads * kChunks));
  EXPECT_EQ(package_.snapshot()->written, file.size());
}

TEST_F(SlotTest, AHolderThatFailsPoisonsOnlyItsSlot) {
  ASSERT_TRUE(update_begin(update_, "u.deb", std::nullopt).has_value());
  EXPECT_THROW(update_.with_record([](SlotRecord&) -> int { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  EXPECT_EQ(update_.snapshot().error(), "state poisoned");
  EXPECT_EQ(update_begin(update_, "u.deb", 1).error(), "state poisoned");
  EXPECT_EQ(update_chunk(update_, "QUJD", {}).error(), "state poisoned");
  EXPECT_EQ(update_install(update_, [] {}).error(), "state poisoned");
  EXPECT_EQ(fs::file_size(update_dir() / "u.deb"), 0u);  // the poisoned chunk wrote nothing

  ASSERT_TRUE(pelmak_begin(package_, "p.deb", std::nullopt).has_value());
  EXPECT_EQ(pelmak_chunk(package_, "QUJD"), deskview::json(3));
  EXPECT_THROW(package_.with_record([](SlotRecord&) { throw std::bad_alloc(); }), std::bad_alloc);
  EXPECT_EQ(pelmak_chunk(package_, "QUJD").error(), "state poisoned");
  EXPECT_EQ(pelmak_cancel(package_).error(), "state poisoned");
  EXPECT_EQ(pelmak_install(package_, "").error(), "state poisoned");
  EXPECT_TRUE(fs::exists(package_dir() / "p.deb"));  // cancel removed nothing
}

enum class Plant { symlink_to_own_dir, regular_file, foreign_owner, mode_0777, mode_0770, own_0755 };

TEST_F(SlotTest, RefusesDownloadFoldersOthersCouldControl) {
  struct Case {
    Plant plant;
    std::string why;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {Plant::symlink_to_own_dir, "it is a symbolic link"},
      {Plant::regular_file, "it is not a directory"},
      {Plant::foreign_owner, "it is not owned by this user"},
      {Plant::mode_0777, "it is writable by other users"},
      {Plant::mode_0770, "it is writable by other users"},
      {Plant::own_0755, ""},
  };
  const passwd* nobody = ::getpwnam("nobody");
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.plant));
    std::error_code ec;
    fs::remove_all(tmp_, ec);
    fs::create_directories(tmp_);
    const fs::path dir = update_dir();
    const fs::path elsewhere = root_ / "elsewhere";
    fs::remove_all(elsewhere, ec);
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all);
    switch (c.plant) {
      case Plant::symlink_to_own_dir:
        fs::create_directory_symlink(elsewhere, dir);
        break;
      case Plant::regular_file:
        std::ofstream(dir) << "x";
        break;
      case Plant::foreign_owner:
        if (::geteuid() != 0 || nobody == nullptr) {
          std::cout << "skipping the foreign-owner row: needs root to give a folder away\n";
          continue;
        }
        fs::create_directory(dir);
        ::chmod(dir.c_str(), 0700);
        ASSERT_EQ(::chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        break;
      case Plant::mode_0777:
        fs::create_directory(dir);
        ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
        break;
      case Plant::mode_0770:
        fs::create_directory(dir);
        ASSERT_EQ(::chmod(dir.c_str(), 0770), 0);
        break;
      case Plant::own_0755:
        fs::create_directory(dir);
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        break;
    }
    UpdateSlot slot;
    auto got = update_begin(slot, "Setup.exe", 4);
    if (c.why.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_TRUE(fs::exists(dir / "Setup.exe"));
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "unsafe download directory " + dir.string() + ": " + c.why);
    EXPECT_FALSE(slot.snapshot()->path.has_value());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (c.plant != Plant::symlink_to_own_dir && c.plant != Plant::regular_file) {
      EXPECT_FALSE(fs::exists(dir / "Setup.exe"));
    }
  }
}

TEST_F(SlotTest, NeverWritesThroughALinkAtTheFileName) {
  const fs::path victim = root_ / "victim";
  std::ofstream(victim) << "keep";
  // begin: a link planted where the file will be created
  ASSERT_TRUE(update_begin(update_, "first.deb", std::nullopt).has_value());
  fs::create_symlink(victim, update_dir() / "Setup.exe");
  EXPECT_EQ(update_begin(update_, "Setup.exe", std::nullopt).error(),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(update_.snapshot()->path, update_dir() / "first.deb");
  // chunk: the file swapped for a link after begin
  fs::remove(update_dir() / "first.deb");
  fs::create_symlink(victim, update_dir() / "first.deb");
  EXPECT_EQ(update_chunk(update_, "QUJD", {}).error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(update_.snapshot()->written, 0u);
  EXPECT_EQ(read_file(victim), "keep");
}

TEST_F(SlotTest, BeginReportsAnUncreatableTempDir) {
  std::ofstream(root_ / "plainfile") << "x";
  ::setenv("TMPDIR", (root_ / "plainfile" / "sub").c_str(), 1);
  auto got = update_begin(update_, "Setup.exe", std::nullopt);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Not a directory (os error 20)");
  EXPECT_FALSE(update_.snapshot()->path.has_value());
}

}  // namespace
