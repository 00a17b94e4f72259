#include <cstdio>
#include <cstdlib>

#include "deskview/app.hpp"
#include "main/dispatch.hpp"
#include "main/locale.hpp"
#include "main/setup.hpp"
#include "main/shell_state.hpp"
#include "main/signin_glue.hpp"
#include "main/start_address.hpp"
#include "talvo/config.hpp"

namespace {

[[noreturn]] void fatal(const std::string& error) {
  std::fprintf(stderr, "error while running talvo desktop shell: %s\n", error.c_str());
  std::exit(101);
}

// Sets name to "1" only when it is absent; a present value is kept, whatever it is.
void default_to_one(const char* name) {
  if (!std::getenv(name)) setenv(name, "1", 0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace talvo;
  deskview::Context context = config::build_context_on_thread();

  auto args = shell::utf8_arguments(argc, argv);
  auto switches = shell::scan_switches(args);
  if (switches.signin_state || switches.signout) return shell::run_one_shot(switches);

  default_to_one("WEBKIT_DISABLE_DMABUF_RENDERER");
  default_to_one("WEBKIT_DISABLE_COMPOSITING_MODE");

  shell::set_start_address(shell::settle_start_address(args));
  const std::string title = shell::window_title_for_locale();

  auto app = deskview::Builder()
                 .invoke_handler(dispatch)
                 .setup([title](deskview::App& app) { return shell::setup_hook(app, title, shell::start_address()); })
                 .build(std::move(context));
  if (!app) fatal(app.error());
  auto rc = app->run();
  if (!rc) fatal(rc.error());
  return *rc;
}
