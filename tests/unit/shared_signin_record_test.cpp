/*
 * Checks the rules for the sign-in record: which user ids and tokens are accepted, how a record is
 * made, and how it is turned into JSON text and back. Making and parsing apply the same limits on
 * both texts, so the boundary cases of the first test return in the later ones. The last step
 * joins both directions by parsing what was written.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shared_record.hpp"

namespace ss = talvo::shared_signin;
using std::string;

namespace {
const string kToken = "abcdefghijklmnop";  // 16 bytes
}

// A user id has 1 to 64 letters, digits, "_" or "-"; a token has 16 to 4096 characters and may
// also contain "+", ".", "/", "=" and "~". Each text is tried against both rules, so 65 letters
// fail as an id yet pass as a token.
TEST(SharedRecord, TextRules) {
  struct Case {
    string text;
    bool user_id, token;
  } cases[] = {
      {"", false, false},
      {"u", true, false},
      {"User_01-x", true, false},
      {string(64, 'a'), true, true},
      {string(65, 'a'), false, true},
      {"a b", false, false},
      {"a.b", false, false},
      {"\xc3\xa9", false, false},
      {string(15, 'a'), true, false},
      {string(16, 'a'), true, true},
      {"AZaz09+-./=_~xyz", false, true},
      {string(4096, 'z'), false, true},
      {string(4097, 'z'), false, false},
      {"abcdefghijklmno p", false, false},
      {"abcdefghijklmnop!", false, false},
      {"abcdefghijklmnop\n", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ss::valid_user_id(c.text), c.user_id) << c.text;
    EXPECT_EQ(ss::valid_refresh_token(c.text), c.token) << c.text;
  }
}

TEST(SharedRecord, NewRecord) {
  auto r = ss::new_record("u1", kToken, 1234);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (ss::SharedRecord{1, "u1", kToken, 1234}));
  EXPECT_FALSE(ss::new_record("u 1", kToken, 1));
  // Dropping one character leaves 15, just under the minimum.
  EXPECT_FALSE(ss::new_record("u1", kToken.substr(1), 1));
  auto now = ss::new_record("u1", kToken);
  ASSERT_TRUE(now);
  // Without a time argument the clock is used. The bound has 13 digits, so a clock value in
  // seconds would fail.
  EXPECT_GT(now->updated_at, 1600000000000);
}

TEST(SharedRecord, TextIsCompactInKeyOrder) {
  // Compared as exact text, so a change in key order, spacing or number format shows up here.
  EXPECT_EQ(ss::record_text({1, "u1", kToken, 1700000000000}),
            R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":1700000000000})");
}

// The version must be the integer 1; 1.0 and "1" are refused. A repeated key is refused even when
// both values agree, while an unknown key is skipped along with whatever repeats inside it. The
// array form needs exactly four values in key order.
TEST(SharedRecord, Parse) {
  const ss::SharedRecord want{1, "u1", kToken, 5};
  struct Case {
    const char* name;
    string text;
    bool reads;
  } cases[] = {
      {"compact", R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":5})", true},
      {"any order, blanks", R"( { "updated_at" : 5, "refresh_token":"abcdefghijklmnop", "user_id":"u1","v":1 } )", true},
      {"extra key", R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":5,"x":{"v":2,"v":3}})", true},
      {"array form", R"([1,"u1","abcdefghijklmnop",5])", true},
      {"v 2", R"({"v":2,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":5})", false},
      {"v 256", R"({"v":256,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":5})", false},
      {"v float", R"({"v":1.0,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":5})", false},
      {"v text", R"({"v":"1","user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":5})", false},
      {"15-byte token", R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmno","updated_at":5})", false},
      {"blank in user id", R"({"v":1,"user_id":"u 1","refresh_token":"abcdefghijklmnop","updated_at":5})", false},
      {"empty user id", R"({"v":1,"user_id":"","refresh_token":"abcdefghijklmnop","updated_at":5})", false},
      {"missing updated_at", R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop"})", false},
      {"null user id", R"({"v":1,"user_id":null,"refresh_token":"abcdefghijklmnop","updated_at":5})", false},
      {"updated_at text", R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":"5"})", false},
      {"updated_at over i64", R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":9223372036854775808})", false},
      {"repeated key", R"({"v":1,"user_id":"u1","user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":5})", false},
      {"array too short", R"([1,"u1","abcdefghijklmnop"])", false},
      {"array too long", R"([1,"u1","abcdefghijklmnop",5,6])", false},
      {"trailing text", R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":5}x)", false},
      {"not JSON", "v=1", false},
      {"empty", "", false},
      {"number", "1", false},
  };
  for (const auto& c : cases) {
    auto r = ss::parse_record(c.text);
    EXPECT_EQ(r.has_value(), c.reads) << c.name;
    if (r && c.reads) {
      EXPECT_EQ(*r, want) << c.name;
    }
  }
  // updated_at is not checked
  auto old = ss::parse_record(R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":-9})");
  ASSERT_TRUE(old);
  // A negative time is accepted; the table above refuses one that is missing, quoted or beyond 64
  // bits.
  EXPECT_EQ(old->updated_at, -9);
  // what is written reads back
  auto back = ss::parse_record(ss::record_text(want));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, want);
}
