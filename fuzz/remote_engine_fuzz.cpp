// The remote-desktop engine's info output and the page's password rule. The info line reaches
// the page as the reply, so it must come out as what the line says, amended the same way every
// time; a password that passes the rule is an argument of the engine's command line.
#include <glib.h>

#include <string>
#include <string_view>

#include "check.hpp"
#include "remote/engine.hpp"
#include "sys/text.hpp"

namespace {

using nlohmann::json;
using talvo::fuzz::require;
using talvo::fuzz::shown;

// The first line that starts (after white space) with "{", read independently of the project.
std::string_view first_brace_line(std::string_view output) {
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view line = output.substr(start, last ? std::string_view::npos : end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (talvo::sys::trim_white_space(line).starts_with('{')) return line;
    if (last) break;
    start = end + 1;
  }
  return "{}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = talvo::fuzz::text_of(data, size);

  const json info = talvo::remote::engine_info_from_output(input);
  json want = json::parse(first_brace_line(input), nullptr, false);
  if (want.is_discarded() || !want.is_object()) want = json::object();
  want["installed"] = true;
  if (!want.contains("service") || want["service"] != json(true)) want["id"] = nullptr;
  // The reply goes to the page as text.
  const std::string reply = info.dump(-1, ' ', false, json::error_handler_t::replace);
  require(talvo::fuzz::same_json(info, want), "the info reply is the engine's first object line, amended",
          [&] { return "input " + shown(input) + "\nours " + reply; });

  // Passwords come from the page as JSON strings: valid UTF-8.
  if (talvo::sys::valid_utf8(input)) {
    std::size_t scalars = 0;
    for (const char* p = input.data(); p < input.data() + size; p = g_utf8_next_char(p)) ++scalars;
    const bool want_ok = scalars >= 8 && size <= 128 && input.find_first_of("\"'") == std::string_view::npos;
    require(talvo::remote::is_acceptable_password(input) == want_ok,
            "a password passes with 8 or more characters, 128 bytes at most and no quote",
            [&] { return shown(input); });
  } else {
    (void)talvo::remote::is_acceptable_password(input);
  }
  return 0;
}
