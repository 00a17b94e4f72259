#include "json_read.hpp"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace deskview::detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Skips whole blocks of 16 bytes that a string copies as they are: no '"', no '\\', no
// control byte and no byte of a multi-byte UTF-8 sequence (as signed chars, those last two are
// exactly the bytes below 0x20). Returns the first byte not in such a block.
const char* skip_plain(const char* b, const char* end) {
  using Block = signed char __attribute__((vector_size(16)));
  while (end - b >= 16) {
    Block v;
    std::memcpy(&v, b, 16);
    const Block stop = (v == '"') | (v == '\\') | (v < 0x20);
    std::uint64_t halves[2];
    std::memcpy(halves, &stop, 16);
    if ((halves[0] | halves[1]) != 0) break;
    b += 16;
  }
  return b;
}

class Reader {
 public:
  Reader(std::string_view text, std::size_t pos) : s_(text), p_(pos) {}

  std::size_t pos() const { return p_; }
  ReadError& error() { return err_; }
  void skip_space() {
    while (p_ < s_.size() && is_space(s_[p_])) ++p_;
  }
  bool syntax(const char* reason) {
    return fail(ReadError::Kind::syntax, p_ < s_.size() ? reason : "unexpected end of text");
  }

  // Containers are tracked on a heap stack of open values, so input depth never becomes
  // call depth. Each value is read straight into its place in the tree.
  bool value(json& root, std::size_t max_depth) {
    std::vector<json*> open;
    json* slot = &root;
    for (;;) {
      skip_space();
      const char c = peek();
      const bool opens = c == '[' || c == '{';
      if (opens) {
        if (open.size() >= max_depth)
          return fail(ReadError::Kind::too_deep, "nested deeper than " + std::to_string(max_depth) + " levels");
        ++p_;
        *slot = c == '[' ? json::array() : json::object();
        open.push_back(slot);
      } else if (!scalar(*slot)) {
        return false;
      }
      // Close what ends here, then find the slot of the next value; a container just opened
      // may close at once and takes no ',' before its first value.
      bool first = opens;
      for (;;) {
        if (open.empty()) return true;
        json& top = *open.back();
        const bool array = top.is_array();
        skip_space();
        if (peek() == (array ? ']' : '}')) {
          ++p_;
          open.pop_back();
          first = false;
          continue;
        }
        if (!first) {
          if (peek() != ',') return syntax(array ? "expected ',' or ']'" : "expected ',' or '}'");
          ++p_;
        }
        if (array) {
          slot = &top.get_ref<json::array_t&>().emplace_back();
        } else if (!member(top.get_ref<json::object_t&>(), slot)) {
          return false;
        }
        break;
      }
    }
  }

  // p_ is at the opening quote. Runs of plain bytes are appended whole, so a string without
  // escapes is one allocation and one copy.
  bool string(std::string& out) {
    ++p_;
    std::size_t run = p_;
    for (;;) {
      if (!plain_run()) return false;
      if (p_ >= s_.size()) return syntax("unterminated string");
      const char c = s_[p_];
      if (c != '"' && c != '\\') return syntax("control character in string");
      out.append(s_.data() + run, p_ - run);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (!escape(out)) return false;
      run = p_;
    }
  }

 private:
  char peek() const { return p_ < s_.size() ? s_[p_] : '\0'; }

  bool fail(ReadError::Kind kind, const std::string& reason) {
    err_ = {kind, "invalid JSON at byte " + std::to_string(p_) + ": " + reason};
    return false;
  }

  // A member's key and ':'; slot becomes the member's value, which a later value replaces
  // when a key repeats (the last one wins).
  bool member(json::object_t& members, json*& slot) {
    skip_space();
    if (peek() != '"') return syntax("expected a string key");
    std::string key;
    if (!string(key)) return false;
    skip_space();
    if (peek() != ':') return syntax("expected ':'");
    ++p_;
    slot = &members.try_emplace(members.end(), std::move(key))->second;
    return true;
  }

  bool scalar(json& out) {
    const char c = peek();
    if (c == '"') {
      std::string text;
      if (!string(text)) return false;
      out = std::move(text);
      return true;
    }
    if (c == '-' || is_digit(c)) return number(out);
    if (c == 't' && word("true")) out = true;
    else if (c == 'f' && word("false")) out = false;
    else if (c == 'n' && word("null")) out = nullptr;
    else return syntax("expected a value");
    return true;
  }

  bool word(std::string_view w) {
    if (s_.substr(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  void digits() {
    while (p_ < s_.size() && is_digit(s_[p_])) ++p_;
  }

  // Kinds as nlohmann gives them: an integer that fits uint64 (no sign) or int64 (with '-')
  // stays an integer, anything else is a double, and a double that overflows is refused.
  bool number(json& out) {
    const std::size_t start = p_;
    const bool negative = peek() == '-';
    if (negative) ++p_;
    if (peek() == '0') {
      ++p_;
    } else if (is_digit(peek())) {
      digits();
    } else {
      return syntax("invalid number");
    }
    bool integral = true;
    if (peek() == '.') {
      ++p_;
      if (!is_digit(peek())) return syntax("invalid number");
      digits();
      integral = false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++p_;
      if (peek() == '+' || peek() == '-') ++p_;
      if (!is_digit(peek())) return syntax("invalid number");
      digits();
      integral = false;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + p_;
    if (integral && negative) {
      std::int64_t v;
      if (std::from_chars(b, e, v).ec == std::errc{}) {
        out = v;
        return true;
      }
    } else if (integral) {
      std::uint64_t v;
      if (std::from_chars(b, e, v).ec == std::errc{}) {
        out = v;
        return true;
      }
    }
    double d;
    // Out of range, strtod's answer in the C locale: a signed zero or subnormal on underflow
    // (nlohmann accepts those), infinity on overflow.
    if (std::from_chars(b, e, d).ec == std::errc::result_out_of_range)
      d = g_ascii_strtod(std::string(b, e).c_str(), nullptr);
    if (!std::isfinite(d)) {
      p_ = start;
      return syntax("number out of range");
    }
    out = d;
    return true;
  }

  // Advances over bytes copied as they are: printable ASCII but '"' and '\\', and well-formed
  // UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
  bool plain_run() {
    for (;;) {
      p_ = skip_plain(s_.data() + p_, s_.data() + s_.size()) - s_.data();
      if (p_ >= s_.size()) return true;
      const auto c = static_cast<unsigned char>(s_[p_]);
      if (c < 0x80) {
        if (c < 0x20 || c == '"' || c == '\\') return true;
        ++p_;
        continue;
      }
      std::size_t len = 0;
      unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
      if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
      } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      }
      bool ok = len != 0 && s_.size() - p_ >= len;
      for (std::size_t i = 1; ok && i < len; ++i) {
        const auto t = static_cast<unsigned char>(s_[p_ + i]);
        ok = i == 1 ? t >= lo && t <= hi : t >= 0x80 && t <= 0xBF;
      }
      if (!ok) return fail(ReadError::Kind::syntax, "invalid UTF-8 in string");
      p_ += len;
    }
  }

  bool hex4(std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      const char c = peek();
      const int d = is_digit(c) ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return syntax("invalid \\u escape");
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return true;
  }

  // p_ is at the backslash.
  bool escape(std::string& out) {
    const std::size_t start = p_++;
    switch (peek()) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': return unicode_escape(out, start);
      default: return syntax("invalid escape");
    }
    ++p_;
    return true;
  }

  // A code point above U+FFFF comes as a high and a low surrogate escape; either one alone
  // is refused, as it has no UTF-8 form.
  bool unicode_escape(std::string& out, std::size_t start) {
    ++p_;
    std::uint32_t cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      std::uint32_t low = 0;
      if (cp <= 0xDBFF && word("\\u") && !hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) {
        p_ = start;
        return syntax("unpaired surrogate escape");
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    char utf8[6];
    out.append(utf8, g_unichar_to_utf8(cp, utf8));
    return true;
  }

  std::string_view s_;
  std::size_t p_;
  ReadError err_{};
};

}  // namespace

std::expected<json, ReadError> read_json_value(std::string_view text, std::size_t& pos, std::size_t max_depth) {
  Reader r(text, pos);
  json out;
  if (!r.value(out, max_depth)) return std::unexpected(std::move(r.error()));
  pos = r.pos();
  return out;
}

std::expected<json, ReadError> read_json(std::string_view text, std::size_t max_depth) {
  std::size_t pos = 0;
  auto out = read_json_value(text, pos, max_depth);
  if (!out) return out;
  Reader rest(text, pos);
  rest.skip_space();
  if (rest.pos() != text.size()) {
    rest.syntax("unexpected text after the value");
    return std::unexpected(std::move(rest.error()));
  }
  return out;
}

std::expected<std::string, ReadError> read_json_string(std::string_view text, std::size_t& pos) {
  Reader r(text, pos);
  std::string out;
  const bool ok = pos < text.size() && text[pos] == '"' ? r.string(out) : r.syntax("expected a string");
  if (!ok) return std::unexpected(std::move(r.error()));
  pos = r.pos();
  return out;
}

}  // namespace deskview::detail
