#include "signin_text.hpp"

#include <glib.h>

#include <cstdint>

namespace talvo::shared_signin {
namespace {

bool is_white_space(std::uint32_t c) {
  if ((c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200a) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Length of the UTF-8 sequence at the start of s when it is white space, else 0.
std::size_t white_at_front(std::string_view s) {
  if (s.empty()) return 0;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
  std::size_t len = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 0;
  if (len == 0 || len > s.size() || !g_utf8_validate(s.data(), static_cast<gssize>(len), nullptr)) return 0;
  return is_white_space(g_utf8_get_char(s.data())) ? len : 0;
}

std::size_t white_at_back(std::string_view s) {
  // a UTF-8 sequence is at most 4 bytes; find its first byte
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    auto b = static_cast<unsigned char>(s[s.size() - len]);
    if ((b & 0xc0) == 0x80) continue;  // continuation byte
    return white_at_front(s.substr(s.size() - len)) == len ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
  while (std::size_t n = white_at_front(text)) text.remove_prefix(n);
  while (std::size_t n = white_at_back(text)) text.remove_suffix(n);
  return text;
}

bool valid_utf8(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace talvo::shared_signin
