#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "deskview/acl.hpp"
#include "deskview/app.hpp"
#include "deskview/json.hpp"
#include "deskview/window.hpp"

namespace deskview {

namespace detail { struct PendingReply; }

// One page call. The framework builds it after the access check; whoever takes it answers
// it exactly once, from any thread (the reply is carried to the main thread). A call that is
// dropped without an answer is rejected, so every page promise settles.
class Invocation {
 public:
  Invocation(App app, Window window, std::string command, json args, acl::Origin origin,
             std::shared_ptr<detail::PendingReply> reply);
  ~Invocation();
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;

  const std::string& command() const { return command_; }
  const json& args() const { return args_; }
  const Window& window() const { return window_; }
  const std::string& webview_label() const { return window_.label(); }
  const acl::Origin& origin() const { return origin_; }
  App& app() { return app_; }

  void respond(Result result);
  void resolve(json value) { respond(std::move(value)); }
  void reject(std::string error) { respond(std::unexpected(std::move(error))); }
  bool answered() const { return answered_.load(); }

 private:
  App app_;
  Window window_;
  std::string command_;
  json args_;
  acl::Origin origin_;
  std::shared_ptr<detail::PendingReply> reply_;
  std::atomic<bool> answered_{false};
};

// Argument extraction: a missing or mistyped required key, or a mistyped optional key,
// is an error that names the command and the key; null counts as absent for optional keys.
// Supported types: std::string, bool, double, float, std::int64_t, std::uint64_t, json, and
// std::string_view, which views the text inside the arguments (valid while they live).
template <class T>
std::expected<T, std::string> arg(const Invocation& inv, std::string_view key);
template <class T>
std::expected<std::optional<T>, std::string> opt_arg(const Invocation& inv, std::string_view key);

// The same over a bare argument object, for bodies that are tested without a window.
template <class T>
std::expected<T, std::string> arg(std::string_view command, const json& args, std::string_view key);
template <class T>
std::expected<std::optional<T>, std::string> opt_arg(std::string_view command, const json& args,
                                                     std::string_view key);

}  // namespace deskview
