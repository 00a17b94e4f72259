// The bridge's reading of page messages, given a key and a message text built from the input:
// - a call is read only when the text starts with the exact 48-digit key; a key request only
//   when it starts with '?' and the exact hello secret, and it names the rest of the text;
// - a call that is read says what nlohmann reads in its envelope: the same command and the same
//   arguments (an object, else none); an argument error is one nlohmann shares, or nesting past
//   the bound, each with its own text naming the command;
// - an envelope built around arguments nlohmann reads is never dropped, and its arguments are
//   refused as too deep exactly when they nest past the bound.
// Where ours may be stricter than nlohmann: white space or anything else after the arguments'
// value drops the call (nlohmann reads "{...} " and "{...}\0junk"); a byte order mark before the
// arguments is an error (nlohmann skips one at the start of a whole text only); and of course
// nesting past the bound.
//
// Input: mode, param, levels, then the rest.
//   mode & 7        the key: 0, 6, 7 the real one, 1 none, 2 its first param % 48 digits,
//                   3 one digit changed (at param % 48), 4 one digit more, 5 in upper case
//   mode >> 3 & 3   the text's head: 0, 3 the real key, 1 '?' and the real key, 2 none
//   mode & 0x20     the rest is the arguments of an envelope the target builds, inside `levels`
//                   arrays (or objects {"k":..} when mode & 0x40): nesting the fuzzer reaches
//                   with one byte; otherwise the rest is the message after the head as it is
#include <cctype>

#include "deskview/json.hpp"
#include "message.hpp"
#include "check.hpp"
#include "nlohmann_read.hpp"

namespace {

using deskview::json;
using talvo::fuzz::require;
using talvo::fuzz::same_json;
using talvo::fuzz::shown;
using namespace deskview::detail;

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef";
static_assert(kKeyLength == 48);

std::string key_of(unsigned mode, unsigned param) {
  switch (mode & 7) {
    case 1: return "";
    case 2: return kKey.substr(0, param % kKeyLength);
    case 3: {
      std::string k = kKey;
      k[param % kKeyLength] = k[param % kKeyLength] == 'f' ? '0' : 'f';
      return k;
    }
    case 4: return kKey + "0";
    case 5: {
      std::string k = kKey;
      for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return k;
    }
    default: return kKey;
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string dumped(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned mode = data[0], param = data[1], levels = data[2];
  const std::string_view rest = talvo::fuzz::text_of(data + 3, size - 3);
  const std::string key = key_of(mode, param);
  const bool built = mode & 0x20;
  std::string args_text;  // the arguments of a built envelope
  if (built) {
    const bool objects = mode & 0x40;
    for (unsigned i = 0; i < levels; ++i) args_text += objects ? "{\"k\":" : "[";
    args_text += rest;
    args_text.append(levels, objects ? '}' : ']');
  }
  const std::string body = built ? "{\"c\":\"fuzz|x\",\"a\":" + args_text + "}" : std::string(rest);
  const unsigned head = mode >> 3 & 3;
  const std::string text = (head == 1 ? "?" + kKey : head == 2 ? "" : kKey) + body;
  auto said = [&] { return "key  " + shown(key) + "\ntext " + shown(text); };

  require(same_secret(key, kKey) == (key == kKey), "secrets compare equal exactly when they are", said);
  const bool keyed = key.size() == kKeyLength && text.starts_with(key);
  require(bears_key(text, key) == keyed, "a text bears the key exactly when it starts with all 48 digits", said);

  const auto hello = read_hello(text, key);
  const bool asks = key.size() == kKeyLength && text.size() > kKeyLength && text[0] == kHelloTag &&
                    text.substr(1, kKeyLength) == key;
  require(hello.has_value() == asks && (!hello || hello->data() == text.data() + 1 + kKeyLength),
          "a key request is read exactly when it bears the secret, and names the rest of the text", said);

  const auto call = read_call(text, key);
  require(!call || keyed, "a call is read only when it bears the key", said);
  if (!keyed) return 0;

  const std::string_view after_key = std::string_view(text).substr(kKeyLength);
  // nlohmann is asked only about a call that is read, or an envelope built to be read.
  const auto ref = call || built ? talvo::fuzz::nlohmann_read(after_key) : talvo::fuzz::NlohmannRead{};
  auto told = [&] {
    return said() + "\nnlohmann " + (ref.ok ? dumped(ref.value) : "(refused)") + " depth " + std::to_string(ref.depth) +
           "\nours     " +
           (!call ? "(dropped)" : "command " + shown(call->command) + ", " + (call->args ? dumped(*call->args) : call->args.error()));
  };
  if (call) {
    const std::string named = "invalid args for command `" + call->command + "`: ";
    if (call->args) {
      // The envelope is exactly {"c":..,"a":..}: nlohmann reads it whole, with two members.
      const bool same = ref.ok && ref.value.is_object() && ref.value.size() == 2 && ref.value.contains("c") &&
                        ref.value.contains("a") && ref.value["c"].is_string() &&
                        ref.value["c"].get_ref<const std::string&>() == call->command &&
                        same_json(*call->args, ref.value["a"].is_object() ? ref.value["a"] : json::object());
      require(same && ref.depth <= 1 + kMaxArgDepth, "a call reads as nlohmann reads its envelope", told);
    } else if (call->args.error() == named + "nested deeper than " + std::to_string(kMaxArgDepth) + " levels") {
      require(!ref.ok || ref.depth > 1 + kMaxArgDepth, "arguments are too deep only past the bound", told);
    } else {
      require(call->args.error().starts_with(named + "invalid JSON at byte ") && call->args.error().size() <= named.size() + 100,
              "an argument error names the command and quotes none of the text", told);
      require(!ref.ok, "arguments are refused only where nlohmann refuses them", told);
    }
  }

  // A built envelope around arguments nlohmann reads, with nothing after their value that only
  // nlohmann allows and no byte order mark (nlohmann skips one, here at the start of the text).
  if (!built || args_text.find('\0') != std::string::npos || args_text.starts_with("\xEF\xBB\xBF") ||
      (!args_text.empty() && is_space(args_text.back())))
    return 0;
  const auto args_ref = talvo::fuzz::nlohmann_read(args_text);
  if (!args_ref.ok) return 0;
  require(call.has_value(), "an envelope around arguments nlohmann reads is not dropped", told);
  if (args_ref.depth <= kMaxArgDepth) {
    require(call->args && same_json(*call->args, args_ref.value.is_object() ? args_ref.value : json::object()),
            "arguments within the bound read as nlohmann reads them", told);
  } else {
    require(!call->args && call->args.error() == "invalid args for command `fuzz|x`: nested deeper than 128 levels",
            "arguments past the bound are refused as too deep", told);
  }
  return 0;
}
