// How a command reads its typed arguments, over argument values a page can send (read by the
// bridge's reader) and keys from the input as well as the keys the value holds, one level of
// nesting down too. For every type a command can ask for:
// - a value that is there is taken exactly when it has the kind asked for, and is what nlohmann
//   holds: integers only in the type's range (never a float, even 2.0; "-0" is signed, as in
//   nlohmann), a float for any number, saturating to infinity past its range, a string view
//   inside the arguments themselves;
// - a required key that is missing or null, or arguments that are not an object, is the error
//   naming the key and the command; a value of another kind is the type error naming them;
// - an optional key that is missing or null is none, and otherwise reads as a required one.
// Input: n (the key's length, n % 16), the key, then the argument text.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "deskview/invoke.hpp"
#include "json_read.hpp"
#include "message.hpp"
#include "check.hpp"

namespace {

using deskview::json;
using talvo::fuzz::require;
using talvo::fuzz::same_json;
using talvo::fuzz::shown;

constexpr std::string_view kCommand = "plugin:fuzz|read";

// What the command must get for v as T, or nullopt when v is of another kind.
template <class T>
std::optional<T> expected_of(const json& v) {
  if constexpr (std::is_same_v<T, json>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    if (!v.is_string()) return std::nullopt;
    return T(v.get_ref<const std::string&>());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
  } else if constexpr (std::is_floating_point_v<T>) {
    double d;
    if (v.is_number_unsigned()) d = double(v.get<std::uint64_t>());
    else if (v.is_number_integer()) d = double(v.get<std::int64_t>());
    else if (v.is_number_float()) d = v.get<double>();
    else return std::nullopt;
    if (std::fabs(d) > std::numeric_limits<T>::max()) return std::copysign(std::numeric_limits<T>::infinity(), T(d > 0 ? 1 : -1));
    return static_cast<T>(d);
  } else {
    // The integer the text wrote, when it lies in T's range.
    if (v.is_number_unsigned()) {
      const std::uint64_t u = v.get<std::uint64_t>();
      if (u > std::uint64_t(std::numeric_limits<T>::max())) return std::nullopt;
      return T(u);
    }
    // A text with '-' reads as a signed integer, "-0" too (pages never send it: JSON.stringify
    // writes 0), and the unsigned reader takes none of them.
    if (v.is_number_integer()) {
      if (std::is_unsigned_v<T>) return std::nullopt;
      return T(v.get<std::int64_t>());
    }
    return std::nullopt;
  }
}

template <class T>
bool same_value(const T& got, const T& want, const json& v) {
  if constexpr (std::is_same_v<T, json>) {
    return same_json(got, want);
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    // A view of the text inside the arguments, not of a copy.
    return got.data() == v.get_ref<const std::string&>().data() && got.size() == want.size();
  } else if constexpr (std::is_floating_point_v<T>) {
    return std::memcmp(&got, &want, sizeof got) == 0;
  } else {
    return got == want;
  }
}

template <class T>
void check_type(const json& args, const std::string& key, const char* type) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  const json* v = args.is_object() && it != args.end() ? &*it : nullptr;
  const std::string named = "invalid args `" + key + "` for command `" + std::string(kCommand) + "`: ";
  const std::string missing = named + "command " + std::string(kCommand) + " missing required key " + key;
  auto said = [&](const std::string& got) {
    return std::string("type  ") + type + "\nkey   " + shown(key) + "\nargs  " +
           args.dump(-1, ' ', false, json::error_handler_t::replace) + "\ngot   " + got;
  };
  auto shown_of = [&](const auto& r) -> std::string {
    if (!r) return shown(r.error());
    if constexpr (requires { r->has_value(); }) {
      if (!r->has_value()) return "(none)";
    }
    return "(a value)";
  };

  const auto required = deskview::arg<T>(kCommand, args, key);
  const auto optional = deskview::opt_arg<T>(kCommand, args, key);
  const bool absent = !v || (v->is_null() && !std::is_same_v<T, json>);
  if (absent) {
    require(!required && required.error() == missing, "a missing required key is the error naming it", [&] { return said(shown_of(required)); });
  }
  const bool none = !v || v->is_null();  // for an optional json as well
  if (none) {
    require(optional && !optional->has_value(), "a missing optional key is none", [&] { return said(shown_of(optional)); });
  }
  if (absent) return;
  const auto want = expected_of<T>(*v);
  if (want) {
    require(required && same_value<T>(*required, *want, *v), "a value of the kind asked for is what nlohmann holds",
            [&] { return said(shown_of(required)); });
    require(none || (optional && optional->has_value() && same_value<T>(**optional, *want, *v)),
            "an optional value reads as a required one", [&] { return said(shown_of(optional)); });
  } else {
    require(!required && required.error().starts_with(named + "invalid type, expected "),
            "a value of another kind is the type error naming it", [&] { return said(shown_of(required)); });
    require(!optional && optional.error() == required.error(), "an optional value of another kind is the same error",
            [&] { return said(shown_of(optional)); });
  }
}

void check_key(const json& args, const std::string& key) {
  check_type<std::string>(args, key, "string");
  check_type<std::string_view>(args, key, "string_view");
  check_type<bool>(args, key, "bool");
  check_type<double>(args, key, "double");
  check_type<float>(args, key, "float");
  check_type<std::int64_t>(args, key, "int64");
  check_type<std::uint64_t>(args, key, "uint64");
  check_type<json>(args, key, "json");
}

// The input's key and the first few of the value's own.
void check_object(const json& args, const std::string& key) {
  check_key(args, key);
  if (!args.is_object()) return;
  int n = 0;
  for (const auto& [k, v] : args.items()) {
    if (n++ == 8) break;
    check_key(args, k);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t key_size = std::min<std::size_t>(data[0] % 16, size - 1);
  const std::string key(talvo::fuzz::text_of(data + 1, key_size));
  const auto args = deskview::detail::read_json(talvo::fuzz::text_of(data + 1 + key_size, size - 1 - key_size),
                                                deskview::detail::kMaxArgDepth);
  if (!args) return 0;
  check_object(*args, key);
  // Arguments one level down, as a command reads an options object it was given.
  if (args->is_object()) {
    int n = 0;
    for (const auto& [k, v] : args->items()) {
      if (n++ == 4) break;
      if (v.is_object()) check_object(v, key);
    }
  }
  return 0;
}
