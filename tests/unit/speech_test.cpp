#include "speech/speech.hpp"

#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using talvo::lang_argument;
using talvo::rate_argument;
using talvo::speak_argv;
using talvo::speech_text;

TEST(Speech, RateArgument) {
  struct Case {
    float rate;
    int want;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {0.1f, -90}, {0.5f, -50}, {1.0f, 0},  {2.0f, 100},  {5.0f, 100}, {0.0f, -90},
      {-3.0f, -90}, {0.105f, -90}, {1.004f, 0}, {1.006f, 1}, {0.994f, -1}, {1.5f, 50},
      {1.125f, 13}, {0.875f, -13},  // exact halves go away from zero
      {inf, 100},   {-inf, -90}, {std::nanf(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rate_argument(c.rate), c.want) << c.rate;
}

TEST(Speech, LangArgument) {
  struct Case {
    const char* lang;
    const char* want;
  };
  const Case cases[] = {
      {"fa-IR", "fa"}, {"en_US", "en"}, {"de", "de"}, {"", ""},
      {"-IR", ""},     {"zh_Hant-TW", "zh"}, {"pt-BR_x", "pt"},
  };
  for (const auto& c : cases) EXPECT_EQ(lang_argument(c.lang), c.want) << c.lang;
}

TEST(Speech, SpeechText) {
  std::string persian;  // "سلام " is 5 code points, 9 bytes
  for (int i = 0; i < 100; ++i) persian += "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 ";
  std::string persian400;
  for (int i = 0; i < 80; ++i) persian400 += "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 ";
  persian400.pop_back();  // the 400th code point is the blank, trimmed away

  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {std::string(500, 'a'), std::string(400, 'a')},
      {std::string(400, 'b'), std::string(400, 'b')},
      {"  hello \t\n", "hello"},
      {"   ", ""},
      {"", ""},
      {std::string(399, ' ') + "xy", "x"},  // the cut comes before the trim
      {persian, persian400},
      {"\xc2\xa0\xe3\x80\x80 mid dle \xe2\x80\xa8", "mid dle"},  // NBSP, ideographic space, LS
      {"\xe2\x80\x8bzero-width", "\xe2\x80\x8bzero-width"},      // U+200B is not white space
      {"-C", "-C"},
  };
  for (const auto& c : cases) EXPECT_EQ(speech_text(c.text), c.want) << c.text.substr(0, 40);
}

TEST(Speech, SpeakArgv) {
  using V = std::vector<std::string>;
  struct Case {
    std::optional<std::string> lang;
    float rate;
    std::string text;
    V want;
  };
  const Case cases[] = {
      {"fa-IR", 1.0f, "hello", V{"spd-say", "-r", "0", "-l", "fa", "--", "hello"}},
      {"en_US", 0.5f, "hi", V{"spd-say", "-r", "-50", "-l", "en", "--", "hi"}},
      {std::nullopt, 2.0f, "hi", V{"spd-say", "-r", "100", "--", "hi"}},
      {"", 0.0f, "hi", V{"spd-say", "-r", "-90", "-l", "", "--", "hi"}},
      // A text that looks like an option stays the spoken text.
      {std::nullopt, 1.0f, "-C", V{"spd-say", "-r", "0", "--", "-C"}},
      {"fa", 1.0f, "--help me", V{"spd-say", "-r", "0", "-l", "fa", "--", "--help me"}},
  };
  for (const auto& c : cases) EXPECT_EQ(speak_argv(c.text, c.lang, c.rate), c.want) << c.text;
}

// A private PATH holding `which` and, when wanted, a recording spd-say that writes each call's
// arguments, NUL-separated and one call per line, to a log file.
class SpeechSpawn : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/speech_test.XXXXXX";
    ASSERT_NE(g_mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    bin_ = dir_ / "bin";
    log_ = dir_ / "spd-say.log";
    fs::create_directory(bin_);
    gchar* which = g_find_program_in_path("which");
    ASSERT_NE(which, nullptr) << "the system's which is needed";
    fs::create_symlink(which, bin_ / "which");
    g_free(which);
    const char* old = g_getenv("PATH");
    old_path_ = old ? old : "";
    g_setenv("PATH", bin_.c_str(), TRUE);
  }
  void TearDown() override {
    g_setenv("PATH", old_path_.c_str(), TRUE);
    fs::remove_all(dir_);
  }

  void install_stub() {
    auto stub = bin_ / "spd-say";
    std::ofstream(stub) << "#!/bin/sh\n"
                           "{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done; printf '\\n'; } >> '"
                        << log_.string() << "'\n";
    fs::permissions(stub, fs::perms::owner_all);
  }

  // Recorded calls; waits for `count` of them (the speaking child is not waited for).
  std::vector<std::vector<std::string>> calls(std::size_t count) {
    std::vector<std::vector<std::string>> out;
    for (int i = 0; i < 500; ++i) {
      out.clear();
      std::ifstream in(log_);
      std::string line;
      while (std::getline(in, line)) {
        std::vector<std::string> argv;
        std::istringstream fields(line);
        std::string a;
        while (std::getline(fields, a, '\0')) argv.push_back(a);
        out.push_back(argv);
      }
      if (out.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }

  fs::path dir_, bin_, log_;
  std::string old_path_;
};

using Calls = std::vector<std::vector<std::string>>;

TEST_F(SpeechSpawn, SpeakRunsStopThenTheSpeakingChild) {
  install_stub();
  ASSERT_EQ(talvo::find_spd_say(), std::optional<std::string>("spd-say"));
  // tts_available is remembered from its first call: removing spd-say later is not seen.
  EXPECT_TRUE(talvo::tts_available());

  std::string text = "  -r 300 " + std::string(491, 'x');  // 500 characters, option-like start
  auto r = talvo::tts_speak(text, std::string("fa-IR"), 0.5f);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->is_null());
  auto got = calls(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::vector<std::string>{"-C"}));
  EXPECT_EQ(got[1], (std::vector<std::string>{"-r", "-50", "-l", "fa", "--",
                                              "-r 300 " + std::string(391, 'x')}));

  ASSERT_TRUE(talvo::tts_stop().has_value());
  got = calls(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], (std::vector<std::string>{"-C"}));

  fs::remove(bin_ / "spd-say");
  EXPECT_TRUE(talvo::tts_available());
  EXPECT_FALSE(talvo::find_spd_say().has_value());
}

TEST_F(SpeechSpawn, BlankTextRunsNothing) {
  install_stub();
  auto r = talvo::tts_speak(" \t\n ", std::nullopt, 1.0f);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->is_null());
  // A later stop's record shows that nothing ran before it.
  talvo::tts_stop();
  EXPECT_EQ(calls(1), (Calls{{"-C"}}));
}

TEST_F(SpeechSpawn, WithoutSpdSay) {
  for (const std::string text : {"hello", ""}) {
    auto r = talvo::tts_speak(text, std::nullopt, 1.0f);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "no tts backend");
  }
  auto s = talvo::tts_stop();
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->is_null());
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(SpeechSpawn, FoundButNotStartable) {
  // `which` finds an executable that cannot be run: the reply is the system error's own text.
  const auto plain_file = dir_ / "not-executable";
  std::ofstream(plain_file) << "";
  struct Case {
    std::string stub, want;
  } cases[] = {
      {"#!/nonexistent/interpreter\n", "No such file or directory (os error 2)"},
      {"#!" + plain_file.string() + "\n", "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stub);
    std::ofstream(bin_ / "spd-say", std::ios::trunc) << c.stub;
    fs::permissions(bin_ / "spd-say", fs::perms::owner_all);
    auto r = talvo::tts_speak("hello", std::nullopt, 1.0f);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.want);
  }
}
