#include "sys/text.hpp"

namespace talvo::sys {
namespace {

// Length of the well-formed sequence at s[i], or 0 with `bad` set to the length of the
// maximal ill-formed prefix that one U+FFFD replaces.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    need = 2;
  } else if (c == 0xED) {
    need = 2, hi = 0x9F;  // no surrogates
  } else if (c == 0xF0) {
    need = 3, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 3;
  } else if (c == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t k = 0;
  for (; k < need; ++k) {
    const std::size_t j = i + 1 + k;
    if (j >= s.size()) break;
    const auto d = static_cast<unsigned char>(s[j]);
    if (d < (k == 0 ? lo : 0x80) || d > (k == 0 ? hi : 0xBF)) break;
  }
  if (k == need) return need + 1;
  bad = k + 1;
  return 0;
}

// The character that ends text, when its last bytes form one well-formed sequence.
std::optional<std::pair<char32_t, std::size_t>> last_char(std::string_view text) {
  for (std::size_t len = 1; len <= 4 && len <= text.size(); ++len) {
    auto c = first_char(text.substr(text.size() - len));
    if (c && c->second == len) return c;
    if ((static_cast<unsigned char>(text[text.size() - len]) & 0xC0) != 0x80) break;
  }
  return std::nullopt;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(bytes, i, bad);
    if (len != 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

bool valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::optional<std::pair<char32_t, std::size_t>> first_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t bad = 0;
  const std::size_t len = utf8_sequence(text, 0, bad);
  if (len == 0) return std::nullopt;
  static constexpr unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<unsigned char>(text[0]) & lead_bits[len];
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
  return std::pair{c, len};
}

std::string_view trim_white_space(std::string_view text) {
  while (auto c = first_char(text)) {
    if (!is_white_space(c->first)) break;
    text.remove_prefix(c->second);
  }
  while (auto c = last_char(text)) {
    if (!is_white_space(c->first)) break;
    text.remove_suffix(c->second);
  }
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ends_with_nocase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return ascii_lower(text.substr(text.size() - suffix.size())) == suffix;
}

}  // namespace talvo::sys
