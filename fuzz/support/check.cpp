/*
 * Reports a broken property on stderr and aborts, and gives the targets their printable forms of
 * raw bytes and their measures of JSON values. The comparison and the depth count keep their own
 * list of values still to visit, so deeply nested input cannot exhaust the call stack.
 */
#include "check.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace talvo::fuzz {

void broken(std::string_view property, std::string_view detail) {
  // The views need not end in a NUL, so the length is passed as the precision.
  std::fprintf(stderr, "\n==== property broken: %.*s\n", static_cast<int>(property.size()), property.data());
  if (!detail.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

std::string shown(std::string_view bytes) {
  return nlohmann::json(std::string(bytes)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
  std::vector<std::pair<const nlohmann::json*, const nlohmann::json*>> todo{{&a, &b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (x->type() != y->type()) return false;
    // Compares the bits, so a NaN equals an identical NaN, which == would deny.
    if (x->is_number_float()) {
      const double p = x->get<double>(), q = y->get<double>();
      if (std::memcmp(&p, &q, sizeof p) != 0) return false;
    } else if (x->is_array() || x->is_object()) {
      if (x->size() != y->size()) return false;
      // Objects keep their keys sorted, so equal ones line up pair by pair.
      for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j) {
        if (x->is_object() && i.key() != j.key()) return false;
        todo.emplace_back(&*i, &*j);
      }
    } else if (*x != *y) {
      return false;
    }
  }
  return true;
}

std::size_t json_depth(const nlohmann::json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> todo{{&value, 0}};
  while (!todo.empty()) {
    auto [v, above] = todo.back();
    todo.pop_back();
    if (!v->is_array() && !v->is_object()) {
      deepest = std::max(deepest, above);
      continue;
    }
    // A container counts itself even when empty: in {"a":[]} the inner array has 1 above it and
    // gives 2.
    deepest = std::max(deepest, above + 1);
    for (const auto& child : *v) todo.emplace_back(&child, above + 1);
  }
  return deepest;
}

}  // namespace talvo::fuzz
