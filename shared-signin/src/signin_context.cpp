#include "signin_context.hpp"

#include "signin_dir.hpp"

namespace talvo::shared_signin {

Context make_context() {
  return Context{signin_dir(), StoreEntry{}, std::make_shared<const net::HttpClient>(), kLockWait};
}

}  // namespace talvo::shared_signin
