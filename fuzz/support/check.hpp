// What a fuzz target does when a property breaks: it says which one and with what, then aborts,
// so that libFuzzer keeps the input as a crash file.
#pragma once
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace talvo::fuzz {

[[noreturn]] void broken(std::string_view property, std::string_view detail);

inline void require(bool holds, std::string_view property, std::string_view detail = {}) {
  if (!holds) broken(property, detail);
}

// The same with the detail written only when the property breaks: building it for every input
// costs more than most properties.
template <std::invocable F>
inline void require(bool holds, std::string_view property, F&& detail) {
  if (!holds) broken(property, std::forward<F>(detail)());
}

// Bytes as a JSON string (invalid UTF-8 replaced), for the report line.
std::string shown(std::string_view bytes);
std::string hex(std::string_view bytes);

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Equal in kind as well as value: 1 (unsigned), 1 (signed) and 1.0 differ, and so do -0.0 and 0.0.
bool same_json(const nlohmann::json& a, const nlohmann::json& b);

// Nesting depth as the bridge counts it: a scalar 0, [] and {} 1, [[1]] 2 (without recursion).
std::size_t json_depth(const nlohmann::json& value);

}  // namespace talvo::fuzz
