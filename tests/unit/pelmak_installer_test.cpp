// The package installer: install paths with a recording pkexec and a real copy into a
// private HOME, the installed list and its name rules, and launch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pelmak/installer.hpp"
#include "pelmak/package_slot.hpp"
#include "support/base64.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using deskview::json;
namespace test = talvo::test;

TEST(PackageNames, NameAndVersionRules) {
  struct Case {
    std::string file, name, version;
  };
  const std::vector<Case> cases = {
      {"Talvo-Player-2.4.1.AppImage", "Talvo-Player-2.4.1", "2.4.1"},
      {"app.v2.AppImage", "app.v2", "2"},  // the lone "." piece does not start with a digit
      {"Tool.AppImage", "Tool", ""},
      {"tool.appimage", "tool.appimage", ""},
      {"x.AppImage.AppImage", "x", ""},
      {"Talvo_10.2-beta3.AppImage", "Talvo_10.2-beta3", "10.2"},
      {"Talvo-7-1.5.AppImage", "Talvo-7-1.5", "1.5"},  // "7" holds no dot
      {"a..5.AppImage", "a..5", ""},                   // "..5." starts with a dot
      {"9.AppImage", "9", "9"},
      {"\xD8\xAA\xD8\xA7\xD9\x84\xD9\x88\xD9\x88 3.0.AppImage", "\xD8\xAA\xD8\xA7\xD9\x84\xD9\x88\xD9\x88 3.0",
       "3.0"},
      {".AppImage", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(talvo::pelmak::package_name(c.file), c.name);
    EXPECT_EQ(talvo::pelmak::package_version(c.file), c.version);
  }
}

// A private HOME and TMPDIR (under a root without the product word, which launch looks
// for), and a folder first on PATH for recording stand-ins.
class PelmakTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = test::make_temp_dir(fs::temp_directory_path() / "pkg-test-XXXXXX");
    ASSERT_FALSE(root_.empty());
    home_ = root_ / "home";
    fs::create_directories(home_);
    fs::create_directories(root_ / "bin");
    log_ = root_ / "calls.log";
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    test::put_first_on_path(root_ / "bin");
    ::unsetenv("STANDIN_EXIT");
    ::unsetenv("STANDIN_SIGNAL");
    // pkexec: records its arguments, then exits with $STANDIN_EXIT or dies of $STANDIN_SIGNAL.
    write_program(root_ / "bin" / "pkexec",
                  "[ -n \"$STANDIN_SIGNAL\" ] && kill -\"$STANDIN_SIGNAL\" $$\n"
                  "exit \"${STANDIN_EXIT:-0}\"\n");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // An sh program that appends "<basename> [arg]..." to the call log, then runs `tail`.
  void write_program(const fs::path& p, const std::string& tail = "") const {
    test::write_file(p,
                     "#!/bin/sh\n"
                     "line=\"$(basename \"$0\")\"; for a in \"$@\"; do line=\"$line [$a]\"; done\n"
                     "printf '%s\\n' \"$line\" >> '" +
                         log_.string() + "'\n" + tail,
                     fs::perms(0755));
  }
  std::vector<std::string> log_lines(std::size_t wait_for = 0) const { return test::log_lines(log_, wait_for); }

  // A finished download of `content` in the package slot.
  fs::path download(const std::string& name, const std::string& content) {
    auto path = talvo::pelmak_begin(slot_, name, content.size());
    EXPECT_TRUE(path.has_value()) << path.error();
    auto written = talvo::pelmak_chunk(slot_, test::b64(content));
    EXPECT_TRUE(written.has_value()) << written.error();
    return fs::path(path->get<std::string>());
  }

  test::SavedEnv saved_{"HOME", "TMPDIR", "PATH", "STANDIN_EXIT", "STANDIN_SIGNAL"};
  fs::path root_, home_, log_;
  talvo::PackageSlot slot_;
};

TEST_F(PelmakTest, DebianPackagesGoToThePackageManager) {
  struct Case {
    std::optional<std::string> exit_env, signal_env;
    int exit;
  };
  const std::vector<Case> cases = {{std::nullopt, std::nullopt, 0}, {"100", std::nullopt, 100},
                                   {std::nullopt, "KILL", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exit);
    fs::remove(log_);
    c.exit_env ? ::setenv("STANDIN_EXIT", c.exit_env->c_str(), 1) : ::unsetenv("STANDIN_EXIT");
    c.signal_env ? ::setenv("STANDIN_SIGNAL", c.signal_env->c_str(), 1) : ::unsetenv("STANDIN_SIGNAL");
    const fs::path file = download("talvo-tools_1.0.deb", "debian package");
    auto got = talvo::pelmak_install(slot_, "");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->dump(), (json{{"exit", c.exit}}.dump()));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"pkexec [apt-get] [install] [-y] [" + file.string() + "]"});
    EXPECT_FALSE(fs::exists(file));  // removed whatever the exit code
    EXPECT_FALSE(slot_.snapshot()->path.has_value());
    EXPECT_EQ(talvo::pelmak_install(slot_, "").error(), "no download in progress");
  }
}

TEST_F(PelmakTest, AMissingPackageManagerKeepsTheFile) {
  ::setenv("PATH", (root_ / "nothing-here").c_str(), 1);
  const fs::path file = download("p.deb", "debian package");
  EXPECT_EQ(talvo::pelmak_install(slot_, "").error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(slot_.snapshot()->path.has_value());
}

TEST_F(PelmakTest, AppImagesAreCopiedIntoApplications) {
  struct Case {
    std::string file, kind;
  };
  const std::vector<Case> cases = {
      {"Talvo-Player-2.4.1.AppImage", ""},
      {"tool.APPIMAGE", "deb"},
      {"talvo-cli.deb", "AppImage"},  // the kind wins over the ending
      {"Setup.exe", "appimage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string content = "program bytes of " + c.file;
    const fs::path file = download(c.file, content);
    auto got = talvo::pelmak_install(slot_, c.kind);
    ASSERT_TRUE(got.has_value()) << got.error();
    const fs::path copy = home_ / "Applications" / c.file;
    EXPECT_EQ(got->dump(), json({{"exit", 0}, {"path", copy.string()}}).dump());
    EXPECT_EQ(test::read_file(copy), content);
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms(0755));
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_FALSE(fs::exists(log_));  // no package manager
}

TEST_F(PelmakTest, FailedInstallsSayWhyAndKeepOrDropTheFileAsDocumented) {
  // Unknown kind: the file stays for the user.
  fs::path file = download("Setup.msi", "x");
  EXPECT_EQ(talvo::pelmak_install(slot_, "").error(), "unknown package kind");
  EXPECT_TRUE(fs::exists(file));

  // No usable HOME.
  for (std::optional<std::string> home : {std::optional<std::string>{}, std::optional<std::string>{"/tmp/\xff"}}) {
    home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
    file = download("t.AppImage", "x");
    EXPECT_EQ(talvo::pelmak_install(slot_, "").error(), "no home");
    EXPECT_TRUE(fs::exists(file));
  }

  // Applications cannot be made.
  ::setenv("HOME", home_.c_str(), 1);
  std::ofstream(home_ / "Applications") << "in the way";
  file = download("t.AppImage", "x");
  EXPECT_EQ(talvo::pelmak_install(slot_, "").error(), "Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(file));
  fs::remove(home_ / "Applications");

  // The copy fails: the target name is taken by a folder.
  fs::create_directories(home_ / "Applications" / "t.AppImage");
  file = download("t.AppImage", "x");
  EXPECT_EQ(talvo::pelmak_install(slot_, "").error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(PelmakTest, IncompleteDownloadsAreRemoved) {
  EXPECT_EQ(talvo::pelmak_install(slot_, "").error(), "no download in progress");
  // More bytes than the slot counted.
  fs::path file = download("a.deb", "abc");
  std::ofstream(file, std::ios::app) << "d";
  EXPECT_EQ(talvo::pelmak_install(slot_, "").error(), "incomplete download");
  EXPECT_FALSE(fs::exists(file));
  // Fewer bytes than announced.
  auto path = talvo::pelmak_begin(slot_, "b.deb", 10);
  ASSERT_EQ(talvo::pelmak_chunk(slot_, "QUJD"), json(3));
  EXPECT_EQ(talvo::pelmak_install(slot_, "").error(), "incomplete download");
  EXPECT_FALSE(fs::exists(path->get<std::string>()));
  // Nothing at all.
  path = talvo::pelmak_begin(slot_, "c.deb", std::nullopt);
  EXPECT_EQ(talvo::pelmak_install(slot_, "").error(), "incomplete download");
  EXPECT_FALSE(fs::exists(path->get<std::string>()));
  // The file is gone.
  file = download("d.deb", "abc");
  fs::remove(file);
  EXPECT_EQ(talvo::pelmak_install(slot_, "").error(), "incomplete download");
  // Each failure emptied the slot; counters stay until the next begin.
  auto rec = slot_.snapshot();
  EXPECT_FALSE(rec->path.has_value());
  EXPECT_EQ(rec->written, 3u);
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(PelmakTest, ListsInstalledAppImages) {
  EXPECT_EQ(talvo::pelmak::installed_packages_job(), json::array());  // no Applications yet
  const fs::path apps = home_ / "Applications";
  fs::create_directories(apps / "folder.AppImage");  // no file-type check
  for (const char* name : {"Talvo-Player-2.4.1.AppImage", "tool.appimage", "readme.txt", "AppImage",
                           "bad\xff.AppImage"}) {
    std::ofstream(apps / name) << "x";
  }
  json list = talvo::pelmak::installed_packages_job();
  ASSERT_TRUE(list.is_array());
  std::vector<std::string> entries;
  for (const auto& e : list) entries.push_back(e.dump());
  std::sort(entries.begin(), entries.end());
  const std::string a = apps.string();
  EXPECT_EQ(entries, (std::vector<std::string>{
                         R"({"key":"Talvo-Player-2.4.1.AppImage","location":")" + a +
                             R"(/Talvo-Player-2.4.1.AppImage","name":"Talvo-Player-2.4.1","version":"2.4.1"})",
                         "{\"key\":\"bad\xEF\xBF\xBD.AppImage\",\"location\":\"" + a +
                             "/bad\xEF\xBF\xBD.AppImage\",\"name\":\"bad\xEF\xBF\xBD\",\"version\":\"\"}",
                         R"({"key":"folder.AppImage","location":")" + a +
                             R"(/folder.AppImage","name":"folder","version":""})",
                         R"({"key":"tool.appimage","location":")" + a +
                             R"(/tool.appimage","name":"tool.appimage","version":""})",
                     }));

  ::unsetenv("HOME");
  EXPECT_EQ(talvo::pelmak::installed_packages_job(), json::array());
  ::setenv("HOME", "/tmp/\xff", 1);
  EXPECT_EQ(talvo::pelmak::installed_packages_job(), json::array());
}

TEST_F(PelmakTest, LaunchChecksThePathThenRunsIt) {
  const fs::path apps = home_ / "Applications";
  fs::create_directories(apps);
  const fs::path player = apps / "Talvo-Player.AppImage";
  const fs::path persian = apps / "\xD8\xAA\xD8\xA7\xD9\x84\xD9\x88\xD9\x88-x.AppImage";
  const fs::path shouting = apps / "TALVO-X.AppImage";
  const fs::path other = apps / "Other.AppImage";
  const fs::path plain = apps / "talvo-data.AppImage";
  for (const auto& p : {player, persian, shouting, other}) write_program(p);
  std::ofstream(plain) << "not runnable";

  struct Case {
    std::string path, error, ran;  // error empty: started; ran: its log line
  };
  const std::vector<Case> cases = {
      {"\"" + player.string() + "\"", "", "Talvo-Player.AppImage"},
      {"\"\"" + player.string() + "\"", "", "Talvo-Player.AppImage"},
      {persian.string(), "", persian.filename().string()},
      {shouting.string(), "", "TALVO-X.AppImage"},
      {other.string(), "not a Talvo program", ""},
      {(apps / "talvo-missing.AppImage").string(), "not installed", ""},
      {plain.string(), "Permission denied (os error 13)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fs::remove(log_);
    auto got = talvo::pelmak::pelmak_launch(c.path);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, json(nullptr));
    EXPECT_EQ(log_lines(1), std::vector<std::string>{c.ran});  // no arguments
  }
}

TEST_F(PelmakTest, LaunchedProgramsGetNoneOfTheShellsDescriptors) {
  const fs::path program = home_ / "talvo-fds.AppImage";
  const fs::path listing = home_ / "fds.txt";
  test::write_file(program, "#!/bin/sh\nls /proc/$$/fd > '" + listing.string() + ".tmp' && mv '" + listing.string() +
                                ".tmp' '" + listing.string() + "'\n",
                   fs::perms(0755));
  // no O_CLOEXEC, as a careless library might open it; a high number no shell uses itself
  int opened = ::open("/dev/null", O_RDONLY);
  int leaked = ::fcntl(opened, F_DUPFD, 200);
  ::close(opened);
  ASSERT_GE(leaked, 200);
  auto got = talvo::pelmak::pelmak_launch(program.string());
  ::close(leaked);
  ASSERT_TRUE(got.has_value()) << got.error();
  for (int i = 0; i < 200 && !fs::exists(listing); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::istringstream fds(test::read_file(listing));
  std::vector<std::string> names;
  for (std::string n; fds >> n;) names.push_back(n);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(std::count(names.begin(), names.end(), std::to_string(leaked)), 0);
}

}  // namespace
