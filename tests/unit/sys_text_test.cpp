// The text rules the features share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sys/text.hpp"

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Utf8Case {
  std::string bytes, text;
};

// One U+FFFD per maximal ill-formed subpart: a sequence cut short is one, a byte that can start
// no sequence (or that no lead byte before it accepts) is one.
TEST(Text, LossyUtf8) {
  const std::vector<Utf8Case> cases = {
      {"", ""},
      {"plain ascii\x7F\x01", "plain ascii\x7F\x01"},
      {"\xC2\xA0\xE2\x80\xA8\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xC2\xA0\xE2\x80\xA8\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {R, R},  // U+FFFD itself stays as it is
      // a lone continuation byte, and several in a row
      {"a\x80" "b", "a" + R + "b"},
      {"\xBF\x80\xBF", R + R + R},
      // truncated: at the end, before ASCII, before another lead byte
      {"\xC3", R},
      {"\xE2\x82", R},
      {"\xF0\x9F\x98", R},
      {"\xE2\x82" "a", R + "a"},
      {"\xF0\x9F\x98\xE2\x82\xAC", R + "\xE2\x82\xAC"},
      // overlong forms: no lead byte takes them, so every byte is its own
      {"\xC0\x80", R + R},
      {"\xC1\xBF", R + R},
      {"\xE0\x80\xAF", R + R + R},
      {"\xF0\x80\x80\xAF", R + R + R + R},
      // surrogates U+D800 and U+DFFF, and one just below them
      {"\xED\xA0\x80", R + R + R},
      {"\xED\xBF\xBF", R + R + R},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},
      // above U+10FFFF, and bytes that start nothing
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xF5\x80\x80\x80", R + R + R + R},
      {"\xF8\x88\x80\x80\x80", R + R + R + R + R},
      {"\xFE\xFF", R + R},
      // the example of the Unicode Standard's Table 3-8
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(talvo::sys::lossy_utf8(c.bytes), c.text);
    EXPECT_EQ(talvo::sys::valid_utf8(c.bytes), c.bytes == c.text);
  }
}

TEST(Text, TrimWhiteSpace) {
  using talvo::sys::trim_white_space;
  EXPECT_EQ(trim_white_space(" \t\n\r\v\f x y \xC2\x85"), "x y");
  EXPECT_EQ(trim_white_space("\xE2\x80\xA8" "x\xE2\x80\x8A"), "x");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero width space is not white space
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");  // an invalid byte stops the trim, nothing breaks
}

}  // namespace
