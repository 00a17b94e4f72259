#include "window/commands.hpp"

#include "deskview/runtime.hpp"
#include "sys/process.hpp"
#include "talvo/page_script.hpp"
#include "window/rules.hpp"

namespace talvo::shell {

using deskview::Invocation;
using deskview::Result;
using deskview::Status;

void gate_open(const std::shared_ptr<Invocation>& call, bool own_page) {
  if (!own_page) return call->reject("gate: not the application's own page");
  auto shown = deskview::Window(call->window()).show();
  if (!shown) return call->reject(shown.error());
  call->resolve(nullptr);
}

void app_ready(const std::shared_ptr<Invocation>& call, bool own_page) {
  if (!own_page) return call->reject("ready: not the application's own page");
  call->resolve(nullptr);
}

void window_ctl(const std::shared_ptr<Invocation>& call) {
  deskview::rt::spawn([call] {
    auto op = deskview::arg<std::string>(*call, "op");
    if (!op) return call->reject(op.error());
    auto width = deskview::opt_arg<double>(*call, "width");
    if (!width) return call->reject(width.error());
    auto height = deskview::opt_arg<double>(*call, "height");
    if (!height) return call->reject(height.error());
    auto plan = plan_window_ctl(*op, *width, *height);
    if (!plan) return call->reject(plan.error());
    deskview::Window window = call->window();
    call->respond(run_window_plan(*plan, [&window](WindowStep step, deskview::Size size) -> Status {
      switch (step) {
        case WindowStep::leave_fullscreen: return window.set_fullscreen(false);
        case WindowStep::unmaximize: return window.unmaximize();
        case WindowStep::set_size: return window.set_inner_size(size);
        case WindowStep::center: return window.center();
        case WindowStep::close: return window.close();
        case WindowStep::show: return window.show();
        case WindowStep::focus: return window.focus();
        case WindowStep::decorate: return window.set_decorations(true);
        case WindowStep::undecorate: return window.set_decorations(false);
        case WindowStep::maximize: return window.maximize();
        case WindowStep::enter_fullscreen: return window.set_fullscreen(true);
      }
      return std::unexpected("talvo_window_ctl: unknown op");
    }));
  });
}

void open_window(const std::shared_ptr<Invocation>& call, std::string start_address) {
  deskview::rt::spawn([call, start_address = std::move(start_address)] {
    auto url = deskview::arg<std::string>(*call, "url");
    if (!url) return call->reject(url.error());
    auto width = deskview::opt_arg<double>(*call, "width");
    if (!width) return call->reject(width.error());
    auto height = deskview::opt_arg<double>(*call, "height");
    if (!height) return call->reject(height.error());
    auto label_arg = deskview::opt_arg<std::string>(*call, "label");
    if (!label_arg) return call->reject(label_arg.error());
    auto title = deskview::opt_arg<std::string>(*call, "title");
    if (!title) return call->reject(title.error());

    auto checked = check_open_window_address(start_address, *url);
    if (!checked) return call->reject(checked.error());
    std::string label = sanitize_window_label(*label_arg);
    deskview::App app = call->app();
    deskview::WindowConfig cfg;
    cfg.label = label;
    cfg.url = checked->target.str();
    cfg.title = title->value_or(std::string(default_panel_window_title));
    cfg.inner_size = panel_window_size(*width, *height);
    cfg.init_scripts = {panel_window_prefix(checked->start.str()) + std::string(talvo::page_script())};
    // The look-up and the creation happen in one step on the main thread, so two quick calls
    // with one label make one window and raise it.
    struct Outcome {
      std::expected<deskview::Window, std::string> window;
      bool existed = false;
    };
    Outcome made{std::unexpected("event loop is gone")};
    try {
      made = deskview::rt::run_on_main([&app, &cfg]() -> Outcome {
               if (auto existing = app.window(cfg.label)) return {*existing, true};
               return {app.create_window(cfg), false};
             }).get();
    } catch (const std::exception& e) {
      made.window = std::unexpected(std::string(e.what()));
    }
    if (!made.window) return call->reject(made.window.error());
    if (made.existed) (void)made.window->show();
    (void)made.window->focus();
    call->resolve(nullptr);
  });
}

void open_app_window(const std::shared_ptr<Invocation>& call, const std::string& start_address) {
  auto url = deskview::arg<std::string>(*call, "url");
  if (!url) return call->reject(url.error());
  auto checked = check_open_app_window_address(start_address, *url);
  if (!checked) return call->reject(checked.error());
  auto exe = deskview::executable_path();
  if (!exe) return call->reject(exe.error());
  auto started = sys::spawn_detached(*exe, {checked->target.str()}, {});
  if (!started) return call->reject(sys::os_error_text(started.error()));
  call->resolve(nullptr);
}

}  // namespace talvo::shell
