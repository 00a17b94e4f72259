// Engine location, the engine's run, password rules and the info reply built from its output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "remote/engine.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using deskview::json;
namespace test = talvo::test;

TEST(Password, Rules) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"abcdefg", false},                                   // 7 characters
      {"abcdefgh", true},
      {"\xD8\xAA\xD8\xA7\xD9\x84\xD9\x88\xD9\x88\xD8\xB3\xD8\xB4\xD8\xA8", true},  // 8 two-byte characters
      {"\xD8\xAA\xD8\xA7\xD9\x84\xD9\x88\xD9\x88\xD8\xB3\xD8\xB4", false},          // 7 of them, 14 bytes
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"abcd'efgh", false},
      {"abcd\"efgh", false},
      {"abcd efgh\\$`;|", true},
      {"", false},
  };
  for (const auto& [password, ok] : cases) {
    SCOPED_TRACE(std::to_string(password.size()) + " bytes");
    EXPECT_EQ(talvo::remote::is_acceptable_password(password), ok);
  }
}

TEST(EngineInfo, FromOutput) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"engine 1.0 ready\r\n{\"service\":false,\"id\":42,\"extra\":\"x\"}\r\n",
       R"({"extra":"x","id":null,"installed":true,"service":false})"},
      {"{\"service\":true,\"id\":42}", R"({"id":42,"installed":true,"service":true})"},
      {"no object here\nstill none", R"({"id":null,"installed":true})"},
      {"{\"service\":true,\"id\":42} trailing", R"({"id":null,"installed":true})"},
      {"", R"({"id":null,"installed":true})"},
      {"  \t{\"service\":true,\"id\":\"abc\"}\nlater", R"({"id":"abc","installed":true,"service":true})"},
      {"{\"service\":false}", R"({"id":null,"installed":true,"service":false})"},
      {"{\"service\":1,\"id\":42}", R"({"id":null,"installed":true,"service":1})"},
      {"{\"service\":\"true\",\"id\":42}", R"({"id":null,"installed":true,"service":"true"})"},
      {"{\"installed\":false,\"service\":true,\"id\":7,\"zeta\":[1],\"alpha\":{}}",
       R"({"alpha":{},"id":7,"installed":true,"service":true,"zeta":[1]})"},
      // Only the first line that opens an object is read.
      {"{broken\n{\"service\":true,\"id\":1}", R"({"id":null,"installed":true})"},
      {"x {\"service\":true,\"id\":1}", R"({"id":null,"installed":true})"},
  };
  for (const auto& [output, reply] : cases) {
    SCOPED_TRACE(output);
    EXPECT_EQ(talvo::remote::engine_info_from_output(output).dump(), reply);
  }
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::make_temp_dir(fs::temp_directory_path() / "remote_engine_XXXXXX");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
};

using FindEngine = TempDir;

TEST_F(FindEngine, NextToTheExecutable) {
  test::write_file(dir / "a/engine/talvoremotedesktop", "#!/bin/sh\n");
  EXPECT_EQ(talvo::remote::find_engine(dir / "a"), dir / "a/engine/talvoremotedesktop");

  // A link to a regular file counts.
  test::write_file(dir / "real-engine", "#!/bin/sh\n");
  fs::create_directories(dir / "b/engine");
  fs::create_symlink(dir / "real-engine", dir / "b/engine/talvoremotedesktop");
  EXPECT_EQ(talvo::remote::find_engine(dir / "b"), dir / "b/engine/talvoremotedesktop");

  if (test::fixed_engine_present()) GTEST_SKIP() << "an engine is installed on this machine";
  // A directory, a dangling link, nothing at all, or no executable directory: no engine.
  fs::create_directories(dir / "c/engine/talvoremotedesktop");
  EXPECT_EQ(talvo::remote::find_engine(dir / "c"), std::nullopt);
  fs::create_directories(dir / "d/engine");
  fs::create_symlink(dir / "missing", dir / "d/engine/talvoremotedesktop");
  EXPECT_EQ(talvo::remote::find_engine(dir / "d"), std::nullopt);
  EXPECT_EQ(talvo::remote::find_engine(dir / "e"), std::nullopt);
  EXPECT_EQ(talvo::remote::find_engine(std::nullopt), std::nullopt);
}

TEST(ExecutableDir, IsTheTestBinarysDirectory) {
  auto exe_dir = talvo::remote::executable_dir();
  ASSERT_TRUE(exe_dir);
  EXPECT_TRUE(fs::equivalent(*exe_dir, fs::path(TALVO_BINARY_DIR) / "tests"));
}

// A scripted engine that records what it was given and prints a prepared output.
class RunEngine : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    setenv("APPIMAGE", "/tmp/shell.AppImage", 1);
    setenv("APPDIR", "/tmp/shell-appdir", 1);
    setenv("TALVO_TEST_MARK", "kept", 1);
    engine = dir / "exe/engine/talvoremotedesktop";
    test::write_file(engine,
                     "#!/bin/sh\n"
                     "here=$(dirname \"$0\")\n"
                     "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
                     "  printf 'APPDIR=%s\\n' \"${APPDIR-<unset>}\"\n"
                     "  printf 'APPIMAGE=%s\\n' \"${APPIMAGE-<unset>}\"\n"
                     "  printf 'MARK=%s\\n' \"${TALVO_TEST_MARK-<unset>}\"\n"
                     "  printf 'stdin=%s\\n' \"$(readlink /proc/self/fd/0)\"\n"
                     "} > \"$here/received\"\n"
                     "echo 'engine chatter' >&2\n"
                     "cat \"$here/output\"\n"
                     "exit 3\n");
  }
  std::string received() { return test::read_file(engine.parent_path() / "received"); }

  test::SavedEnv saved{"APPIMAGE", "APPDIR", "TALVO_TEST_MARK"};
  fs::path engine;
};

TEST_F(RunEngine, ArgumentsEnvironmentAndOutput) {
  // a stray byte and a sequence cut short: one U+FFFD each
  test::write_file(engine.parent_path() / "output", " \n\t hello \xFF world \xF0\x9F\x98 \r\n\n",
                   fs::perms::owner_read | fs::perms::owner_write);
  auto out = talvo::remote::run_engine(engine, "--talvo-info");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "hello \xEF\xBF\xBD world \xEF\xBF\xBD");
  EXPECT_EQ(received(), "arg=--talvo-info\nAPPDIR=" + engine.parent_path().string() +
                            "\nAPPIMAGE=<unset>\nMARK=kept\nstdin=/dev/null\n");
}

TEST_F(RunEngine, CannotBeRun) {
  fs::permissions(engine, fs::perms::owner_read | fs::perms::owner_write);
  auto out = talvo::remote::run_engine(engine, "--talvo-info");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Permission denied");

  auto missing = talvo::remote::run_engine(dir / "nowhere", "--talvo-info");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
