/*
 * Checks the JSON reader in two ways: against nlohmann's verdict and value for the same text, and
 * against values, byte positions and error messages written out by hand. The table tests send each
 * text through expect_agrees, which first confirms the table with nlohmann and then compares the
 * reader's result using same. Later tests pin what such a comparison can't show: number kinds, the
 * nesting bound, where a partial read stops, and which byte an error names. The tests share no
 * mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../deskview/src/json_read.hpp"

using deskview::json;
using deskview::detail::read_json;
using deskview::detail::read_json_string;
using deskview::detail::read_json_value;
using deskview::detail::ReadError;
using namespace std::string_literals;

namespace {

// Far above the nesting of the cases that use it, so a too_deep error can't stand in for the
// result under test.
constexpr std::size_t kDepth = 64;

// Equal in kind as well as value: 1 (unsigned), 1 (signed) and 1.0 must not pass for each
// other, nor -0.0 for 0.0.
::testing::AssertionResult same(const json& a, const json& b) {
  // Comes first because nlohmann's own comparison converts between number kinds and would call 1
  // and 1.0 equal.
  if (a.type() != b.type()) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump() << ": kinds differ";
  if (a.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    // The bytes are compared because == holds for 0.0 and -0.0, which differ only in the sign bit.
    if (std::memcmp(&x, &y, sizeof x) != 0) return ::testing::AssertionFailure() << x << " vs " << y;
  } else if (a.is_array() || a.is_object()) {
    // The loop below tests only i against its end, so equal sizes are what keep j in range.
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      // key() may be called only on an object's iterator, so the is_object() test has to stay on
      // the left.
      if (a.is_object() && i.key() != j.key()) return ::testing::AssertionFailure() << i.key() << " vs " << j.key();
      // Recurses once per level, so this helper suits shallow values only; the test with a million
      // levels walks its value by hand.
      if (auto r = same(*i, *j); !r) return r;
    }
  } else if (a != b) {
    return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
  }
  return ::testing::AssertionSuccess();
}

// The text is a std::string so that a NUL inside it counts. `valid` is the verdict expected of
// both parsers.
struct Case {
  std::string text;
  bool valid;
};

void expect_agrees(const Case& c) {
  // PrintToString escapes control bytes and NUL, which would be unreadable or lost if the text
  // were traced raw.
  SCOPED_TRACE(::testing::PrintToString(c.text));
  // The false turns exceptions off: a syntax error gives a discarded value instead of a throw.
  const json reference = json::parse(c.text, nullptr, false);
  // A wrong table entry stops here and is reported as such, before the reader is blamed. A failed
  // ASSERT leaves only this function, so the caller's loop goes on with the next case.
  ASSERT_EQ(!reference.is_discarded(), c.valid) << "the table disagrees with nlohmann";
  const auto ours = read_json(c.text, kDepth);
  ASSERT_EQ(ours.has_value(), c.valid) << (ours ? ours->dump() : ours.error().message);
  // A refusal has to be of kind syntax, and that includes numbers too large for a double, such as
  // 1e400.
  if (ours) EXPECT_TRUE(same(*ours, reference));
  else EXPECT_EQ(ours.error().kind, ReadError::Kind::syntax);
}

TEST(JsonRead, AgreesWithNlohmann) {
  // Long enough to leave the range of a double either way: "0." + zeros + "1" is 1e-401, which
  // underflows to zero and is valid, while "1" + zeros + "e-5" is 1e395, still too large and
  // refused.
  const std::string zeros(400, '0');
  // Many entries sit in pairs on either side of a limit: ED 9F BF encodes U+D7FF and is valid,
  // while ED A0 80 would be the surrogate U+D800 and is not. Literals holding a NUL need the s
  // suffix; without it "\0" would become the empty text, which is a different case.
  const Case cases[] = {
      // literals and white space
      {"null", true}, {"true", true}, {"false", true}, {" \t\r\n null \t\r\n", true},
      {"", false}, {" ", false}, {"nul", false}, {"True", false}, {"NULL", false}, {"nullx", false},
      {"truefalse", false}, {"\fnull", false}, {"\v1", false}, {"/* c */ 1", false}, {"1 // c", false},
      // numbers
      {"0", true}, {"-0", true}, {"-0.0", true}, {"1", true}, {"-1", true}, {"1.5", true}, {"1e5", true},
      {"1E+5", true}, {"1e-5", true}, {"-123.456e-7", true}, {"0.1", true}, {"0e0", true}, {"1e0001", true},
      {"18446744073709551615", true}, {"18446744073709551616", true}, {"-9223372036854775808", true},
      {"-9223372036854775809", true}, {"9223372036854775808", true}, {"123456789012345678901234567890", true},
      {"1.7976931348623157e308", true}, {"4.9e-324", true}, {"2.4e-324", true}, {"1e-400", true},
      {"-1e-400", true}, {"0." + zeros + "1", true}, {"1" + zeros, false}, {"1" + zeros + "e-5", false},
      {"1e400", false}, {"-1e400", false}, {"1.7976931348623159e308", false},
      {"01", false}, {"-01", false}, {"00", false}, {"-", false}, {"+1", false}, {"1.", false}, {".5", false},
      {"1.e5", false}, {"1e", false}, {"1e+", false}, {"1e-", false}, {"0x10", false}, {"1_000", false},
      {"- 1", false}, {"Infinity", false}, {"NaN", false}, {"-Infinity", false},
      // containers
      {"[]", true}, {"{}", true}, {"[ ]", true}, {"{ }", true}, {"[1,[2,[3]]]", true}, {"[[],{}]", true},
      {R"({"a":{"b":[true,null]},"c":"d"})", true}, {" [ 1 , 2 ] ", true}, {R"({ "a" : 1 , "b" : 2 })", true},
      {R"({"b":1,"a":2})", true}, {R"({"a":1,"a":2})", true}, {R"({"":0})", true},
      {"[", false}, {"]", false}, {"[1", false}, {"[1,", false}, {"[1,]", false}, {"[,1]", false},
      {"[1 2]", false}, {"[1;2]", false}, {"{", false}, {"}", false}, {R"({"a"})", false}, {R"({"a":})", false},
      {R"({"a" 1})", false}, {"{a:1}", false}, {"{1:1}", false}, {R"({"a":1,})", false}, {"{,}", false},
      {R"({"a":1)", false}, {R"({"a":1]")", false}, {R"(["a":1])", false}, {"[}", false}, {"{]", false},
      // trailing text
      {"[] x", false}, {"1 2", false}, {"{}}", false}, {"[]]", false}, {R"("a"b)", false}, {"\0"s, false},
      // strings: escapes and surrogate pairs
      {R"("")", true}, {R"("abc")", true}, {R"("\"\\\/\b\f\n\r\t")", true}, {R"("\u0041\u00e9\u20AC")", true},
      {R"("\uD83D\uDE00")", true}, {R"("\ud83d\ude00")", true}, {R"("\uDBFF\uDFFF")", true},
      {R"("\u0000")", true}, {R"("a\u0000b")", true}, {R"("\uFFFF")", true}, {R"("\uD7FF\uE000")", true},
      {R"("abc)", false}, {R"(")", false}, {R"("\")", false}, {R"("\x")", false}, {R"("\U0041")", false},
      {R"("\')", false}, {R"("\u12")", false}, {R"("\u12G4")", false}, {R"("\u 123")", false},
      {R"("\uD800")", false}, {R"("\uDC00")", false}, {R"("\uDFFF\uD800")", false}, {R"("\uD800\u0041")", false},
      {R"("\uD800\n")", false}, {R"("\uDBFF\uDBFF")", false}, {R"("\uD800\uDC0")", false}, {R"("\uD800x")", false},
      // strings: raw bytes, control characters and UTF-8 at the edges of each form
      {"\"\x7f\"", true}, {"\"\x01\"", false}, {"\"\x1f\"", false}, {"\"a\tb\"", false}, {"\"a\nb\"", false},
      {"\"\0\""s, false}, {"\"\xC2\x80\"", true}, {"\"\xDF\xBF\"", true}, {"\"\xE0\xA0\x80\"", true},
      {"\"\xED\x9F\xBF\"", true}, {"\"\xEE\x80\x80\"", true}, {"\"\xEF\xBF\xBF\"", true},
      {"\"\xF0\x90\x80\x80\"", true}, {"\"\xF4\x8F\xBF\xBF\"", true}, {"\"سلام\"", true}, {"\"😀\"", true},
      {"\"\x80\"", false}, {"\"\xBF\"", false}, {"\"\xC0\x80\"", false}, {"\"\xC1\xBF\"", false},
      {"\"\xE0\x80\x80\"", false}, {"\"\xE0\x9F\xBF\"", false}, {"\"\xED\xA0\x80\"", false},
      {"\"\xED\xBF\xBF\"", false}, {"\"\xF0\x80\x80\x80\"", false}, {"\"\xF0\x8F\xBF\xBF\"", false},
      {"\"\xF4\x90\x80\x80\"", false}, {"\"\xF5\x80\x80\x80\"", false}, {"\"\xFF\"", false},
      {"\"\xC3\"", false}, {"\"\xC3", false}, {"\"\xE2\x82\"", false}, {"\"\xF0\x9F\x98\"", false},
      {"\"\xC3\x28\"", false}, {"\"\xE2\x28\xA1\"", false}, {"\xC3\xA9", false},
  };
  for (const auto& c : cases) expect_agrees(c);
}

// nlohmann skips a leading byte order mark and takes a NUL byte for the end of the text; a
// page message has no use for either, so both are refused.
TEST(JsonRead, StricterThanNlohmann) {
  // These can't go in the shared table, since expect_agrees demands one verdict from both parsers.
  // The s suffix keeps the NUL and what follows it: "[]\0"s is three bytes long.
  for (const std::string& text : {"\xEF\xBB\xBF{}"s, "[]\0"s, "1\0 garbage"s, "{}\0{"s}) {
    SCOPED_TRACE(::testing::PrintToString(text));
    // Confirms that nlohmann does accept the text, so the test fails if the two parsers stop
    // differing here.
    ASSERT_FALSE(json::parse(text, nullptr, false).is_discarded());
    const auto r = read_json(text, kDepth);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ReadError::Kind::syntax);
  }
}

// Strings are scanned in blocks of 16 bytes; each kind of byte that ends a plain run must be
// seen wherever it falls in a block.
TEST(JsonRead, StringBytesAtEveryOffsetOfABlock) {
  // '!', '#', '[' and ']' are the byte values next to the quote and the backslash, so a comparison
  // that is off by one shows up. The bare quote is invalid because it ends the string early and
  // leaves the c's as trailing text; the bare backslash is invalid because it forms the escape \c.
  const Case inserts[] = {
      {R"(\")", true}, {R"(\\)", true}, {R"(\n)", true}, {R"(\u00e9)", true}, {"é", true}, {"😀", true},
      {"\x7f", true}, {" ", true}, {"!", true}, {"#", true}, {"[", true}, {"]", true}, {"\x01", false},
      {"\x1f", false}, {"\x80", false}, {"\xC3", false}, {"\xED\xA0\x80", false}, {"\"", false},
      {"\\", false}, {"\0"s, false},
  };
  // Eighteen offsets cover a whole block of 16 and run on into the next, whether blocks are
  // counted from the quote or from the byte after it. Sequences of several bytes also get to
  // straddle a block edge. The filler totals 20 bytes, so at least three follow the insert.
  for (const auto& insert : inserts)
    for (std::size_t at = 0; at <= 17; ++at)
      expect_agrees({"\"" + std::string(at, 'a') + insert.text + std::string(20 - at, 'c') + "\"", insert.valid});
}

// The rule pinned here: an integer without a sign is unsigned, one with a minus is signed, and a
// fraction, an exponent or a value outside 64 bits makes a double. So 18446744073709551615 stays
// an integer and 18446744073709551616 does not.
TEST(JsonRead, NumberKinds) {
  const struct {
    const char* text;
    // Built from typed C++ values rather than parsed, so the expected kind doesn't depend on
    // nlohmann's parser.
    json expected;
  } cases[] = {
      {"0", json(std::uint64_t{0})},
      {"-0", json(std::int64_t{0})},
      {"-0.0", json(-0.0)},
      {"7", json(std::uint64_t{7})},
      {"-7", json(std::int64_t{-7})},
      {"7.0", json(7.0)},
      {"7e0", json(7.0)},
      {"18446744073709551615", json(UINT64_MAX)},
      {"18446744073709551616", json(18446744073709551616.0)},
      {"9223372036854775808", json(std::uint64_t{9223372036854775808u})},
      {"-9223372036854775808", json(INT64_MIN)},
      {"-9223372036854775809", json(-9223372036854775809.0)},
      {"1e-400", json(0.0)},
      {"-1e-400", json(-0.0)},
      {"4.9e-324", json(4.9e-324)},
      {"1.7976931348623157e308", json(1.7976931348623157e308)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = read_json(c.text, kDepth);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(same(*r, c.expected));
  }
}

TEST(JsonRead, StringsDecode) {
  // For the pair D83D DE00, the offsets 0x3D and 0x200 give 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600, whose UTF-8 form is F0 9F 98 80.
  const struct {
    std::string text, expected;
  } cases[] = {
      {R"("a\u0000b")", "a\0b"s},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\u00e9\u20ac")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("x\"y\\z\/")", "x\"y\\z/"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {"\"\xF4\x8F\xBF\xBF\"", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = read_json(c.text, kDepth);
    ASSERT_TRUE(r) << r.error().message;
    // Compares as std::string, so the length counts and "a\0b" must come back as three bytes, not
    // cut at the NUL.
    EXPECT_EQ(r->get_ref<const std::string&>(), c.expected);
  }
}

TEST(JsonRead, DuplicateKeysLastWins) {
  // The later value replaces the earlier one whole, whatever its kind; nothing is merged. The last
  // case repeats keys inside nested objects, where the same rule must hold.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"a":[1,[2]],"a":{"x":1}})", R"({"a":{"x":1}})"},
      {R"({"a":{"x":1},"a":null})", R"({"a":null})"},
      {R"({"a":{"k":1,"k":2},"b":[{"k":3,"k":4}]})", R"({"a":{"k":2},"b":[{"k":4}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = read_json(c.text, kDepth);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(same(*r, json::parse(c.expected)));
  }
}

enum class Nest { arrays, objects, mixed };

// A value nested `depth` levels deep around a 1.
std::string nested(Nest kind, std::size_t depth) {
  // Closers go in at the front so that they come out in reverse order of the openers: mixed at
  // depth 3 gives [{"k":[1]}]. Depth 0 gives a bare 1.
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    const bool array = kind == Nest::arrays || (kind == Nest::mixed && i % 2 == 0);
    open += array ? "[" : R"({"k":)";
    close.insert(0, array ? "]" : "}");
  }
  return open + "1" + close;
}

TEST(JsonRead, DepthAtAndPastTheBound) {
  for (const Nest kind : {Nest::arrays, Nest::objects, Nest::mixed}) {
    // A bound of 0 admits a scalar but no container: "1" is read, while "[1]" and {"k":1} are too
    // deep.
    for (const std::size_t bound : {0u, 1u, 2u, 7u, 128u}) {
      SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << " bound " << bound);
      const std::string at = nested(kind, bound);
      const auto ok = read_json(at, bound);
      ASSERT_TRUE(ok) << ok.error().message;
      EXPECT_TRUE(same(*ok, json::parse(at)));

      const auto deep = read_json(nested(kind, bound + 1), bound);
      ASSERT_FALSE(deep);
      EXPECT_EQ(deep.error().kind, ReadError::Kind::too_deep);
    }
  }
  // Depth is nesting, not a count of containers: closed siblings do not add up.
  EXPECT_TRUE(read_json(R"([[1],[2],{"a":3},[]])", 2));
  // Seven arrays in all, but never more than three open at once.
  EXPECT_TRUE(read_json("[[[1]],[[2]],[[3]]]", 3));
  EXPECT_TRUE(read_json("[] ", 1));
  // The bound is met before the text is known to be cut short.
  EXPECT_EQ(read_json("[[[", 2).error().kind, ReadError::Kind::too_deep);
  // All three brackets fit the bound here, so the missing rest of the text is what gets reported.
  EXPECT_EQ(read_json("[[[", 3).error().kind, ReadError::Kind::syntax);
}

TEST(JsonRead, HugeDepthIsRefusedAtTheBound) {
  const std::string brackets(10'000'000, '[');
  const auto r = read_json(brackets, 128);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ReadError::Kind::too_deep);
  // Bytes 0 to 127 open the 128 permitted levels, so the bracket at byte 128 is the first one too
  // many. The exact offset shows that the error names that bracket and not some later point in the
  // ten million.
  EXPECT_EQ(r.error().message, "invalid JSON at byte 128: nested deeper than 128 levels");
}

// Neither reading nor freeing a value recurses per level; either would overflow the stack here.
TEST(JsonRead, HugeDepthWithinABoundReadsAndFrees) {
  constexpr std::size_t depth = 1'000'000;
  {
    const auto r = read_json(std::string(depth, '[') + std::string(depth, ']'), depth);
    ASSERT_TRUE(r) << r.error().message;
    std::size_t levels = 0;
    // Walks down in a loop because same() would recurse a million times. The innermost array is
    // counted before the break, and the break is needed since front() on an empty array is
    // undefined.
    for (const json* v = &*r; v->is_array(); v = &v->front()) {
      ++levels;
      if (v->empty()) break;
    }
    EXPECT_EQ(levels, depth);
  }
  // Cut short: the half-built tree is freed with the error.
  const auto cut = read_json(std::string(depth, '['), depth);
  ASSERT_FALSE(cut);
  // The offset equals the length of the text: the brackets fill bytes 0 to 999999 and the end is
  // met just after them.
  EXPECT_EQ(cut.error().message, "invalid JSON at byte 1000000: unexpected end of text");
}

TEST(JsonRead, ValuePositions) {
  // `start` is the position passed in and `end` the one expected back, just past the value. White
  // space before the value is skipped but what follows is left alone: "  [1, 2] tail" read from 0
  // stops at 8, on the space after the bracket.
  const struct {
    std::string text;
    std::size_t start, end;
    const char* expected;
  } cases[] = {
      {"  [1, 2] tail", 0, 8, "[1,2]"},
      {R"(x:{"a":1}})", 2, 9, R"({"a":1})"},
      {"123,", 0, 3, "123"},
      {"-1.5e3]", 0, 6, "-1500.0"},
      {"true false", 4, 10, "false"},
      {R"("a\"b" )", 0, 6, R"("a\"b")"},
      {" \n 7", 1, 4, "7"},
      {"[null]", 1, 5, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t pos = c.start;
    const auto r = read_json_value(c.text, pos, kDepth);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(pos, c.end);
    EXPECT_TRUE(same(*r, json::parse(c.expected)));
  }
  // On failure the position must stay as the caller set it, even when part of the value was read,
  // as in " [1,". Starting at 1 tells an untouched position from one reset to 0.
  for (const char* bad : {" [1,", "    ", " x", " ]"}) {
    std::size_t pos = 1;
    EXPECT_FALSE(read_json_value(bad, pos, kDepth)) << bad;
    EXPECT_EQ(pos, 1u) << bad;
  }
}

TEST(JsonRead, StringPositions) {
  // `end` counts bytes of the source, not of the decoded string: in the last case two quotes, two
  // raw bytes and a six-byte escape make 10, though the result has only 4 bytes.
  const struct {
    std::string text;
    std::size_t start, end;
    std::string expected;
  } cases[] = {
      {R"("ab\"c" rest)", 0, 7, "ab\"c"},
      {R"(k:"v",)", 2, 5, "v"},
      {R"(""")", 0, 2, ""},
      {"\"\xC3\xA9\\u00e9\"}", 0, 10, "\xC3\xA9\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t pos = c.start;
    const auto r = read_json_string(c.text, pos);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(pos, c.end);
    EXPECT_EQ(*r, c.expected);
  }
  // Unlike read_json_value, the string reader skips no white space: the position has to be on the
  // opening quote. A position equal to the text's length is refused too, as with "a" at 3 and the
  // empty text at 0.
  const struct {
    std::string text;
    std::size_t start;
  } refused[] = {{R"( "a")", 0}, {"1", 0}, {R"("a")", 3}, {R"("a)", 0}, {R"(x"a\q")", 1}, {"", 0}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    std::size_t pos = c.start;
    EXPECT_FALSE(read_json_string(c.text, pos));
    EXPECT_EQ(pos, c.start);
  }
}

TEST(JsonRead, ErrorMessagesNameTheByte) {
  // Offsets count from 0 and name where the offending item begins: 1e999 is reported at its first
  // digit, and the lone surrogate at its backslash. In {"a":[[1]]} the brace is level 1 and the
  // bracket at byte 5 is level 2, so the one at byte 6 breaks the bound of 2.
  const struct {
    std::string text;
    std::size_t max_depth;
    const char* message;
  } cases[] = {
      {"[1,]", kDepth, "invalid JSON at byte 3: expected a value"},
      {R"({"a" 1})", kDepth, "invalid JSON at byte 5: expected ':'"},
      {"[1", kDepth, "invalid JSON at byte 2: unexpected end of text"},
      {"[1} ", kDepth, "invalid JSON at byte 2: expected ',' or ']'"},
      {"{1:2}", kDepth, "invalid JSON at byte 1: expected a string key"},
      {"[] x", kDepth, "invalid JSON at byte 3: unexpected text after the value"},
      {R"(["\uD800"])", kDepth, "invalid JSON at byte 2: unpaired surrogate escape"},
      {"\"ab\x80\"", kDepth, "invalid JSON at byte 3: invalid UTF-8 in string"},
      {"[1e999]", kDepth, "invalid JSON at byte 1: number out of range"},
      {"{\"a\":[[1]]}", 2, "invalid JSON at byte 6: nested deeper than 2 levels"},
      {"\"" + std::string(1'000'000, 'x') + "\x01", kDepth,
       "invalid JSON at byte 1000001: control character in string"},
  };
  for (const auto& c : cases) {
    // Traces the expected message instead of the text, as the last text is over a million bytes
    // long.
    SCOPED_TRACE(c.message);
    const auto r = read_json(c.text, c.max_depth);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

}  // namespace
