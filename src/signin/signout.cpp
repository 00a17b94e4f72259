#include "signin/signout.hpp"

#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device_lock.hpp"
#include "net/platform_api.hpp"
#include "signin/log.hpp"
#include "signin_dir.hpp"
#include "signout_mark.hpp"

namespace talvo::signin {
namespace ss = talvo::shared_signin;

namespace {

std::atomic<std::int64_t> g_last_seen{0};

constexpr auto kWatchPeriod = std::chrono::milliseconds(1500);

struct Restart {
  deskview::Window window;
  std::string address;
};

void on_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Restart> restart(static_cast<Restart*>(data));
  GError* error = nullptr;
  if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error)) {
    log_line(std::string("clearing website data failed: ") + (error ? error->message : "unknown error"));
    g_clear_error(&error);
  }
  // Loaded only now, so the start page never sees the old session's cookies.
  (void)restart->window.navigate(restart->address);
}

}  // namespace

std::int64_t last_seen_mark() { return g_last_seen.load(); }
void set_last_seen_mark(std::int64_t mark) { g_last_seen.store(mark); }

bool advance_last_seen_mark(std::int64_t mark) {
  std::int64_t seen = g_last_seen.load();
  while (mark > seen)
    if (g_last_seen.compare_exchange_weak(seen, mark)) return true;
  return false;
}

std::expected<SignedOut, std::string> sign_out_device(const ss::Context& ctx) {
  auto lock = ss::acquire_device_lock(ctx.dir, ctx.lock_wait);
  if (!lock) return std::unexpected("busy");
  auto record = ss::read_record(ctx.store);
  if (!record) return std::unexpected("no-vault");
  const bool existed = record->has_value();
  if (existed) {
    ss::net::logout(*ctx.http, (*record)->refresh_token);
    if (!ss::delete_record(ctx.store)) return std::unexpected("no-vault");
  }
  const std::int64_t mark = ss::write_mark(ctx.dir);
  lock->release();
  return SignedOut{existed, mark};
}

deskview::Status clear_and_restart(deskview::Window& window, const std::string& start_address) {
  return window.with_webview([&window, &start_address](WebKitWebView* view) {
    WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(view);
    auto* restart = new Restart{window, start_address};
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared, restart);
  });
}

bool check_signed_out_elsewhere(deskview::Window& window, const std::string& start_address,
                                const std::filesystem::path& dir) {
  if (advance_last_seen_mark(ss::read_mark(dir))) {
    log_line("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    return clear_and_restart(window, start_address).has_value();
  }
  // Before its first page commits, a live window has no address to read yet.
  return window.url().has_value() || window.alive();
}

bool check_signed_out_elsewhere(deskview::Window& window, const std::string& start_address) {
  return check_signed_out_elsewhere(window, start_address, ss::signin_dir());
}

void watch_signouts(deskview::Window window, std::string start_address) {
  for (;;) {
    std::this_thread::sleep_for(kWatchPeriod);
    if (!check_signed_out_elsewhere(window, start_address)) return;
  }
}

std::function<void(const deskview::WindowEvent&)> focus_check(deskview::Window window, std::string start_address) {
  return [window, start_address](const deskview::WindowEvent& event) mutable {
    if (event.kind == deskview::WindowEventKind::focused) (void)check_signed_out_elsewhere(window, start_address);
  };
}

}  // namespace talvo::signin
