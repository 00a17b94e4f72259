// Placeholder until the fast reader lands.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "deskview/json.hpp"

namespace deskview::detail {

struct ReadError {
  enum class Kind { syntax, too_deep } kind;
  std::string message;
};
std::expected<json, ReadError> read_json(std::string_view text, std::size_t max_depth);
std::expected<json, ReadError> read_json_value(std::string_view text, std::size_t& pos, std::size_t max_depth);
std::expected<std::string, ReadError> read_json_string(std::string_view text, std::size_t& pos);

}  // namespace deskview::detail
