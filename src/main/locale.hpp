#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talvo::shell {

// Reads one environment variable: nullopt when it is unset or its value is not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment through that rule.
std::optional<std::string> process_env(const char* name);

inline constexpr std::string_view persian_title = "آرنا و فانتزی";
inline constexpr std::string_view english_title = "Arena & Fantasy";

// One of the two titles, chosen from LC_ALL / LC_MESSAGES / LANG and, outside the C locale,
// LANGUAGE.
std::string window_title_for_locale();
std::string window_title_for_locale(const EnvLookup& env);

bool is_persian_locale(std::string_view text);

// A lower-case two-byte language code from LC_ALL / LC_MESSAGES / LANG, or "" when none gives one.
std::string boot_language();
std::string boot_language(const EnvLookup& env);

}  // namespace talvo::shell
