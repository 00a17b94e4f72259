// The command bridge: page -> script message with reply -> access check -> service or
// the app's invoke handler -> reply on the main thread.
#include <cstdio>
#include <memory>
#include <optional>

#include "core.hpp"
#include "message.hpp"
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

// The page's string as UTF-8, as JavaScriptCore hands it over (no further copy).
struct Text {
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes{nullptr, g_bytes_unref};
  std::string_view view() const {
    if (!bytes) return {};
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return {data ? data : "", size};
  }
  explicit operator bool() const { return bool(bytes); }
};
Text text_of(JSCValue* value) {
  Text t;
  if (jsc_value_is_string(value)) t.bytes.reset(jsc_value_to_string_as_bytes(value));
  return t;
}

// A message as the page sent it: judged on its length and first characters before the whole
// text is copied out of JavaScriptCore, so that an oversized message or one without a secret
// costs next to nothing to drop. Short ones are copied at once (cheaper than a second look).
class Message {
 public:
  explicit Message(JSCValue* value) : value_(value) {}
  // The length (in UTF-16 code units) when it is a string within the bound.
  bool within_bound() {
    if (!jsc_value_is_string(value_)) return false;
    JSCValue* len = jsc_value_object_get_property(value_, "length");
    length_ = len && jsc_value_is_number(len) ? jsc_value_to_double(len) : -1;
    if (len) g_object_unref(len);
    return length_ >= 0 && length_ <= double(kMaxMessageLength);
  }
  // Its first characters: enough for the tag and a key or secret.
  std::string_view head() {
    constexpr int kHead = int(1 + kKeyLength);
    if (length_ <= kWholeAtOnce) return whole().substr(0, kHead);
    if (!head_) {
      JSCValue* h = jsc_value_object_invoke_method(value_, "slice", G_TYPE_INT, 0, G_TYPE_INT, kHead, G_TYPE_NONE);
      head_ = h ? text_of(h) : Text{};
      if (h) g_object_unref(h);
    }
    return head_.view();
  }
  std::string_view whole() {
    if (!whole_) whole_ = text_of(value_);
    return whole_.view();
  }
  void release() { whole_ = Text{}; }

 private:
  static constexpr double kWholeAtOnce = 4096;
  JSCValue* value_;
  double length_ = -1;
  Text head_, whole_;
};

std::shared_ptr<PendingReply> hold_reply(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto p = std::make_shared<PendingReply>();
  p->reply = webkit_script_message_reply_ref(reply);
  p->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  return p;
}

// A document's request for its key: granted once per committed document, to the first request
// that bears the view's secret and names the committed address. Pages never see the secret (it
// is only ever sent before a document's first script), so the only requests that bear it come
// from the bridge script of this view's documents; the address check keeps a late request of a
// document that is gone from taking its successor's key.
void on_hello(WindowCore& w, Message& message, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto href = read_hello(message.whole(), w.hello_secret);
  if (!href || w.key_given || w.doc_key.empty() || *href != w.committed_url) return;
  w.key_given = true;
  auto p = hold_reply(value, reply);
  answer_now(*p, w.doc_key);
}

void on_call(const std::shared_ptr<WindowCore>& window, AppCore& app, Message& message, JSCValue* value,
             WebKitScriptMessageReply* reply) {
  WindowCore& w = *window;
  auto head = read_call_head(message.whole(), w.doc_key);
  if (!head) return;
  const std::string& command = head->command;
  // Judged on the command alone: a refused call's arguments are never read.
  const auto& authority = app.context.acl;
  if (authority && !authority->admits(command, w.label, w.label, w.origin)) {
    message.release();
    auto p = hold_reply(value, reply);
    answer_now(*p, reply_text(std::unexpected("Command " + command + " not allowed by ACL")));
    return;
  }
  auto args = read_call_args(message.whole(), *head);
  message.release();  // the arguments are read out; the text is not needed any longer
  if (!args) return;

  auto pending = hold_reply(value, reply);
  if (!*args) {
    answer_now(*pending, reply_text(std::unexpected(args->error())));
    return;
  }

  auto inv = std::make_shared<Invocation>(app.handle(), Window(window), command, std::move(**args), w.origin,
                                          pending);
  bool handled = false;
  try {
    if (command.starts_with("plugin:")) {
      auto it = app.services.find(command);
      if (it != app.services.end()) {
        it->second(inv);
        handled = true;
      }
    } else if (app.handler) {
      handled = app.handler(inv);
    }
  } catch (const std::exception& e) {
    inv->reject(std::string(e.what()));
    return;
  }
  if (!handled) inv->reject("Command " + command + " not found");
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) try {
  auto window = static_cast<std::weak_ptr<WindowCore>*>(data)->lock();
  if (!window || !window->alive) return TRUE;
  auto app = window->app.lock();
  if (!app) return TRUE;
  // Judged on the first characters alone; anything else is dropped unread (and unanswered).
  Message message(value);
  if (!message.within_bound()) return TRUE;
  auto head = message.head();
  if (head.empty()) return TRUE;
  if (head[0] == kHelloTag) {
    if (read_hello(head, window->hello_secret)) on_hello(*window, message, value, reply);
  } else if (window->key_given && bears_key(head, window->doc_key)) {
    on_call(window, *app, message, value, reply);
  }
  return TRUE;
} catch (const std::exception& e) {
  std::fprintf(stderr, "deskview: a bridge message failed: %s\n", e.what());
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
