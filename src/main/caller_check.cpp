#include "main/caller_check.hpp"

#include "deskview/url.hpp"
#include "main/shell_state.hpp"
#include "window/rules.hpp"

namespace talvo::shell {

bool is_own_page(std::string_view start_address, std::optional<std::string> page_url,
                 std::string_view window_label) {
  auto start = deskview::Url::parse(start_address);
  if (!start || !page_url) return false;
  auto page = deskview::Url::parse(*page_url);
  if (!page || !on_start_host(*page, *start)) return false;
  return window_label == "main";
}

bool is_own_page(const deskview::Window& window) {
  auto url = window.url();
  return is_own_page(start_address(), url ? std::optional<std::string>(*url) : std::nullopt, window.label());
}

}  // namespace talvo::shell
