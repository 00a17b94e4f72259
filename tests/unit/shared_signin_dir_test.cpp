/*
 * Checks, mostly through tables of inputs and expected results, how the shared sign-in directory
 * is chosen and how the sign-out mark is parsed, advanced and stored. The directory cases build on
 * the home hash: unless a directory is given outright, the name ends in the eight hex digits of
 * that hash. The mark cases start with pure functions, and the file test then shows the same rules
 * at work on disk. Its steps run in order, each relying on the mark file the step before it left
 * behind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "signin_dir.hpp"
#include "signin_text.hpp"
#include "signout_mark.hpp"
#include "support/temp_dir.hpp"

namespace ss = talvo::shared_signin;
namespace fs = std::filesystem;
using std::nullopt;
using std::optional;
using std::string;

namespace {

// Reference: 64-bit FNV-1a, of which the directory name keeps the low 32 bits.
std::uint32_t fnv1a64_low(const string& s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Bytes are taken as unsigned: a negative char such as 0xc3 would be sign-extended and flip the
  // higher bits of h too.
  for (unsigned char c : s) {
    h ^= c;
    // Only 0x1b3, the low 32 bits of the prime, affects the low half of the product. That is why
    // HomeHash can check "a" with 32-bit arithmetic alone.
    h *= 0x100000001b3ull;
  }
  return static_cast<std::uint32_t>(h);
}

}  // namespace

TEST(SigninDir, HomeHash) {
  struct Case {
    optional<string> home;
    std::uint32_t want;
  } cases[] = {
      {nullopt, 0x84222325u},
      {string(), 0x84222325u},
      {string("\xff\xfe"), 0x84222325u},  // not UTF-8: hashed as the empty text
      {string("a"), fnv1a64_low("a")},
      {string("/home/a"), fnv1a64_low("/home/a")},
      {string("/home/\xc3\xa9l\xc3\xa8ve"), fnv1a64_low("/home/\xc3\xa9l\xc3\xa8ve")},
      {string("/root"), fnv1a64_low("/root")},
  };
  for (const auto& c : cases) EXPECT_EQ(ss::home_hash(c.home), c.want) << (c.home ? *c.home : "(unset)");
  EXPECT_NE(ss::home_hash(string("/home/a")), ss::home_hash(string("/home/b")));
  // one known value, worked out by hand from the rule
  EXPECT_EQ(ss::home_hash(string("a")), (0x84222325u ^ 'a') * 0x1b3u);
}

TEST(SigninDir, Directory) {
  char a[32];
  std::snprintf(a, sizeof a, "talvo-signin-%08x", fnv1a64_low("/home/a"));
  const string home_a = a;
  // The first value wins and is used whole, even when relative. Otherwise the second, the third or
  // /tmp is the parent of the hashed name. An empty value counts as unset: with "" second and
  // "/tmp2" third, the result lies under /tmp2.
  struct Case {
    ss::DirEnv env;
    string want;
  } cases[] = {
      {{string("/x/dir"), string("/run/user/1"), string("/tmp2"), string("/home/a")}, "/x/dir"},
      {{string("rel/dir"), nullopt, nullopt, nullopt}, "rel/dir"},
      {{string(""), string("/run/user/1"), nullopt, string("/home/a")}, "/run/user/1/" + home_a},
      {{nullopt, string("/run/user/1"), string("/tmp2"), string("/home/a")}, "/run/user/1/" + home_a},
      {{nullopt, string(""), string("/tmp2"), string("/home/a")}, "/tmp2/" + home_a},
      {{nullopt, nullopt, nullopt, string("/home/a")}, "/tmp/" + home_a},
      {{nullopt, nullopt, string(""), string("/home/a")}, "/tmp/" + home_a},
      {{nullopt, nullopt, nullopt, nullopt}, "/tmp/talvo-signin-84222325"},
  };
  for (const auto& c : cases) EXPECT_EQ(ss::signin_dir(c.env).string(), c.want);
}

// Only a lone 0, with white space around it allowed, switches off; unset, empty, "00" and even
// "off" leave it on.
TEST(SigninDir, Switch) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {
      {nullptr, true}, {"0", false},  {" 0\n", false}, {"\t0 ", false}, {"1", true},
      {"", true},      {"00", true},  {"0x", true},    {"off", true},   {"\xff", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ss::switch_on(c.value), c.on) << (c.value ? c.value : "(unset)");
}

// White space is judged by whole UTF-8 characters, not bytes, and bytes that form no valid
// character are kept.
TEST(SigninDir, Trim) {
  struct Case {
    string in, out;
  } cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\r\n\v\fx\n", "x"},
      {"\xc2\xa0" "x" "\xe3\x80\x80", "x"},  // no-break space, ideographic space
      {"\xe2\x80\x8b" "x", "\xe2\x80\x8b" "x"},  // zero-width space is no white space
      {"\xff x \xff", "\xff x \xff"},
      {" \xc3", "\xc3"},  // a cut-off sequence stays
  };
  for (const auto& c : cases) EXPECT_EQ(ss::trim(c.in), c.out) << c.in;
}

TEST(SignoutMark, Parse) {
  struct Case {
    string text;
    optional<std::int64_t> want;
  } cases[] = {
      {"1700000000123\n", 1700000000123},
      {"  42  ", 42},
      {"\t+7\n", 7},
      {"-5", -5},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", nullopt},
      {"", nullopt},
      {" \n", nullopt},
      {"a", nullopt},
      {"12a", nullopt},
      {"1 2", nullopt},
      {"+", nullopt},
      {"+-1", nullopt},
      {"1.5", nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ss::parse_mark(c.text), c.want) << c.text;
}

// The result is the clock, or the previous mark plus one if that is greater: 5000 at clock 1000
// gives 5001. At INT64_MAX it stays put instead of overflowing.
TEST(SignoutMark, Next) {
  struct Case {
    std::int64_t previous, now, want;
  } cases[] = {
      {0, 1000, 1000}, {999, 1000, 1000}, {1000, 1000, 1001}, {5000, 1000, 5001}, {INT64_MAX, 0, INT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(ss::next_mark(c.previous, c.now), c.want);
}

class MarkFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = talvo::test::make_temp_dir("/tmp/signin-mark-XXXXXX");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // next read_mark; earlier content is replaced.
  void put(const string& text) { std::ofstream(dir_ / "signed-out-at", std::ios::binary) << text; }
  fs::path dir_;
};

TEST_F(MarkFile, ReadAndWrite) {
  EXPECT_EQ(ss::read_mark(dir_), 0);  // missing file
  put(" 123 \n");
  EXPECT_EQ(ss::read_mark(dir_), 123);
  put("x");
  EXPECT_EQ(ss::read_mark(dir_), 0);

  // The file still holds "x", which reads as 0, so this write takes its mark from the clock.
  const std::int64_t before = ss::unix_millis_now();
  const std::int64_t first = ss::write_mark(dir_);
  EXPECT_GE(first, before);
  EXPECT_EQ(ss::read_mark(dir_), first);
  std::ifstream in(dir_ / "signed-out-at");
  string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, std::to_string(first) + "\n");

  // a mark ahead of the clock still grows by one
  put("99999999999999\n");
  EXPECT_EQ(ss::write_mark(dir_), 100000000000000);
  EXPECT_EQ(ss::write_mark(dir_), 100000000000001);

  // the directory is made when missing
  EXPECT_GT(ss::write_mark(dir_ / "a" / "b"), 0);
  EXPECT_TRUE(fs::exists(dir_ / "a" / "b" / "signed-out-at"));
}
