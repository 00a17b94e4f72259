#include "main/setup.hpp"

#include <cstdio>
#include <cstdlib>

#include "deskview/url.hpp"
#include "main/literal.hpp"
#include "main/locale.hpp"
#include "main/signin_glue.hpp"
#include "main/webview_policy.hpp"
#include "pelmak/package_slot.hpp"
#include "talvo/page_script.hpp"
#include "update/update.hpp"

namespace talvo::shell {

deskview::Status setup_hook(deskview::App& app, const std::string& title, const std::string& start) {
  app.manage(std::make_shared<UpdateSlot>());
  app.manage(std::make_shared<PackageSlot>());

  std::string first = signin::first_address(start);
  auto first_url = deskview::Url::parse(first);
  if (!first_url) {
    std::fprintf(stderr, "invalid start address\n");
    std::abort();
  }

  deskview::WindowConfig cfg;
  cfg.label = "main";
  cfg.url = first_url->str();
  cfg.title = title;
  cfg.inner_size = {1280, 800};
  cfg.min_inner_size = deskview::Size{480, 360};
  cfg.maximized = true;
  cfg.visible = true;
  cfg.init_scripts = {main_window_prefix(start, boot_language()) + std::string(talvo::page_script())};
  auto window = app.create_window(cfg);
  if (!window) return std::unexpected(window.error());

  (void)window->with_webview(enable_media_settings);
  if (start.starts_with("http")) {
    auto start_url = deskview::Url::parse(start);
    std::optional<std::string> host;
    if (start_url && start_url->has_host()) host = start_url->host();
    (void)window->with_webview([host](WebKitWebView* view) { connect_permission_handler(host, view); });
  }

  signin::start_watch(*window, start);
  return {};
}

}  // namespace talvo::shell
