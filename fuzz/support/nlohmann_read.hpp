// nlohmann::json's reading of a text, the reference for the bridge's own JSON reader.
#pragma once
#include <algorithm>
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace talvo::fuzz {

struct NlohmannRead {
  bool ok = false;
  nlohmann::json value;
  // The deepest nesting the text opens, which may exceed the value's own: of a repeated key
  // only the last value is kept.
  std::size_t depth = 0;
};

inline NlohmannRead nlohmann_read(std::string_view text) {
  NlohmannRead r;
  auto deepest = [&r](int above, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if (event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start)
      r.depth = std::max(r.depth, static_cast<std::size_t>(above) + 1);
    return true;
  };
  r.value = nlohmann::json::parse(text.begin(), text.end(), deepest, false);
  r.ok = !r.value.is_discarded();
  return r;
}

}  // namespace talvo::fuzz
