/*
 * Reads typed arguments out of a command's JSON arguments and words the errors for missing or
 * mistyped ones. arg demands the key, opt_arg turns an absent or null one into an empty optional,
 * and both leave the type check to convert. The overloads taking an Invocation only supply its
 * command name and arguments. The templates are defined here and instantiated at the end for a
 * fixed list of types, so supporting another type takes a branch in convert and a line in that
 * list.
 */
#include <cstdint>
#include <limits>

#include "deskview/invoke.hpp"

namespace deskview {
namespace {

std::string missing(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
         std::string(command) + " missing required key " + std::string(key);
}
std::string mistyped(std::string_view command, std::string_view key, std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: invalid type, expected " + std::string(expected);
}

// Types are matched strictly, with no conversion between kinds: the text "5" is not a number and 1
// is not a boolean.
template <class T>
std::expected<T, std::string> convert(std::string_view command, std::string_view key, const json& v) {
  if constexpr (std::is_same_v<T, json>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(mistyped(command, key, "a string"));
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    // The view points into the JSON value itself, so it is valid only while the arguments live
    // unchanged.
    if (v.is_string()) return std::string_view(v.get_ref<const std::string&>());
    return std::unexpected(mistyped(command, key, "a string"));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(mistyped(command, key, "a boolean"));
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.is_number()) {
      // Every JSON number, integers included, is read as a double first. Asked for as a float,
      // 1e39 lies above the largest float of about 3.4e38 and gives infinity.
      double d = v.get<double>();
      // Out of range saturates to infinity instead of an undefined conversion.
      if (d > std::numeric_limits<T>::max()) return std::numeric_limits<T>::infinity();
      if (d < std::numeric_limits<T>::lowest()) return -std::numeric_limits<T>::infinity();
      return static_cast<T>(d);
    }
    return std::unexpected(mistyped(command, key, "a number"));
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    // The JSON parser stores non-negative integers as unsigned, so a parsed 5 passes while -1 and
    // 5.0 are refused.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    return std::unexpected(mistyped(command, key, "an unsigned integer"));
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (v.is_number_integer()) {
      // is_number_integer also holds for unsigned values, and one above the signed maximum would
      // turn negative in get. 9223372036854775807 passes, 9223372036854775808 is refused.
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(mistyped(command, key, "an integer"));
      return v.get<std::int64_t>();
    }
    return std::unexpected(mistyped(command, key, "an integer"));
  }
}

}  // namespace

template <class T>
std::expected<T, std::string> arg(std::string_view command, const json& args, std::string_view key) {
  // Arguments that are not an object hold no keys, so the key is reported as missing.
  if (!args.is_object()) return std::unexpected(missing(command, key));
  auto it = args.find(key);
  if (it == args.end()) return std::unexpected(missing(command, key));
  // Null counts as missing, except when raw JSON is asked for; that caller receives the null.
  if (it->is_null() && !std::is_same_v<T, json>) return std::unexpected(missing(command, key));
  return convert<T>(command, key, *it);
}

template <class T>
std::expected<std::optional<T>, std::string> opt_arg(std::string_view command, const json& args,
                                                     std::string_view key) {
  if (!args.is_object()) return std::optional<T>{};
  auto it = args.find(key);
  // Here null means absent even for raw JSON, so opt_arg<json> cannot tell the two apart, unlike
  // arg<json>. A value of the wrong type is still an error, not an empty optional.
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  auto v = convert<T>(command, key, *it);
  if (!v) return std::unexpected(v.error());
  return std::optional<T>(std::move(*v));
}

template <class T>
std::expected<T, std::string> arg(const Invocation& inv, std::string_view key) {
  return arg<T>(inv.command(), inv.args(), key);
}
template <class T>
std::expected<std::optional<T>, std::string> opt_arg(const Invocation& inv, std::string_view key) {
  return opt_arg<T>(inv.command(), inv.args(), key);
}

// Instantiates the four templates for one type; callers in other sources link against these.
#define DESKVIEW_ARG_TYPE(T)                                                                          \
  template std::expected<T, std::string> arg<T>(std::string_view, const json&, std::string_view);    \
  template std::expected<std::optional<T>, std::string> opt_arg<T>(std::string_view, const json&,    \
                                                                   std::string_view);                \
  template std::expected<T, std::string> arg<T>(const Invocation&, std::string_view);                \
  template std::expected<std::optional<T>, std::string> opt_arg<T>(const Invocation&, std::string_view);
DESKVIEW_ARG_TYPE(std::string)
DESKVIEW_ARG_TYPE(std::string_view)
DESKVIEW_ARG_TYPE(bool)
DESKVIEW_ARG_TYPE(double)
DESKVIEW_ARG_TYPE(float)
DESKVIEW_ARG_TYPE(std::int64_t)
DESKVIEW_ARG_TYPE(std::uint64_t)
DESKVIEW_ARG_TYPE(json)
#undef DESKVIEW_ARG_TYPE

}  // namespace deskview
