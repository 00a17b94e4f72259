#include <cstdio>
#include <cstdlib>

#include <talvo/build_settings.hpp>

#include "deskview/app.hpp"
#include "main/dispatch.hpp"

int main(int, char**) {
  deskview::Context ctx;
  ctx.config.identifier = "io.talvo.desktop.sports";
  ctx.invoke_scripts = {deskview::global_invoke_script()};
  std::string start = "https://" + std::string(talvo::settings::platform_host) + "/app/sports?standalone=1&sv=1.2.0.11";
  auto app = deskview::Builder()
                 .invoke_handler(talvo::dispatch)
                 .setup([start](deskview::App& app) -> deskview::Status {
                   deskview::WindowConfig cfg;
                   cfg.label = "main";
                   cfg.url = start;
                   cfg.title = "Talvo";
                   cfg.inner_size = {1280, 800};
                   auto w = app.create_window(cfg);
                   if (!w) return std::unexpected(w.error());
                   return {};
                 })
                 .build(std::move(ctx));
  if (!app) {
    std::fprintf(stderr, "error while running talvo desktop shell: %s\n", app.error().c_str());
    return 101;
  }
  auto rc = app->run();
  if (!rc) {
    std::fprintf(stderr, "error while running talvo desktop shell: %s\n", rc.error().c_str());
    return 101;
  }
  return *rc;
}
