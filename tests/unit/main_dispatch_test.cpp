// The dispatch's command table and its caller check.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <talvo/build_settings.hpp>

#include "main/caller_check.hpp"
#include "main/command_table.hpp"
#include "main/start_address.hpp"

namespace {

using namespace std::string_literals;
using namespace talvo::shell;

const std::string host(talvo::settings::platform_host);

TEST(CommandNames, EveryNameMatchesItself) {
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < command_count; ++i) {
    auto command = static_cast<Command>(i);
    auto name = command_name(command);
    SCOPED_TRACE(std::string(name));
    EXPECT_TRUE(seen.insert(name).second);
    EXPECT_EQ(match_command(name), command);
  }
  EXPECT_EQ(command_name(Command::talvo_rd_new_password), "talvo_rd_new_password");
  EXPECT_EQ(command_name(Command::tts_stop), "tts_stop");
}

TEST(CommandNames, NearMissesAreNotHandled) {
  const std::vector<std::string> names = {
      "",
      "tts_stopx",                   // 9 bytes that begin with tts_stop
      "TTS_STOP",
      "tts_sto",
      "tts_stop\0"s,
      "talvo_gate_opem",             // 15 bytes, last byte differs
      "talvo_gate_open ",
      "talvo_rd_info ",
      "Talvo_rd_start",
      "talvo_signin_forget_her",     // 23 bytes
      "talvo_signin_forget_here_",   // 25 bytes
      "talvo_pelmak_installe",
      "tts_speak_",
      "sivo_set_options",
      "sivo_private_window",
      "sivo_devtools",
      "plugin:window|close",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(match_command(name), std::nullopt);
  }
}

struct OwnPageCase {
  std::string start;
  std::optional<std::string> page;
  std::string label;
  bool own;
};

TEST(CallerCheck, IsOwnPage) {
  const std::string start = builtin_start_address();
  const std::vector<OwnPageCase> cases = {
      {start, "https://" + host + "/app/sports", "main", true},
      {start, "https://" + host + ":8443/elsewhere?x#y", "main", true},
      {"https://" + host + ":9000/app/x", "https://" + host + "/", "main", true},
      {start, "http://" + host + "/app/sports", "main", false},
      {start, "https://other.test/app/sports", "main", false},
      {start, "https://sub." + host + "/app/sports", "main", false},
      {start, "https://" + host + "/app/sports", "talvo-game", false},
      {start, "https://" + host + "/app/sports", "talvo-battle-1", false},
      {start, "https://" + host + "/app/sports", "MAIN", false},
      {start, std::nullopt, "main", false},
      {start, "about:blank", "main", false},
      {start, "not an address", "main", false},
      {"not an address", "https://" + host + "/", "main", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page.value_or("(none)") + " in " + c.label);
    EXPECT_EQ(is_own_page(c.start, c.page, c.label), c.own);
  }
}

}  // namespace
