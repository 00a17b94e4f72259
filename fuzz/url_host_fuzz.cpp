// The host of an address, read by the project and by a browser (node's URL parser):
// - an http(s) address the project reads names the host node reads, or the project refuses it;
// - a start address the shell accepts from its command line is https on the platform host to
//   node as well;
// - a browser's own serialisation of an address (what the access check is handed) reads back as
//   the same host, and the access check admits it only for the capability's hosts.
#include <talvo/build_settings.hpp>
#include <talvo/config.hpp>

#include "deskview/acl.hpp"
#include "deskview/url.hpp"
#include "main/start_address.hpp"
#include "node_oracle.hpp"
#include "check.hpp"
#include "sys/text.hpp"

namespace {

using talvo::fuzz::require;
using talvo::fuzz::shown;
using nlohmann::json;
namespace settings = talvo::settings;

bool capability_host(std::string_view host) {
  if (host == settings::platform_host || host == settings::second_host) return true;
  const std::string suffix = "." + std::string(settings::parent_domain);
  if (!host.ends_with(suffix)) return false;
  std::string_view labels = host.substr(0, host.size() - suffix.size());
  return !labels.empty() && labels.front() != '.' && labels.back() != '.' && labels.find("..") == std::string_view::npos;
}

const deskview::acl::Authority& access_check() {
  static const deskview::Context context = talvo::config::build_context();
  return *context.acl;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(talvo::fuzz::text_of(data, size));
  // Page addresses and command-line arguments are valid UTF-8 (others never reach the parser).
  if (!talvo::sys::valid_utf8(input)) return 0;
  const json node = talvo::fuzz::ask_node({{"ask", "url"}, {"input", input}});
  const bool node_ok = node["ok"].get<bool>();
  // The report of a broken property, written only when one breaks.
  auto said = [&](std::string ours) {
    return [&, ours = std::move(ours)] { return "input " + shown(input) + "\nnode  " + node.dump() + "\nours  " + ours; };
  };

  const auto ours = deskview::Url::parse(input);
  // GLib's IDNA tables and the browser's come from different Unicode versions, so an "xn--" name
  // that only the browser refuses is no disagreement on a host: the browser never shows a page
  // there, and such a name can never be the platform host a start address must name.
  const bool tables_differ = !node_ok && ours && ours->host().find("xn--") != std::string::npos;
  if (ours && (ours->scheme() == "http" || ours->scheme() == "https") && !tables_differ) {
    require(node_ok && node["protocol"].get<std::string>() == ours->scheme() + ":" &&
                node["hostname"].get<std::string>() == ours->host(),
            "an http(s) address names the host a browser reads, or is refused", said(ours->str()));
  }

  if (input.find('\0') == std::string::npos) {  // a command-line argument holds no NUL
    const std::string settled = talvo::shell::settle_start_address({"talvo-sports", input});
    if (settled == input) {
      require(node_ok && node["protocol"] == "https:" && node["hostname"].get<std::string>() == settings::platform_host,
              "a start address the shell accepts is https on the platform host to a browser", said(settled));
    }
  }

  if (!node_ok) return 0;
  const std::string href = node["href"].get<std::string>();
  const std::string protocol = node["protocol"].get<std::string>();
  if (protocol != "http:" && protocol != "https:") return 0;
  const auto canonical = deskview::Url::parse(href);
  const std::string node_host = node["hostname"].get<std::string>();
  // International names the project cannot be sure a browser reads as it does are refused, also
  // in their "xn--" form; every other name a browser hands on must read back.
  require(canonical ? canonical->scheme() + ":" == protocol && canonical->host() == node_host
                    : node_host.find("xn--") != std::string::npos,
          "a browser's serialisation reads back as the host the browser reads",
          said(canonical ? canonical->str() : "(refused)"));
  const deskview::acl::Origin origin{false, href, nullptr};
  if (access_check().admits("talvo_window_ctl", "main", "main", origin)) {
    require(protocol == "https:" && capability_host(node_host),
            "the access check admits only https pages on the capability's hosts", said(href));
  }
  return 0;
}
