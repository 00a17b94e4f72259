// The texts the shells share through the credential store and the sign-in directory:
// - any text reads as a record exactly when a plain reading of the rules says so (the JSON
//   parsed whole, the record's keys counted on the way), and a record read is written and read
//   back as itself;
// - a record made from any fields exists only when both texts keep their rules, is written in
//   the documented compact form and reads back as itself;
// - any text reads as a sign-out mark as a plain reading of the rule does, and the text a shell
//   writes for a mark reads back as that mark.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <climits>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "shared_record.hpp"
#include "signout_mark.hpp"

namespace {

namespace ss = talvo::shared_signin;
using nlohmann::json;
using talvo::fuzz::require;
using talvo::fuzz::shown;

// 64 letters, so the modulo in mapped() spreads the 256 byte values evenly over them. The first
// letter doubles as the filler for texts that are too short.
constexpr std::string_view kIdLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr std::string_view kTokenLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-./=_~";

bool only(std::string_view text, std::string_view letters) {
  return text.find_first_not_of(letters) == std::string_view::npos;
}
// Lengths are in bytes, which here equal characters, since the allowed letters are all ASCII. An
// empty id fails, and 64 bytes is the last length that passes.
bool id_rule(std::string_view t) { return !t.empty() && t.size() <= 64 && only(t, kIdLetters); }
bool token_rule(std::string_view t) { return t.size() >= 16 && t.size() <= 4096 && only(t, kTokenLetters); }

std::string shown_record(const std::optional<ss::SharedRecord>& r) {
  if (!r) return "(none)";
  return std::to_string(r->v) + " " + shown(r->user_id) + " " + shown(r->refresh_token) + " " +
         std::to_string(r->updated_at);
}

// Counts the top-level object's keys as the text streams by.
struct KeyCounter : nlohmann::json_sax<json> {
  // Objects and arrays both raise the depth, so it is 1 directly inside the outermost container.
  // In [{"v":1,"v":1}] the keys sit at depth 2 and are not counted.
  int depth = 0;
  std::set<std::string> seen;
  bool repeated = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // The comma keeps the callback's result true whatever the new depth is; returning false would
  // stop the parse early.
  bool start_object(std::size_t) override { return ++depth, true; }
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override { return ++depth, true; }
  bool end_array() override { return --depth, true; }
  bool key(string_t& k) override {
    if (depth == 1 && (k == "v" || k == "user_id" || k == "refresh_token" || k == "updated_at") &&
        !seen.insert(k).second)
      repeated = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// Parses the text twice because the parsed object keeps one value per key and so cannot show a
// repeat; the streaming pass finds it. Its result can be dropped, as the first parse has already
// shown that the text is valid JSON.
std::optional<ss::SharedRecord> reference_record(std::string_view text) {
  const json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  KeyCounter counter;
  json::sax_parse(text, &counter);
  if (counter.repeated) return std::nullopt;
  std::array<const json*, 4> f{};
  // The array form goes by position and needs exactly four elements, in the order v, user_id,
  // refresh_token, updated_at. The object form may hold further keys. The pointers lead into j,
  // which outlives them.
  if (j.is_array() && j.size() == 4) {
    f = {&j[0], &j[1], &j[2], &j[3]};
  } else if (j.is_object() && j.contains("v") && j.contains("user_id") && j.contains("refresh_token") &&
             j.contains("updated_at")) {
    f = {&j["v"], &j["user_id"], &j["refresh_token"], &j["updated_at"]};
  } else {
    return std::nullopt;
  }
  const json &v = *f[0], &id = *f[1], &token = *f[2], &at = *f[3];
  // 1.0 is a float and is refused, though its value equals 1.
  if (!v.is_number_integer() || v.get<std::int64_t>() != 1) return std::nullopt;
  // An unsigned value above INT64_MAX has to be refused before the get below, which would turn it
  // into a negative time.
  if (!at.is_number_integer() || (at.is_number_unsigned() && at.get<std::uint64_t>() > INT64_MAX))
    return std::nullopt;
  // The type checks come first because get<std::string>() throws on a value that is not a string.
  if (!id.is_string() || !token.is_string() || !id_rule(id.get<std::string>()) || !token_rule(token.get<std::string>()))
    return std::nullopt;
  return ss::SharedRecord{1, id.get<std::string>(), token.get<std::string>(), at.get<std::int64_t>()};
}

// White space as the mark's reader trims it, each as its UTF-8 bytes.
constexpr std::array<std::string_view, 25> kWhite = {
    "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f",
    "\u3000"};

// Trims, takes one optional sign, then wants digits to the end: " +5\n" gives 5, while "+-5", "+"
// and "5 6" give nothing.
std::optional<std::int64_t> reference_mark(std::string_view text) {
  // Goes round until a whole pass removes nothing, since taking off one kind of white space can
  // uncover another that was already tried in this pass.
  for (bool cut = true; cut;) {
    cut = false;
    for (auto w : kWhite) {
      if (text.starts_with(w)) text.remove_prefix(w.size()), cut = true;
      if (text.ends_with(w)) text.remove_suffix(w.size()), cut = true;
    }
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  __int128 value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    // Lets the magnitude reach INT64_MAX + 1, which INT64_MIN needs: 9223372036854775808 gets
    // through here but is refused below unless a minus sign came first. Stopping at once also
    // keeps a long run of digits from overflowing the 128-bit value.
    if (value > static_cast<__int128>(INT64_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT64_MAX || value < INT64_MIN) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// Turns any bytes into a text of the given letters, between least and most long: with the id
// letters, byte 66 becomes letter 66 % 64 = 2, "C", and an empty input with least 1 becomes "A".
std::string mapped(std::string_view bytes, std::string_view letters, std::size_t least, std::size_t most) {
  std::string out;
  for (unsigned char b : bytes.substr(0, most)) out += letters[b % letters.size()];
  if (out.size() < least) out.append(least - out.size(), letters.front());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = talvo::fuzz::text_of(data, size);

  const auto parsed = ss::parse_record(input);
  const auto want = reference_record(input);
  require(parsed == want, "a text reads as a record as the rules say",
          [&] { return "input " + shown(input) + "\nours  " + shown_record(parsed) + "\nwant  " + shown_record(want); });
  if (parsed) {
    // Compares the records and not the texts, as the input may have been an array or had spaces.
    const auto again = ss::parse_record(ss::record_text(*parsed));
    require(again == parsed, "a record read is written and read back as itself",
            [&] { return "input " + shown(input) + "\nagain " + shown_record(again); });
  }

  const auto mark = ss::parse_mark(input);
  const auto want_mark = reference_mark(input);
  require(mark == want_mark, "a text reads as a sign-out mark as the rule says",
          [&] {
            return "input " + shown(input) + "\nours  " + (mark ? std::to_string(*mark) : "(none)") + "\nwant  " +
                   (want_mark ? std::to_string(*want_mark) : "(none)");
          });

  // Reads the same input a second time, now split into fields. The token takes whatever is left,
  // so it must be consumed last.
  FuzzedDataProvider fields(data, size);
  const auto at = fields.ConsumeIntegral<std::int64_t>();
  const std::string written = std::to_string(at) + "\n";  // what the shell writes
  require(ss::parse_mark(written) == at, "a written mark reads back", written);

  // Up to 80 bytes, so that ids past the limit of 64 are tried too.
  const std::string user_id = fields.ConsumeRandomLengthString(80);
  const std::string token = fields.ConsumeRemainingBytesAsString();
  const auto made = ss::new_record(user_id, token, at);
  require(made.has_value() == (id_rule(user_id) && token_rule(token)),
          "a record is made exactly when both texts keep their rules",
          [&] { return "user_id " + shown(user_id) + "\ntoken " + shown(token) + "\nmade " + shown_record(made); });

  // Raw bytes seldom keep both rules, so the same fields are mapped onto allowed letters and
  // lengths; this way each input also exercises a record that must be accepted.
  const auto record = ss::new_record(mapped(user_id, kIdLetters, 1, 64), mapped(token, kTokenLetters, 16, 4096), at);
  require(record.has_value(), "a record is made from texts that keep their rules");
  const std::string text = ss::record_text(*record);
  // The fields can be pasted in unescaped because neither set of letters holds a quote, a
  // backslash or a control character.
  require(text == R"({"v":1,"user_id":")" + record->user_id + R"(","refresh_token":")" + record->refresh_token +
                      R"(","updated_at":)" + std::to_string(at) + "}",
          "a record is written compact in key order", text);
  const auto back = ss::parse_record(text);
  require(back == record, "a written record reads back as itself",
          [&] { return text + "\nback " + shown_record(back); });
  return 0;
}
