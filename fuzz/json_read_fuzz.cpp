// The bridge's own JSON reader against nlohmann::json, on any bytes:
// - where nlohmann reads the text, ours reads the same value (kinds and float bits alike) when
//   allowed the text's own nesting depth, and calls it too deep with one level less;
// - ours never accepts a text nlohmann refuses;
// - a string literal reads as nlohmann reads it, and ends where it ends;
// - an error gives a byte offset inside the text and quotes nothing of it.
// Where the two may differ, ours is the stricter: nlohmann skips a leading byte order mark and
// takes a NUL byte after the value for the end of the text; ours refuses both.
#include <charconv>

#include "deskview/json.hpp"
#include "json_read.hpp"
#include "message.hpp"
#include "check.hpp"
#include "nlohmann_read.hpp"

namespace {

using deskview::json;
using deskview::detail::ReadError;
using talvo::fuzz::require;
using talvo::fuzz::same_json;
using talvo::fuzz::shown;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "invalid JSON at byte N: reason", N within the text, the reason one of the reader's own.
template <class Said>
void check_error(const ReadError& e, std::string_view text, const Said& said) {
  constexpr std::string_view head = "invalid JSON at byte ";
  std::size_t at = 0;
  const bool framed = e.message.starts_with(head);
  const char* digits = e.message.data() + head.size();
  const auto [end, ec] = std::from_chars(digits, e.message.data() + e.message.size(), at);
  require(framed && ec == std::errc{} && std::string_view(end, 2) == ": " && at <= text.size() &&
              e.message.size() <= head.size() + 20 + 2 + 48,
          "an error names a byte of the text and quotes none of it", [&] { return said() + "\nerror " + shown(e.message); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace deskview::detail;
  const std::string_view text = talvo::fuzz::text_of(data, size);
  const auto ref = talvo::fuzz::nlohmann_read(text);
  const auto ours = read_json(text, kMaxArgDepth);
  auto said = [&] {
    return "input    " + shown(text) + "\nnlohmann " + (ref.ok ? ref.value.dump(-1, ' ', false, json::error_handler_t::replace) : "(refused)") +
           "\nours     " + (ours ? ours->dump(-1, ' ', false, json::error_handler_t::replace) : ours.error().message);
  };
  if (!ours) check_error(ours.error(), text, said);

  // A string literal at the start reads as nlohmann reads the literal alone.
  if (!text.empty() && text[0] == '"') {
    std::size_t end = 0;
    const auto literal = read_json_string(text, end);
    if (literal) {
      const auto alone = talvo::fuzz::nlohmann_read(text.substr(0, end));
      require(alone.ok && alone.value.is_string() && alone.value.get_ref<const std::string&>() == *literal,
              "a string literal reads as nlohmann reads it", [&] { return said() + "\nliteral " + shown(*literal); });
    } else {
      check_error(literal.error(), text, said);
    }
  }

  if (!ref.ok) {
    require(!ours, "ours accepts only what nlohmann accepts", said);
    return 0;
  }
  // What nlohmann read, less what only nlohmann allows (a NUL inside the value it refuses too).
  std::string_view plain = text;
  const bool bom = plain.starts_with(kBom);
  if (bom) plain.remove_prefix(kBom.size());
  const bool nul = plain.find('\0') != std::string_view::npos;
  plain = plain.substr(0, plain.find('\0'));
  // Nesting is judged before a NUL after the value is seen, a byte order mark before both.
  if (ref.depth > kMaxArgDepth && !bom) {
    require(!ours && ours.error().kind == ReadError::Kind::too_deep, "nesting past the bound is too deep", said);
  } else if (bom || nul) {
    require(!ours && ours.error().kind == ReadError::Kind::syntax,
            "a byte order mark or a NUL after the value is refused", said);
  } else {
    require(ours && same_json(*ours, ref.value), "reads what nlohmann reads", said);
  }

  const auto exact = read_json(plain, ref.depth);
  require(exact && same_json(*exact, ref.value), "reads what nlohmann reads, at the text's own depth",
          [&] { return said() + "\nat depth " + std::to_string(ref.depth) + ": " + (exact ? exact->dump() : exact.error().message); });
  if (ref.depth > 0) {
    const auto below = read_json(plain, ref.depth - 1);
    require(!below && below.error().kind == ReadError::Kind::too_deep, "one level less is too deep",
            [&] { return said() + "\nat depth " + std::to_string(ref.depth - 1); });
  }

  std::size_t start = 0;
  while (start < plain.size() && is_space(plain[start])) ++start;
  if (ref.value.is_string()) {
    std::size_t end = start;
    const auto literal = read_json_string(plain, end);
    bool rest_blank = literal.has_value();
    for (std::size_t i = end; rest_blank && i < plain.size(); ++i) rest_blank = is_space(plain[i]);
    require(literal && *literal == ref.value.get_ref<const std::string&>() && rest_blank,
            "a string nlohmann reads is one literal to ours", said);
  }
  return 0;
}
