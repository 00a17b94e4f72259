// The four engine commands against recording stand-ins for systemctl, pkexec and the engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <talvo/build_settings.hpp>

#include "remote/commands.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using deskview::json;
namespace test = talvo::test;

const std::string host(talvo::settings::platform_host);
const std::string sports_start = "https://" + host + "/app/sports?standalone=1&sv=1.2.0.11";
const std::string rd_start_address = "https://" + host + "/app/remote-desktop?standalone=1&sv=1.2.0.11";

// Every stand-in writes its arguments, one a line, to <its name>.args in the record directory.
std::string recorder(const fs::path& record_dir, const std::string& name, int exit_code) {
  return "#!/bin/sh\n"
         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (record_dir / (name + ".args")).string() + "'\n"
         "exit " + std::to_string(exit_code) + "\n";
}

class RemoteCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::make_temp_dir(fs::temp_directory_path() / "remote_commands_XXXXXX");
    ASSERT_FALSE(dir.empty());
    fs::create_directories(dir / "records");
    test::put_first_on_path(dir / "bin");
    setenv("APPIMAGE", "/tmp/shell.AppImage", 1);
    setenv("APPDIR", "/tmp/shell-appdir", 1);
    // systemctl and pkexec fail as a refused service start and a dismissed prompt would.
    test::write_file(dir / "bin/systemctl", recorder(dir / "records", "systemctl", 1));
    test::write_file(dir / "bin/pkexec", recorder(dir / "records", "pkexec", 126));
    exe_dir = dir / "exe";
    engine = exe_dir / "engine/talvoremotedesktop";
    test::write_file(engine,
                     "#!/bin/sh\n"
                     "here=$(dirname \"$0\")\n"
                     "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
                     "  printf 'APPDIR=%s\\n' \"${APPDIR-<unset>}\"\n"
                     "  printf 'APPIMAGE=%s\\n' \"${APPIMAGE-<unset>}\"\n"
                     "} > '" + (dir / "records/engine.args").string() + "'\n"
                     "printf 'talvo remote desktop 3.1\\r\\n{\"service\":false,\"id\":42,\"extra\":\"x\"}\\r\\n'\n");
  }
  void TearDown() override { fs::remove_all(dir); }

  std::optional<std::string> record(const std::string& name) {
    const fs::path file = dir / "records" / (name + ".args");
    if (!fs::exists(file)) return std::nullopt;
    return test::read_file(file);
  }

  test::SavedEnv saved{"PATH", "APPIMAGE", "APPDIR"};
  fs::path dir, exe_dir, engine;
};

// Outside the remote-desktop build nothing runs, whatever the arguments.
TEST_F(RemoteCommands, RefuseOutsideTheRemoteDesktopBuild) {
  std::vector<std::string> starts = {sports_start, "https://" + host + "/app/remote-deskto"};
  if (talvo::settings::panel != "remote-desktop")  // this build's own start address
    starts.push_back("https://" + host + "/app/" + std::string(talvo::settings::panel) +
                     "?standalone=1&sv=" + std::string(talvo::settings::shell_version));
  for (const auto& start : starts) {
    SCOPED_TRACE(start);
    std::vector<deskview::Result> results = {
        talvo::remote::rd_start(start),
        talvo::remote::rd_set_password(start, "good-password", exe_dir),
        talvo::remote::rd_set_password(start, "bad", exe_dir),
        talvo::remote::rd_new_password(start, exe_dir),
        talvo::remote::rd_info(start, exe_dir),
    };
    for (const auto& r : results) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "not the remote-desktop app");
    }
  }
  EXPECT_EQ(record("systemctl"), std::nullopt);
  EXPECT_EQ(record("pkexec"), std::nullopt);
  EXPECT_EQ(record("engine"), std::nullopt);
}

TEST_F(RemoteCommands, StartRunsTheUserService) {
  auto r = talvo::remote::rd_start(rd_start_address);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(record("systemctl"), "--user\nstart\ntalvo-remote-desktop.service\n");
}

TEST_F(RemoteCommands, StartWithoutSystemctl) {
  setenv("PATH", (dir / "empty").string().c_str(), 1);
  auto r = talvo::remote::rd_start(rd_start_address);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST_F(RemoteCommands, SetPassword) {
  const std::string password = "\xD8\xAA\xD8\xA7\xD9\x84\xD9\x88 pass$(x)";
  auto r = talvo::remote::rd_set_password(rd_start_address, password, exe_dir);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(record("pkexec"), engine.string() + "\n--password\n" + password + "\n");
  EXPECT_EQ(record("engine"), std::nullopt);  // pkexec is a stand-in, so the engine never runs
}

TEST_F(RemoteCommands, SetPasswordRefusals) {
  for (const std::string& bad : std::vector<std::string>{"short", "it's-a-password", "say \"hello\" now", std::string(129, 'p')}) {
    auto r = talvo::remote::rd_set_password(rd_start_address, bad, exe_dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "bad password");
  }
  EXPECT_EQ(record("pkexec"), std::nullopt);

  if (test::fixed_engine_present()) GTEST_SKIP() << "an engine is installed on this machine";
  auto r = talvo::remote::rd_set_password(rd_start_address, "good-password", dir / "no-engine-here");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "engine not installed");
  EXPECT_EQ(record("pkexec"), std::nullopt);
}

TEST_F(RemoteCommands, NewPassword) {
  auto r = talvo::remote::rd_new_password(rd_start_address, exe_dir);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(record("engine"), "arg=--talvo-new-password\nAPPDIR=" + engine.parent_path().string() +
                                  "\nAPPIMAGE=<unset>\n");
}

TEST_F(RemoteCommands, Info) {
  auto r = talvo::remote::rd_info(rd_start_address, exe_dir);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"extra":"x","id":null,"installed":true,"service":false})");
  EXPECT_EQ(record("engine"), "arg=--talvo-info\nAPPDIR=" + engine.parent_path().string() +
                                  "\nAPPIMAGE=<unset>\n");
}

TEST_F(RemoteCommands, WithoutAnEngine) {
  if (test::fixed_engine_present()) GTEST_SKIP() << "an engine is installed on this machine";
  auto info = talvo::remote::rd_info(rd_start_address, dir / "no-engine-here");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->dump(), R"({"installed":false})");
  auto fresh = talvo::remote::rd_new_password(rd_start_address, dir / "no-engine-here");
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error(), "engine not installed");
}

TEST_F(RemoteCommands, EngineThatCannotRun) {
  fs::permissions(engine, fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& r : {talvo::remote::rd_info(rd_start_address, exe_dir),
                        talvo::remote::rd_new_password(rd_start_address, exe_dir)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Permission denied");
  }
}

TEST(RemoteDesktopBuild, StartAddressDecides) {
  EXPECT_TRUE(talvo::remote::is_remote_desktop_build("https://h/app/remote-desktop?standalone=1"));
  EXPECT_TRUE(talvo::remote::is_remote_desktop_build("https://h/x?next=/app/remote-desktop"));
  EXPECT_FALSE(talvo::remote::is_remote_desktop_build("https://h/app/sports?standalone=1"));
  EXPECT_FALSE(talvo::remote::is_remote_desktop_build("https://h/app/Remote-Desktop"));
}

}  // namespace
