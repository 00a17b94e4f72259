// The command bridge: page -> script message with reply -> access check -> service or
// the app's invoke handler -> reply on the main thread.
#include <cstdio>

#include "core.hpp"
#include "deskview/runtime.hpp"

namespace deskview {
namespace detail {

PendingReply::~PendingReply() {
  if (!reply && !context) return;
  // WebKit objects are released on the main thread only.
  auto release = [reply = reply, context = context] {
    if (reply) webkit_script_message_reply_unref(reply);
    if (context) g_object_unref(context);
  };
  if (rt::on_main_thread())
    release();
  else
    rt::post_to_main(release);  // once the loop is gone the process is ending: leave them
}

namespace {

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void answer_now(PendingReply& p, const std::string& text) {
  if (!p.reply) return;
  JSCValue* v = jsc_value_new_string(p.context, text.c_str());
  webkit_script_message_reply_return_value(p.reply, v);
  g_object_unref(v);
  webkit_script_message_reply_unref(p.reply);
  p.reply = nullptr;
  g_object_unref(p.context);
  p.context = nullptr;
}

std::string reply_text(const Result& r) {
  if (r) return "{\"ok\":true,\"v\":" + to_text(*r) + "}";
  return "{\"ok\":false,\"e\":" + to_text(json(r.error())) + "}";
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto window = static_cast<std::weak_ptr<WindowCore>*>(data)->lock();
  if (!window || !window->alive || !jsc_value_is_string(value)) return TRUE;
  auto app = window->app.lock();
  if (!app) return TRUE;

  char* raw = jsc_value_to_string(value);
  json msg = json::parse(raw ? raw : "", nullptr, false);
  g_free(raw);
  // Only the top frame's bridge holds the key; anything else (an embedded frame reaching the
  // handler directly) is dropped unanswered.
  if (!msg.is_object() || !msg.contains("k") || !msg["k"].is_string() ||
      !same_key(msg["k"].get_ref<const std::string&>(), window->invoke_key))
    return TRUE;
  if (!msg.contains("c") || !msg["c"].is_string()) return TRUE;

  auto pending = std::make_shared<PendingReply>();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));

  std::string command = msg["c"].get<std::string>();
  json args = msg.contains("a") && msg["a"].is_object() ? std::move(msg["a"]) : json::object();
  acl::Origin origin = window->origin;

  const auto& authority = app->context.acl;
  if (authority && !authority->admits(command, window->label, window->label, origin)) {
    answer_now(*pending, reply_text(std::unexpected("Command " + command + " not allowed by ACL")));
    return TRUE;
  }

  auto inv = std::make_shared<Invocation>(app->handle(), Window(window), command, std::move(args), std::move(origin),
                                          pending);
  bool handled = false;
  try {
    if (command.starts_with("plugin:")) {
      auto it = app->services.find(command);
      if (it != app->services.end()) {
        it->second(inv);
        handled = true;
      }
    } else if (app->handler) {
      handled = app->handler(inv);
    }
  } catch (const std::exception& e) {
    inv->reject(std::string(e.what()));
    return TRUE;
  }
  if (!handled) inv->reject("Command " + command + " not found");
  return TRUE;
}

void free_weak(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<WindowCore>*>(data); }

}  // namespace

void connect_bridge(const std::shared_ptr<WindowCore>& window) {
  std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  // Connect before registering, so no early message is lost.
  g_signal_connect_data(window->ucm, signal.c_str(), G_CALLBACK(on_message), new std::weak_ptr<WindowCore>(window),
                        free_weak, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(window->ucm, kMessageHandler, nullptr);
}

}  // namespace detail

Invocation::Invocation(App app, Window window, std::string command, json args, acl::Origin origin,
                       std::shared_ptr<detail::PendingReply> reply)
    : app_(std::move(app)),
      window_(std::move(window)),
      command_(std::move(command)),
      args_(std::move(args)),
      origin_(std::move(origin)),
      reply_(std::move(reply)) {}

Invocation::~Invocation() {
  if (!answered_) respond(std::unexpected("Command " + command_ + " gave no answer"));
}

void Invocation::respond(Result result) {
  if (answered_.exchange(true)) return;
  auto text = detail::reply_text(result);
  auto reply = reply_;
  if (rt::on_main_thread()) {
    detail::answer_now(*reply, text);
    return;
  }
  rt::post_to_main([reply, text = std::move(text)] { detail::answer_now(*reply, text); });
}

}  // namespace deskview
