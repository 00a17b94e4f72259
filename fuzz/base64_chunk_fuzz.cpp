// The chunks a page streams into a download slot:
// - any text decodes as a plain one-character-at-a-time reading of the rule does (the decoder's
//   four-at-a-time path must not change the answer);
// - the input's bytes, encoded as a page's encoder may write them (padded or not, lines wrapped
//   with any of the skipped blanks), decode to the same bytes.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "downloads/downloads.hpp"

namespace {

using talvo::fuzz::hex;
using talvo::fuzz::require;
using talvo::fuzz::shown;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The rule as written: blanks skipped, "=" ends the data, six bits a letter, whole bytes kept.
std::optional<std::string> reference_decode(std::string_view text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '=') break;
    const char* at = c == '\0' ? nullptr : std::strchr(kAlphabet, c);
    if (at == nullptr) return std::nullopt;
    acc = ((acc << 6) | static_cast<unsigned>(at - kAlphabet)) & 0xffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// Options from one byte: padding, a line width (0: one line) and which blank ends a line.
std::string encode(std::string_view bytes, unsigned char options) {
  const bool pad = options & 1;
  const std::size_t width = (options >> 1) & 31;
  static constexpr const char* kBreaks[] = {"\n", "\r\n", " ", "\t"};
  const char* line_break = kBreaks[(options >> 6) & 3];
  std::string letters;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned v = 0;
    for (std::size_t k = 0; k < 3; ++k)
      v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) {
      if (k <= n) letters += kAlphabet[(v >> (18 - 6 * k)) & 63];
      else if (pad) letters += '=';
    }
  }
  if (width == 0) return letters;
  std::string wrapped;
  for (std::size_t i = 0; i < letters.size(); i += width) {
    wrapped.append(letters, i, width);
    wrapped += line_break;
  }
  return wrapped;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = talvo::fuzz::text_of(data, size);

  const auto ours = talvo::decode_base64_chunk(input);
  const auto want = reference_decode(input);
  require(ours.has_value() == want.has_value() && (!ours || text_of(*ours) == *want),
          "a chunk decodes as the rule reads it one character at a time",
          [&] {
            return "input " + shown(input) + "\nours  " + (ours ? hex(text_of(*ours)) : ours.error()) + "\nwant  " +
                   (want ? hex(*want) : "bad base64");
          });
  if (!ours) require(ours.error() == "bad base64", "a refused chunk says bad base64", ours.error());

  if (size == 0) return 0;
  const std::string_view bytes = input.substr(1);
  const std::string encoded = encode(bytes, data[0]);
  const auto back = talvo::decode_base64_chunk(encoded);
  require(back && text_of(*back) == bytes, "encoded bytes decode to themselves",
          [&] {
            return "bytes   " + hex(bytes) + "\nencoded " + shown(encoded) + "\nback    " +
                   (back ? hex(text_of(*back)) : back.error());
          });
  return 0;
}
