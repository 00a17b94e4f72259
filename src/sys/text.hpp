#pragma once
// Text rules every feature shares: UTF-8 checked and repaired one way, ASCII case, white space.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace talvo::sys {

// The bytes as text: each maximal ill-formed subpart (the longest start of a well-formed
// sequence, or else one byte) becomes one U+FFFD, as the WHATWG decoder and Unicode's
// "substitution of maximal subparts" do. The one rule for invalid UTF-8 throughout the shell.
std::string lossy_utf8(std::string_view bytes);
bool valid_utf8(std::string_view bytes);

// The Unicode scalar value that starts text and its length in bytes; none when text is empty
// or starts with an ill-formed sequence.
std::optional<std::pair<char32_t, std::size_t>> first_char(std::string_view text);

// Unicode white space (the White_Space property) removed from both ends. An ill-formed
// sequence is not white space, so it stops the trim on its side.
std::string_view trim_white_space(std::string_view text);

std::string ascii_lower(std::string_view text);
// `text` ends with `suffix` (an ASCII lower-case literal), ignoring ASCII case.
bool ends_with_nocase(std::string_view text, std::string_view suffix);

}  // namespace talvo::sys
