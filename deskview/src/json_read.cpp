// Placeholder until the fast reader lands: nlohmann with a depth pre-scan.
#include "json_read.hpp"

namespace deskview::detail {
namespace {
std::size_t value_end(std::string_view t, std::size_t pos, std::size_t max_depth, bool& deep) {
  std::size_t depth = 0;
  bool in_str = false;
  for (std::size_t i = pos; i < t.size(); ++i) {
    char c = t[i];
    if (in_str) {
      if (c == '\\') ++i;
      else if (c == '"') { in_str = false; if (depth == 0) return i + 1; }
      continue;
    }
    if (c == '"') in_str = true;
    else if (c == '[' || c == '{') { if (++depth > max_depth) { deep = true; return i; } }
    else if (c == ']' || c == '}') { if (depth == 0) return i; if (--depth == 0) return i + 1; }
    else if (depth == 0 && (c == ',' || c == ' ' || c == '\n' || c == '\t' || c == '\r')) { if (i > pos) return i; }
  }
  return t.size();
}
}  // namespace

std::expected<json, ReadError> read_json_value(std::string_view text, std::size_t& pos, std::size_t max_depth) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\t' || text[pos] == '\r')) ++pos;
  bool deep = false;
  std::size_t end = value_end(text, pos, max_depth, deep);
  if (deep) return std::unexpected(ReadError{ReadError::Kind::too_deep, "too deep"});
  json v = json::parse(text.substr(pos, end - pos), nullptr, false);
  if (v.is_discarded()) return std::unexpected(ReadError{ReadError::Kind::syntax, "invalid JSON"});
  pos = end;
  return v;
}
std::expected<json, ReadError> read_json(std::string_view text, std::size_t max_depth) {
  std::size_t pos = 0;
  auto v = read_json_value(text, pos, max_depth);
  if (!v) return v;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\t' || text[pos] == '\r')) ++pos;
  if (pos != text.size()) return std::unexpected(ReadError{ReadError::Kind::syntax, "trailing"});
  return v;
}
std::expected<std::string, ReadError> read_json_string(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] != '"') return std::unexpected(ReadError{ReadError::Kind::syntax, "no string"});
  auto v = read_json_value(text, pos, 0);
  if (!v || !v->is_string()) return std::unexpected(ReadError{ReadError::Kind::syntax, "no string"});
  return v->get<std::string>();
}
}  // namespace deskview::detail
