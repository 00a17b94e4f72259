// Base64 as the page encodes download chunks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvo::test {

inline std::string b64(std::string_view raw) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string enc;
  for (std::size_t i = 0; i < raw.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(raw[i]) << 16;
    if (i + 1 < raw.size()) v |= static_cast<unsigned char>(raw[i + 1]) << 8;
    if (i + 2 < raw.size()) v |= static_cast<unsigned char>(raw[i + 2]);
    enc += kAlphabet[(v >> 18) & 63];
    enc += kAlphabet[(v >> 12) & 63];
    enc += i + 1 < raw.size() ? kAlphabet[(v >> 6) & 63] : '=';
    enc += i + 2 < raw.size() ? kAlphabet[v & 63] : '=';
  }
  return enc;
}

}  // namespace talvo::test
