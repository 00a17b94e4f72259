// The return path the ticket page continues to, read by a browser (node's URL):
// - the ticket page's next parameter is the return path byte for byte, and resolved on the
//   platform host it stays there (https, the host, no port), whatever the start address was;
// - for an http(s) address a browser reads, it lands on the address's own path, query and
//   fragment (a leading "//" read as "/").
#include <talvo/build_settings.hpp>

#include <string>
#include <vector>

#include "check.hpp"
#include "node_oracle.hpp"
#include "signin_text.hpp"
#include "url/ticket_page.hpp"

namespace {

namespace ss = talvo::shared_signin;
using nlohmann::json;
using talvo::fuzz::hex;
using talvo::fuzz::require;
using talvo::fuzz::shown;

// A ticket with the bytes the page's query reading must not take for its own.
constexpr std::string_view kTicket = "tk+/=%&#?a b";

// What follows the host in an http(s) href ("https://host/p?q#f" -> "/p?q#f"), one leading "/"
// for many.
std::string landing(std::string_view href, std::string_view protocol) {
  std::string_view rest = href.substr(std::min(href.size(), protocol.size() + 2));
  const auto at = rest.find_first_of("/?#");
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at);
  while (rest.starts_with("//")) rest.remove_prefix(1);
  return std::string(rest);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return out;
}

// A landing with its "." and ".." segments resolved as the URL standard does. node (20) leaves
// them as they are after a segment that starts with "." ("/x/.a/../b"), in an address and in a
// path resolved on a base alike, so both sides are resolved here before they are compared.
std::string without_dot_segments(std::string_view where) {
  const auto tail = where.find_first_of("?#");
  std::string_view path = where.substr(0, tail);
  std::vector<std::string_view> kept;
  while (path.starts_with('/')) {
    path.remove_prefix(1);
    const auto end = path.find('/');
    const std::string_view segment = path.substr(0, end);
    const std::string folded = ascii_lower(segment);
    const bool last = end == std::string_view::npos;
    if (folded == "." || folded == "%2e") {
      if (last) kept.emplace_back();
    } else if (folded == ".." || folded == ".%2e" || folded == "%2e." || folded == "%2e%2e") {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    path.remove_prefix(segment.size());
  }
  std::string out;
  for (auto segment : kept) out += "/" + std::string(segment);
  while (out.starts_with("//")) out.erase(0, 1);
  if (out.empty()) out = "/";
  return out + std::string(where.substr(std::min(where.size(), tail)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(talvo::fuzz::text_of(data, size));
  const std::string path = ss::return_path(input);
  const std::string page = ss::ticket_page_address(kTicket, path);
  auto said = [&](const json& node) {
    return [&] { return "input " + shown(input) + "\npath  " + shown(path) + "\nnode  " + node.dump(); };
  };
  require(path.starts_with('/') && !path.starts_with("//") && path.find('\\') >= path.find_first_of("?#"),
          "a return path starts with a single / and holds no \\ before its query", said(nullptr));

  // One round trip: the page's reading, and the address's own when it is text.
  json questions = json::array({{{"ask", "next"}, {"page", page}, {"base", ss::base_address() + "/"}}});
  const bool text = ss::valid_utf8(input);
  if (text) questions.push_back({{"ask", "url"}, {"input", input}});
  const json answers = talvo::fuzz::ask_node({{"ask", "all"}, {"questions", questions}})["answers"];
  json next = answers[0];  // not const: a missing field reads as null
  require(next["ok"] == true && next["ticket_hex"] == hex(kTicket), "the ticket page reads its ticket and next",
          said(next));
  if (ss::valid_utf8(path))
    require(next["next_hex"] == hex(path), "the ticket page reads the return path byte for byte", said(next));
  require(next["protocol"] == "https:" && next["host"] == talvo::settings::platform_host,
          "the return path stays on the platform host", said(next));

  if (!text) return 0;
  json address = answers[1];
  if (address["ok"] != true || (address["protocol"] != "https:" && address["protocol"] != "http:")) return 0;
  const std::string want = landing(address["href"].get<std::string>(), address["protocol"].get<std::string>());
  const std::string got = landing(next["href"].get<std::string>(), "https:");
  require(got == want || without_dot_segments(got) == without_dot_segments(want),
          "the return path lands where a browser reads the address's own path",
          [&] { return said(next)() + "\nwant  " + shown(want) + "\ngot   " + shown(got); });
  return 0;
}
