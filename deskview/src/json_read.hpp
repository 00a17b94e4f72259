// A strict JSON reader (RFC 8259) for page messages: it bounds nesting depth without recursing,
// and copies each string once into its result instead of one character at a time.
// Results equal nlohmann::json::parse where that accepts the text, except that a leading byte
// order mark and a NUL byte after the value (which nlohmann takes for the end) are refused.
#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "deskview/json.hpp"

namespace deskview::detail {

struct ReadError {
  enum class Kind { syntax, too_deep } kind;
  std::string message;  // "invalid JSON at byte N: ...", never quoting the text
};

// One JSON text (a value with optional surrounding white space) and nothing else.
// A scalar has depth 0, [] and {} depth 1, [[1]] depth 2.
std::expected<json, ReadError> read_json(std::string_view text, std::size_t max_depth);

// One value starting at pos (leading white space skipped); on success pos is just past it.
std::expected<json, ReadError> read_json_value(std::string_view text, std::size_t& pos,
                                               std::size_t max_depth);

// A JSON string literal starting at pos (no white space skipped); on success pos is just past it.
std::expected<std::string, ReadError> read_json_string(std::string_view text, std::size_t& pos);

}  // namespace deskview::detail
