#pragma once
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace deskview {

using json = nlohmann::json;  // objects keep their keys in byte order
using ordered_json = nlohmann::ordered_json;

// A command's answer: a JSON value, or the error text that rejects the page's promise.
using Result = std::expected<json, std::string>;
// An operation that answers only success or an error text.
using Status = std::expected<void, std::string>;

}  // namespace deskview
