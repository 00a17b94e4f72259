// What a bridge message says, judged before anything in it is parsed. A message is either a
// document's request for its key ("?" + the view's hello secret + the document's address) or a
// call (the document's key + {"c": command, "a": arguments}); the bridge script builds both.
#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "deskview/json.hpp"

namespace deskview::detail {

// Messages longer than this (in UTF-16 code units, as the page counts) are dropped unread.
// The largest real one is a 2 MiB download chunk in base64, about 2.8 million.
inline constexpr std::size_t kMaxMessageLength = std::size_t(8) << 20;
// Arguments nested deeper than this are refused.
inline constexpr std::size_t kMaxArgDepth = 128;
// Keys and hello secrets: 48 hex digits.
inline constexpr std::size_t kKeyLength = 48;
inline constexpr char kHelloTag = '?';

// Equal texts, compared in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// Whether text starts with key (a call's first test, made on its first characters alone).
bool bears_key(std::string_view text, std::string_view key);

// A call that bears the key: its command, and its arguments (an object; anything else reads as
// no arguments) or the argument error that names the command.
struct CallMessage {
  std::string command;
  std::expected<json, std::string> args;
};

// The call in text, when it bears key at its start and its envelope is sound; nullopt when it is
// to be dropped. An empty key admits nothing.
std::optional<CallMessage> read_call(std::string_view text, std::string_view key);

// The same in two steps, so that a call the access check refuses costs no more than its command:
// the command of a call that bears key, and where its arguments start after the key ...
struct CallHead {
  std::string command;
  std::size_t args_at = 0;
};
std::optional<CallHead> read_call_head(std::string_view text, std::string_view key);
// ... and then its arguments (or the argument error that names the command), nullopt when the
// rest of the envelope is not sound.
std::optional<std::expected<json, std::string>> read_call_args(std::string_view text, const CallHead& head);

// The document address in a key request, when it bears the view's hello secret.
std::optional<std::string_view> read_hello(std::string_view text, std::string_view secret);

}  // namespace deskview::detail
