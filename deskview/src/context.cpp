// Versions and the files compiled into the program.
#include <brotli/decode.h>

#include <algorithm>

#include "deskview/context.hpp"

namespace deskview {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// A numeric core part: digits only, no leading zero, within 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  // "0" is accepted; "" and "07" are not.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + d against the limit without computing it. After 1844674407370955161 a final 5
    // still fits and gives the 64-bit maximum, while a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Dot-separated identifiers, none empty; numeric pre-release identifiers carry no leading zero.
bool identifiers(std::string_view s, bool pre) {
  if (s.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches empty parts wherever they stand: "rc..1" has one in the middle, and "rc." leaves an
    // empty rest after its dot.
    if (id.empty() || !std::ranges::all_of(id, is_ident_char)) return false;
    // "rc.01" is refused as a pre-release, but "rc.0a" passes because that part is not all digits.
    // As build data "01" is fine.
    if (pre && std::ranges::all_of(id, is_digit) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  Version v;
  // The build part is cut off first because it may hold hyphens: in "1.2.3+a-b" the hyphen must
  // not start a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Only the first hyphen separates, so "1.2.3-rc-1" has the pre-release "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = number(text.substr(0, d1));
  auto minor = number(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = number(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Puts the parts back in the order parse takes them off, so a parsed version gives its own text
// again.
std::string Version::str() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

EmbeddedAssets::EmbeddedAssets(std::vector<EmbeddedFile> files) : files_(std::move(files)) {
  // find does a binary search and depends on this order. The sort is stable, so of two files with
  // the same path the one given first is found.
  std::ranges::stable_sort(files_, {}, &EmbeddedFile::path);
}

// The pointer refers into files_, so it is good only as long as this object is.
const EmbeddedFile* EmbeddedAssets::find(std::string_view path) const {
  auto it = std::ranges::lower_bound(files_, path, {}, &EmbeddedFile::path);
  if (it == files_.end() || it->path != path) return nullptr;
  return &*it;
}

// Gives nullopt for an unknown path as well as for data that does not decode; an empty file gives
// an empty string.
std::optional<std::string> EmbeddedAssets::read(std::string_view path) const {
  const EmbeddedFile* file = find(path);
  if (!file) return std::nullopt;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  std::size_t avail_in = file->brotli.size();
  const std::uint8_t* next_in = file->brotli.data();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buf[16384];
  // All input is offered from the start, so only a full output buffer is a reason to go on. A
  // request for more input ends the loop and means the data was cut short.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appends just the part of the buffer this pass filled, which is less than the whole on the
    // last pass as a rule.
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  // Anything but a complete stream that used all its input is damaged data.
  bool ok = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(st);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace deskview
