#include "main/locale.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include <glib.h>

#include "sys/text.hpp"

namespace talvo::shell {
namespace {

std::optional<std::string> lookup(const EnvLookup& env, const char* name) {
  return env ? env(name) : std::nullopt;
}

std::string_view cut_before_any(std::string_view text, std::string_view stops) {
  return text.substr(0, std::min(text.find_first_of(stops), text.size()));
}

bool is_cased(gunichar c) { return g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c); }

bool is_case_ignorable(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL:
      return true;
    default:
      return c == '\'' || c == '.' || c == ':' || c == 0x00B7 || c == 0x2019;
  }
}

// Locale-independent full lower-casing: the simple mappings plus the two that differ in the
// full mapping (dotted capital I, and a capital sigma that ends a word).
std::string lower_case(std::string_view text) {
  std::vector<gunichar> chars;
  while (auto c = sys::first_char(text)) {
    chars.push_back(c->first);
    text.remove_prefix(c->second);
  }
  std::string out;
  char buf[8];
  for (std::size_t i = 0; i < chars.size(); ++i) {
    gunichar c = chars[i];
    if (c == 0x0130) {
      out += "i\xCC\x87";
      continue;
    }
    if (c == 0x03A3) {
      auto before = i;
      while (before > 0 && is_case_ignorable(chars[before - 1])) --before;
      auto after = i + 1;
      while (after < chars.size() && is_case_ignorable(chars[after])) ++after;
      bool final = before > 0 && is_cased(chars[before - 1]) &&
                   !(after < chars.size() && is_cased(chars[after]));
      out += final ? "\xCF\x82" : "\xCF\x83";
      continue;
    }
    out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(g_unichar_tolower(c), buf)));
  }
  return out;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
  return std::string(value);
}

bool is_persian_locale(std::string_view text) {
  const std::string code = sys::ascii_lower(cut_before_any(sys::trim_white_space(text), "-.@_"));
  if (code.empty()) return false;
  static constexpr std::array<std::string_view, 5> persian{"fa", "fas", "per", "pes", "prs"};
  for (auto p : persian)
    if (code == p) return true;
  return false;
}

std::string window_title_for_locale(const EnvLookup& env) {
  std::optional<std::string> locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = lookup(env, name)) {
      auto trimmed = sys::trim_white_space(*value);
      if (!trimmed.empty()) {
        locale = std::string(trimmed);
        break;
      }
    }
  }
  if (!locale || *locale == "C" || *locale == "POSIX" || locale->starts_with("C."))
    return std::string(english_title);

  std::string deciding = *locale;
  if (auto language = lookup(env, "LANGUAGE")) {
    std::string_view rest = *language;
    while (true) {
      auto colon = rest.find(':');
      auto piece = sys::trim_white_space(rest.substr(0, colon));
      if (!piece.empty()) {
        deciding = std::string(piece);
        break;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::string(is_persian_locale(deciding) ? persian_title : english_title);
}

std::string window_title_for_locale() { return window_title_for_locale(process_env); }

std::string boot_language(const EnvLookup& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = lookup(env, name);
    if (!value) continue;
    auto code = lower_case(cut_before_any(*value, "_.-@"));
    if (code.size() == 2) return code;
  }
  return "";
}

std::string boot_language() { return boot_language(process_env); }

}  // namespace talvo::shell
