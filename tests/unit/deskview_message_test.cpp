// Bridge messages judged before anything else: the key or the hello secret at its fixed place,
// the envelope, and the argument bounds.
#include <gtest/gtest.h>

#include <string>

#include "../../deskview/src/message.hpp"

namespace {

using namespace deskview::detail;
using deskview::json;

// The two keys have the same length and differ only in the last character, so a comparison that
// stops early would take one for the other.
const std::string kKey(kKeyLength, 'a');
const std::string kOther = std::string(kKeyLength - 1, 'a') + "b";

// Balanced arrays, one inside the other: nested(3) is [[[]]].
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(BridgeMessage, CallsThatAreDropped) {
  const std::string body = R"({"c":"x","a":{}})";
  // The accepted form is the key, then at once an object with the command string first and the
  // arguments second, and nothing after it. Each case breaks one point of that. A key of the wrong
  // length is refused even where the view expects that same short key.
  const struct {
    const char* why;
    std::string text;
    std::string key;
  } cases[] = {
      {"no key", body, kKey},
      {"another key", kOther + body, kKey},
      {"the key of nobody", kKey + body, ""},
      {"a short key", kKey.substr(1) + body, kKey.substr(1)},
      {"key only", kKey, kKey},
      {"key later in the text", "x" + kKey + body, kKey},
      {"keys in the old object form", R"({"k":")" + kKey + R"(","c":"x","a":{}})", kKey},
      {"white space before the envelope", kKey + " " + body, kKey},
      {"command not first", kKey + R"({"a":{},"c":"x"})", kKey},
      {"command not a string", kKey + R"({"c":1,"a":{}})", kKey},
      {"no arguments", kKey + R"({"c":"x"})", kKey},
      {"more after the arguments", kKey + R"({"c":"x","a":{},"z":1})", kKey},
      {"text after the envelope", kKey + body + " ", kKey},
      {"white space before the end", kKey + R"({"c":"x","a":{} })", kKey},
      {"envelope cut short", kKey + R"({"c":"x","a":{})", kKey},
      {"command string broken", kKey + R"({"c":"x,"a":{}})", kKey},
  };
  // A dropped call yields no result at all, and so no command that an error could be sent back to.
  for (const auto& c : cases) EXPECT_FALSE(read_call(c.text, c.key)) << c.why;
}

TEST(BridgeMessage, CallsThatAreRead) {
  const struct {
    std::string body;
    std::string command;
    // A braced list whose entries are all pairs starting with a string becomes a JSON object, any
    // other list an array. So the expected arguments below form an object, and the values under n
    // an array.
    json args;
  } cases[] = {
      {R"({"c":"plugin:app|version","a":{}})", "plugin:app|version", json::object()},
      {R"({"c":"tts_speak","a":{"text":"hi","n":[1,2.5,-3,true,null]}})", "tts_speak",
       {{"text", "hi"}, {"n", {1, 2.5, -3, true, nullptr}}}},
      // arguments that are not an object read as none
      {R"({"c":"x","a":[1]})", "x", json::object()},
      {R"({"c":"x","a":"text"})", "x", json::object()},
      {R"({"c":"x","a":null})", "x", json::object()},
      // names with escapes, the key's own digits inside the text
      {R"({"c":"a\"b\u00e9","a":{"k":")" + kKey + R"("}})", "a\"b\xc3\xa9", {{"k", kKey}}},
      {R"({"c":"x","a": { "spaced" : 1 }})", "x", {{"spaced", 1}}},
  };
  for (const auto& c : cases) {
    // White space is refused between the parts of the envelope but allowed inside the argument
    // value, which is read as ordinary JSON.
    auto call = read_call(kKey + c.body, kKey);
    ASSERT_TRUE(call) << c.body;
    EXPECT_EQ(call->command, c.command);
    // Two results are nested here: the call may have been read while its arguments were not, and
    // then args bears an error.
    ASSERT_TRUE(call->args) << call->args.error();
    EXPECT_EQ(*call->args, c.args) << c.body;
  }
}

TEST(BridgeMessage, ArgumentsPastTheDepthBoundNameTheCommand) {
  // The argument object is the first level.
  auto at = read_call(kKey + R"({"c":"x","a":{"v":)" + nested(kMaxArgDepth - 1) + "}}", kKey);
  ASSERT_TRUE(at && at->args);
  const std::string deep_error = "invalid args for command `x`: nested deeper than 128 levels";
  // Millions of levels would exhaust the stack of a reader that recursed once per level, so the
  // depth has to be judged without doing that.
  for (std::size_t levels : {kMaxArgDepth, kMaxArgDepth + 1, std::size_t(100000), std::size_t(5000000)}) {
    auto past = read_call(kKey + R"({"c":"x","a":{"v":)" + nested(levels) + "}}", kKey);
    // Unlike a dropped call, this one is read and keeps its command, so the page can be given an
    // error that names it.
    ASSERT_TRUE(past) << levels;
    ASSERT_FALSE(past->args) << levels;
    EXPECT_EQ(past->args.error(), deep_error);
  }
  // A broken argument text is answered too, naming the command.
  auto broken = read_call(kKey + R"({"c":"x","a":{"v":01}})", kKey);
  ASSERT_TRUE(broken);
  ASSERT_FALSE(broken->args);
  EXPECT_TRUE(broken->args.error().starts_with("invalid args for command `x`: invalid JSON")) << broken->args.error();
}

TEST(BridgeMessage, HelloBearsTheSecretAtItsStart) {
  // A hello is a question mark, the secret and then the address, which runs to the end of the text
  // as it is, query and fragment included.
  const struct {
    std::string text;
    bool read;
    std::string href;
  } cases[] = {
      {"?" + kKey + "https://app.example/x?y#z", true, "https://app.example/x?y#z"},
      {"?" + kKey, true, ""},
      {"?" + kOther + "https://app.example/", false, ""},
      {kKey + "https://app.example/", false, ""},
      {"!" + kKey + "https://app.example/", false, ""},
      {"?" + kKey.substr(1), false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto href = read_hello(c.text, kKey);
    // This tests whether a hello was read, not whether the address has any text: the secret with
    // nothing after it is still accepted.
    EXPECT_EQ(bool(href), c.read) << c.text;
    if (href) {
      EXPECT_EQ(*href, c.href);
    }
  }
  EXPECT_FALSE(read_hello("?" + kKey, "")) << "a view without a secret admits no request";
}

TEST(BridgeMessage, KeysCompareWhole) {
  // Text behind the key does not matter to this check; the key only has to stand whole at the
  // start.
  EXPECT_TRUE(bears_key(kKey + "{", kKey));
  EXPECT_FALSE(bears_key(kOther + "{", kKey));
  // Text shorter than the key is refused, even though all of it matches the beginning of the key.
  EXPECT_FALSE(bears_key(kKey.substr(0, 10), kKey));
  EXPECT_TRUE(same_secret("", ""));
  // A matching beginning is not enough: the lengths have to agree as well.
  EXPECT_FALSE(same_secret("ab", "abc"));
}

}  // namespace
