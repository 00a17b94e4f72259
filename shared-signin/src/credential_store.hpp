#pragma once
#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "shared_record.hpp"

namespace talvo::shared_signin {

inline constexpr const char* kStoreService = "ir.talvo.desktop.signin";
inline constexpr const char* kStoreAccount = "shared";

// One entry of the desktop credential store (the Secret Service, default collection),
// found by its "service" and "account" attributes.
struct StoreEntry {
  std::string service = kStoreService;
  std::string account = kStoreAccount;
  // Every call gives up after this long: the Secret Service may be absent, or may show a
  // prompt that nobody answers.
  std::chrono::milliseconds limit{5000};
};

// The raw secret text; nullopt when there is no entry; an error text when the store fails.
std::expected<std::optional<std::string>, std::string> read_secret(const StoreEntry& entry);
std::expected<void, std::string> write_secret(const StoreEntry& entry, const std::string& text);
// A missing entry counts as success.
std::expected<void, std::string> delete_secret(const StoreEntry& entry);

// nullopt when there is no entry or its text is no valid record (the entry is left as it is).
std::expected<std::optional<SharedRecord>, std::string> read_record(const StoreEntry& entry);
std::expected<void, std::string> store_record(const StoreEntry& entry, const SharedRecord& record);
std::expected<void, std::string> delete_record(const StoreEntry& entry);

}  // namespace talvo::shared_signin
