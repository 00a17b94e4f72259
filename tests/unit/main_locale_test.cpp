// Window title and boot language from the locale variables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "main/locale.hpp"

namespace {

using talvo::shell::EnvLookup;
using Env = std::map<std::string, std::string>;

EnvLookup lookup_in(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

struct LocaleCase {
  Env env;
  bool persian_title;
  std::string boot_language;
};

TEST(Locale, TitleAndBootLanguage) {
  const std::vector<LocaleCase> cases = {
      {{}, false, ""},
      {{{"LANG", "fa_IR.UTF-8"}}, true, "fa"},
      {{{"LC_ALL", "C"}, {"LANG", "fa_IR.UTF-8"}}, false, "fa"},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa:en"}}, true, "en"},
      {{{"LANGUAGE", "fa"}}, false, ""},
      {{{"LANG", "prs_AF"}}, true, ""},
      {{{"LANG", "PER"}}, true, ""},
      {{{"LC_MESSAGES", " "}, {"LANG", "fa"}}, true, "fa"},
      {{{"LC_MESSAGES", "  "}, {"LANG", "fa"}}, true, "  "},
      {{{"LANG", "fa@latin"}}, true, "fa"},
      // C and POSIX keep the English title whatever LANGUAGE says.
      {{{"LC_ALL", "POSIX"}, {"LANGUAGE", "fa"}}, false, ""},
      {{{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "fa"}}, false, ""},
      {{{"LC_ALL", " C "}, {"LANGUAGE", "fa"}}, false, ""},
      // Only "C" itself or "C." counts as the C locale.
      {{{"LC_ALL", "Cx"}, {"LANGUAGE", "fa"}}, true, "cx"},
      // LC_ALL before LC_MESSAGES before LANG.
      {{{"LC_ALL", "en_US"}, {"LC_MESSAGES", "fa_IR"}, {"LANG", "fa_IR"}}, false, "en"},
      {{{"LC_MESSAGES", "fa_IR"}, {"LANG", "en_US"}}, true, "fa"},
      {{{"LC_ALL", ""}, {"LANG", "fa_IR"}}, true, "fa"},
      // LANGUAGE: first non-empty trimmed piece; none falls back to the locale.
      {{{"LANG", "en_US"}, {"LANGUAGE", " : \t:fa_IR:en"}}, true, "en"},
      {{{"LANG", "fa_IR"}, {"LANGUAGE", "en:fa"}}, false, "fa"},
      {{{"LANG", "fa_IR"}, {"LANGUAGE", ": :"}}, true, "fa"},
      {{{"LANG", "fa_IR"}, {"LANGUAGE", ""}}, true, "fa"},
      // Unicode white space is trimmed for the title (no-break space, ideographic space).
      {{{"LANG", "\xC2\xA0" "fa_IR\xE3\x80\x80"}}, true, ""},
      // The boot language is lower-cased in full and must be two bytes.
      {{{"LANG", "FA_IR"}}, true, "fa"},
      {{{"LANG", "en-GB"}}, false, "en"},
      {{{"LANG", "\xCE\xA9"}}, false, "\xCF\x89"},          // capital omega -> omega
      {{{"LANG", "\xC4\xB0" "A_TR"}}, false, ""},          // dotted capital I lowers to i + dot
      {{{"LC_ALL", "e\xCC\x81"}, {"LANG", "de"}}, false, "de"},  // 3 bytes, passed over
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& [k, v] : c.env) label += k + "=[" + v + "] ";
    SCOPED_TRACE(label);
    auto env = lookup_in(c.env);
    EXPECT_EQ(talvo::shell::window_title_for_locale(env),
              c.persian_title ? talvo::shell::persian_title : talvo::shell::english_title);
    EXPECT_EQ(talvo::shell::boot_language(env), c.boot_language);
  }
}

TEST(Locale, IsPersianLocale) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"fa", true},       {"FA", true},          {" fa_IR.UTF-8 ", true}, {"fa-IR", true},
      {"fa.UTF-8", true}, {"fa@latin", true},    {"fas", true},           {"Per", true},
      {"pes_IR", true},   {"prs_AF", true},      {"\xE3\x80\x80" "fa", true},
      {"", false},        {" \t ", false},       {"f", false},            {"far", false},
      {"farsi", false},   {"_fa", false},        {"en_US", false},        {"ar_IR", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE("[" + text + "]");
    EXPECT_EQ(talvo::shell::is_persian_locale(text), expected);
  }
}

// The process environment: a value that is not valid UTF-8 counts as unset.
class ProcessEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : names) {
      if (const char* v = std::getenv(name)) saved[name] = v;
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : names) unsetenv(name);
    for (const auto& [k, v] : saved) setenv(k.c_str(), v.c_str(), 1);
  }
  static constexpr const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::map<std::string, std::string> saved;
};

TEST_F(ProcessEnv, InvalidUtf8CountsAsUnset) {
  setenv("LC_ALL", "fa\xFF", 1);
  setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(talvo::shell::process_env("LC_ALL"), std::nullopt);
  EXPECT_EQ(talvo::shell::window_title_for_locale(), talvo::shell::english_title);
  EXPECT_EQ(talvo::shell::boot_language(), "en");

  setenv("LANG", "fa_IR.UTF-8", 1);
  EXPECT_EQ(talvo::shell::window_title_for_locale(), talvo::shell::persian_title);
  EXPECT_EQ(talvo::shell::boot_language(), "fa");
}

TEST_F(ProcessEnv, NothingSet) {
  EXPECT_EQ(talvo::shell::window_title_for_locale(), talvo::shell::english_title);
  EXPECT_EQ(talvo::shell::boot_language(), "");
}

}  // namespace
