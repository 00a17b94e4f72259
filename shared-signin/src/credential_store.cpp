#include "credential_store.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace talvo::shared_signin {
namespace {

constexpr const char* kSchemaName = "org.freedesktop.Secret.Generic";

const SecretSchema* schema() {
  // Matched by attributes only, so an entry written by another shell of the platform under
  // another schema name is found too.
  static const SecretSchema s = {
      kSchemaName,
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

template <class T>
using Outcome = std::expected<T, std::string>;

std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// Runs one libsecret call on a thread of its own and waits at most `limit` for it. When the
// limit passes, the call is cancelled; a call that still does not return (a prompt may ignore
// cancellation) is left behind holding only its own state.
template <class T, class F>
Outcome<T> bounded(std::chrono::milliseconds limit, F call) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<Outcome<T>> outcome;
    GCancellable* cancel = g_cancellable_new();
    ~Shared() { g_object_unref(cancel); }
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, call = std::move(call)]() mutable {
      Outcome<T> outcome = call(shared->cancel);
      std::lock_guard lock(shared->mutex);
      shared->outcome = std::move(outcome);
      shared->done = true;
      shared->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("cannot start the credential-store call: ") + e.what());
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done_cv.wait_for(lock, limit, [&] { return shared->done; })) {
    g_cancellable_cancel(shared->cancel);
    // A call that still succeeded in the meantime answers as it did: a write may have landed.
    bool done = shared->done_cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return shared->done; });
    if (!done || !shared->outcome->has_value()) return std::unexpected("the credential store did not answer in time");
  }
  return std::move(*shared->outcome);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_secret(const StoreEntry& entry) {
  return bounded<std::optional<std::string>>(
      entry.limit, [service = entry.service, account = entry.account](GCancellable* cancel)
                       -> Outcome<std::optional<std::string>> {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), cancel, &error, "service", service.c_str(), "account",
                                                    account.c_str(), nullptr);
        if (error) return std::unexpected(take_error(error, "credential store lookup failed"));
        if (!secret) return std::optional<std::string>();
        std::string text(secret);
        secret_password_free(secret);
        return std::optional<std::string>(std::move(text));
      });
}

std::expected<void, std::string> write_secret(const StoreEntry& entry, const std::string& text) {
  return bounded<void>(entry.limit, [service = entry.service, account = entry.account,
                                     text](GCancellable* cancel) -> Outcome<void> {
    GError* error = nullptr;
    std::string label = "Talvo shared sign-in (" + account + ")";
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                             cancel, &error, "service", service.c_str(), "account", account.c_str(),
                                             nullptr);
    if (!ok || error) return std::unexpected(take_error(error, "credential store write failed"));
    // The store replaces only an entry of the same schema; one written under another schema
    // would stay beside ours and could be read instead of it.
    GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, cancel, nullptr, "service",
                                               service.c_str(), "account", account.c_str(), nullptr);
    for (GList* l = items; l; l = l->next) {
      if (!SECRET_IS_ITEM(l->data)) continue;
      SecretItem* item = SECRET_ITEM(l->data);
      gchar* name = secret_item_get_schema_name(item);
      if (g_strcmp0(name, kSchemaName) != 0) secret_item_delete_sync(item, cancel, nullptr);
      g_free(name);
    }
    g_list_free_full(items, g_object_unref);
    return {};
  });
}

std::expected<void, std::string> delete_secret(const StoreEntry& entry) {
  return bounded<void>(entry.limit, [service = entry.service, account = entry.account](
                                        GCancellable* cancel) -> Outcome<void> {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), cancel, &error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    if (error) return std::unexpected(take_error(error, "credential store delete failed"));
    return {};  // nothing removed counts as success as well
  });
}

std::expected<std::optional<SharedRecord>, std::string> read_record(const StoreEntry& entry) {
  auto text = read_secret(entry);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<SharedRecord>();
  return parse_record(**text);
}

std::expected<void, std::string> store_record(const StoreEntry& entry, const SharedRecord& record) {
  return write_secret(entry, record_text(record));
}

std::expected<void, std::string> delete_record(const StoreEntry& entry) { return delete_secret(entry); }

}  // namespace talvo::shared_signin
