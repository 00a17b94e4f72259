// The quoted literal of the main window's first script lines, read back by a JavaScript engine
// (node): it must give the text back exactly, and the prefix lines must set the two values and
// nothing else, whatever the start address and language hold.
#include <string>
#include <string_view>

#include "check.hpp"
#include "main/literal.hpp"
#include "node_oracle.hpp"
#include "sys/text.hpp"

namespace {

using nlohmann::json;
using talvo::fuzz::hex;
using talvo::fuzz::require;
using talvo::fuzz::shown;

json script_question(const std::string& script) { return {{"ask", "script"}, {"script_hex", hex(script)}}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = talvo::fuzz::text_of(data, size);
  const auto [address, lang] = talvo::fuzz::split_at_nul(input);

  const std::string literal = talvo::shell::quoted_literal(input);
  const std::string prefix = talvo::shell::main_window_prefix(address, lang);
  // Both scripts in one round trip: node is the target's cost.
  const json answers = talvo::fuzz::ask_node(
      {{"ask", "all"}, {"questions", {script_question("window.v = " + literal + ";"), script_question(prefix)}}})["answers"];
  const json& read = answers[0];
  const json& ran = answers[1];

  const std::string want = hex(talvo::sys::lossy_utf8(input));
  require(read["ok"] == true && read["set"].size() == 1 && read["set"].value("v", "") == want,
          "the literal reads back as the text",
          [&] { return "input " + shown(input) + "\nliteral " + shown(literal) + "\nnode " + read.dump(); });

  require(ran["ok"] == true && ran["globals"].empty() && ran["set"].size() == 2 &&
              ran["set"].value("__TL_PANEL_URL", "") == hex(talvo::sys::lossy_utf8(address)) &&
              ran["set"].value("__TL_BOOT_LANG", "") == hex(talvo::sys::lossy_utf8(lang)),
          "the prefix lines set the address and the language and nothing else",
          [&] { return "prefix " + shown(prefix) + "\nnode " + ran.dump(); });
  return 0;
}
