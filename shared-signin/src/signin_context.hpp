#pragma once
#include <chrono>
#include <filesystem>
#include <memory>

#include "credential_store.hpp"
#include "net/http_client.hpp"

namespace talvo::shared_signin {

inline constexpr auto kLockWait = std::chrono::seconds(3);

// What every shared sign-in operation works with.
struct Context {
  std::filesystem::path dir;                       // the sign-in directory
  StoreEntry store;                                // the credential-store entry
  // The platform's sign-in API; never null.
  std::shared_ptr<const net::HttpClient> http = std::make_shared<const net::HttpClient>();
  std::chrono::nanoseconds lock_wait = kLockWait;  // how long to wait for the device lock
};

// The context from this process's environment, with the 3 s lock wait.
Context make_context();

}  // namespace talvo::shared_signin
