// The text rules the features share.
#include <gtest/gtest.h>

#include "sys/text.hpp"

namespace {

TEST(Text, TrimWhiteSpace) {
  using talvo::sys::trim_white_space;
  EXPECT_EQ(trim_white_space(" \t\n\r\v\f x y \xC2\x85"), "x y");
  EXPECT_EQ(trim_white_space("\xE2\x80\xA8" "x\xE2\x80\x8A"), "x");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero width space is not white space
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");  // an invalid byte stops the trim, nothing breaks
}

}  // namespace
