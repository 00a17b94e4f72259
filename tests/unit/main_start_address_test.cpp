// The start address from the first argument, the one-shot switches and argument decoding.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include <talvo/build_settings.hpp>

#include "deskview/url.hpp"
#include "main/start_address.hpp"

namespace {

using talvo::shell::builtin_start_address;
using talvo::shell::settle_start_address;

const std::string host(talvo::settings::platform_host);

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(StartAddress, BuiltIn) {
  auto address = builtin_start_address();
  EXPECT_EQ(address, "https://" + host + "/app/" + std::string(talvo::settings::panel) +
                         "?standalone=1&sv=" + std::string(talvo::settings::shell_version));
  auto parsed = deskview::Url::parse(address);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->host(), host);
  EXPECT_EQ(parsed->query(), "standalone=1&sv=" + std::string(talvo::settings::shell_version));
}

struct SettleCase {
  std::vector<std::string> args;
  bool accepted;  // the first argument becomes the start address, as typed
};

TEST(StartAddress, FirstArgumentOnThePlatformHost) {
  const std::string other = "https://" + host + "/app/other?x=1";
  const std::vector<SettleCase> cases = {
      {{}, false},
      {{"talvo-sports"}, false},
      {{"talvo-sports", other}, true},
      {{"talvo-sports", "HTTPS://" + upper(host) + "/app/other?x=1"}, true},
      {{"talvo-sports", "https://" + host + ":8443/app/x"}, true},
      {{"talvo-sports", "https://" + host}, true},
      {{"talvo-sports", "https://user:pw@" + host + "/x?y#frag"}, true},
      {{"talvo-sports", other, "--talvo-whatever"}, true},
      {{"talvo-sports", "https://sub." + host + "/app/sports"}, false},
      {{"talvo-sports", "https://other.test/app/sports"}, false},
      {{"talvo-sports", "https://" + host + ".evil.test/"}, false},
      {{"talvo-sports", "http://" + host + "/app/sports"}, false},
      {{"talvo-sports", "wss://" + host + "/app/sports"}, false},
      {{"talvo-sports", "not an address"}, false},
      {{"talvo-sports", "/app/sports?x=1"}, false},
      {{"talvo-sports", host + "/app/sports"}, false},
      {{"talvo-sports", ""}, false},
      {{"talvo-sports", "--talvo-signout"}, false},
      // backslashes, tabs and line breaks name the host a browser reads (node's URL agrees)
      {{"talvo-sports", "https://" + host + "/\\evil.example"}, true},
      {{"talvo-sports", "https://" + host + "/\t/evil.example"}, true},
      {{"talvo-sports", "https:\\\\" + host + "\\x"}, true},
      {{"talvo-sports", "https://" + host.substr(0, 3) + "\t" + host.substr(3) + "\n/x"}, true},
      {{"talvo-sports", "https://" + host + "\\@evil.example/"}, true},
      {{"talvo-sports", "https://evil.example\t@" + host + "/"}, true},
      {{"talvo-sports", "https://evil.example%5C@" + host + "/"}, true},
      {{"talvo-sports", "https://evil.example\\@" + host + "/"}, false},
      {{"talvo-sports", "https://evil.example:443\\@" + host + "/"}, false},
      {{"talvo-sports", "https://" + host + "%2F@evil.example/"}, false},
      {{"talvo-sports", "https://evil.example#@" + host + "/"}, false},
      {{"talvo-sports", "https://evil.example?@" + host + "/"}, false},
      // Only the first argument is looked at.
      {{"talvo-sports", "", other}, false},
      {{"talvo-sports", "x", other}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(no argument)");
    EXPECT_EQ(settle_start_address(c.args), c.accepted ? c.args[1] : builtin_start_address());
  }
}

struct SwitchCase {
  std::vector<std::string> args;
  bool signout, signin_state;
};

TEST(Switches, WholeArgumentsAnywhere) {
  const std::string address = "https://" + host + "/app/sports";
  const std::vector<SwitchCase> cases = {
      {{"talvo-sports"}, false, false},
      {{"talvo-sports", "--talvo-signout"}, true, false},
      {{"talvo-sports", "--talvo-signin-state"}, false, true},
      {{"talvo-sports", "--talvo-signin-state", "--talvo-signout"}, true, true},
      {{"talvo-sports", "--talvo-signout", "--talvo-signin-state"}, true, true},
      {{"talvo-sports", address, "x", "--talvo-signout"}, true, false},
      {{"talvo-sports", "--talvo-signout=1", "--talvo-signin-statex"}, false, false},
      {{"talvo-sports", "--TALVO-SIGNOUT", " --talvo-signin-state"}, false, false},
      {{"talvo-sports", "-talvo-signout", "--talvo-signout "}, false, false},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "] ";
    SCOPED_TRACE(label);
    auto found = talvo::shell::scan_switches(c.args);
    EXPECT_EQ(found.signout, c.signout);
    EXPECT_EQ(found.signin_state, c.signin_state);
  }
}

// An argument that is not UTF-8 keeps its place as an empty text: it is neither a switch nor
// an address, and the arguments after it are not moved forward.
TEST(Arguments, InvalidUtf8KeepsItsPlace) {
  const std::string address = "https://" + host + "/app/other";
  const std::string bad_switch = "--talvo-signout\xFF";
  const char* argv[] = {"/opt/t\xE4lvo/talvo-sports", "\xC3\x28", address.c_str(), bad_switch.c_str(),
                        "\xD8\xAA", nullptr};
  auto args = talvo::shell::utf8_arguments(5, argv);
  EXPECT_EQ(args, (std::vector<std::string>{"", "", address, "", "\xD8\xAA"}));
  EXPECT_EQ(settle_start_address(args), builtin_start_address());
  EXPECT_FALSE(talvo::shell::scan_switches(args).signout);

  const char* argv2[] = {"/opt/t\xE4lvo/talvo-sports", address.c_str(), nullptr};
  EXPECT_EQ(settle_start_address(talvo::shell::utf8_arguments(2, argv2)), address);
}

}  // namespace
