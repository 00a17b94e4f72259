// The pure rules of the download slots: installer names and chunk decoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloads/downloads.hpp"

namespace {

using namespace std::string_literals;
using talvo::decode_base64_chunk;
using talvo::sanitize_installer_name;

struct NameCase {
  std::string input;
  std::string cleaned;  // empty: expect the error
  std::string error;
};

TEST(InstallerName, CleansOrRefuses) {
  const std::string name128 = std::string(124, 'a') + ".deb";
  const std::string name129 = std::string(125, 'a') + ".deb";
  const std::vector<NameCase> cases = {
      {"../../x/Setup 1.0.EXE", "Setup1.0.EXE", ""},
      {"..\\..\\x\\Setup.msi", "Setup.msi", ""},
      {"...foo.deb...", "foo.deb", ""},
      {"Talvo-Player_2.4.1.AppImage", "Talvo-Player_2.4.1.AppImage", ""},
      {"tool.APPIMAGE", "tool.APPIMAGE", ""},
      {"t\xC3\xA4lvo\xD8\xAA.deb", "tlvo.deb", ""},  // non-ASCII letters are dropped
      {name128, name128, ""},
      {"....." + name128 + "..", name128, ""},  // the length counts after the dots are gone
      {name129, "", "bad installer name"},
      {"....", "", "bad installer name"},
      {"\xD8\xAA\xD8\xA7\xD9\x84\xD9\x88\xD9\x88", "", "bad installer name"},
      {"", "", "bad installer name"},
      {"dir/", "", "bad installer name"},
      {"archive.zip", "", "unsupported installer kind"},
      {".deb", "", "unsupported installer kind"},  // cleaned to "deb"
      {"setup.exe/", "", "bad installer name"},
      {"x.deb.txt", "", "unsupported installer kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = sanitize_installer_name(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.cleaned);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

struct Base64Case {
  std::string input;
  std::string bytes;
  bool ok;
};

TEST(ChunkDecoding, StrictAlphabetSkipsAndEnds) {
  const std::vector<Base64Case> cases = {
      {"QUJD", "ABC", true},
      {"QUI=", "AB", true},
      {"QQ==", "A", true},
      {"QQ", "A", true},
      {"Q", "", true},  // an incomplete group is dropped
      {"", "", true},
      {"QU\nJD", "ABC", true},
      {" Q\tU\r\nJ D ", "ABC", true},
      {"QUJD=", "ABC", true},
      {"QUJD=*garbage-_\x01\xFF", "ABC", true},  // nothing after the first "=" is looked at
      {"QUJD==QUJD", "ABC", true},
      {"=QUJD", "", true},
      {"QUJDQUJD", "ABCABC", true},
      {"QUJDQ", "ABC", true},
      {"Q\nUJDQUJD", "ABCABC", true},  // the bulk path re-aligns after a skipped byte
      {"+/+/", "\xFB\xFF\xBF", true},
      {"AAAA", std::string(3, '\0'), true},
      {"QUJ*", "", false},
      {"QU\vJD", "", false},
      {"QU\fJD", "", false},
      {"QUJD-_", "", false},  // URL-safe letters are not this alphabet
      {"QUJ_", "", false},
      {"QUJD\x80", "", false},
      {"QUJ\0"s, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    auto got = decode_base64_chunk(c.input);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(std::string(got->begin(), got->end()), c.bytes);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "bad base64");
    }
  }
}

TEST(ChunkDecoding, RoundTripsEveryByteAndLength) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t len = 0; len < 300; ++len) {
    std::string raw;
    for (std::size_t i = 0; i < len; ++i) raw.push_back(static_cast<char>((i * 151 + len) & 0xFF));
    std::string enc;
    for (std::size_t i = 0; i < raw.size(); i += 3) {
      unsigned v = static_cast<unsigned char>(raw[i]) << 16;
      if (i + 1 < raw.size()) v |= static_cast<unsigned char>(raw[i + 1]) << 8;
      if (i + 2 < raw.size()) v |= static_cast<unsigned char>(raw[i + 2]);
      enc.push_back(kAlphabet[(v >> 18) & 63]);
      enc.push_back(kAlphabet[(v >> 12) & 63]);
      enc.push_back(i + 1 < raw.size() ? kAlphabet[(v >> 6) & 63] : '=');
      enc.push_back(i + 2 < raw.size() ? kAlphabet[v & 63] : '=');
      if (i % 57 == 54) enc.push_back('\n');  // wrapped lines as some encoders write them
    }
    auto got = decode_base64_chunk(enc);
    ASSERT_TRUE(got.has_value()) << len;
    EXPECT_EQ(std::string(got->begin(), got->end()), raw) << len;
  }
}

}  // namespace
