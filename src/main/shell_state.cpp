#include "main/shell_state.hpp"

#include "main/start_address.hpp"

namespace talvo::shell {
namespace {
std::string& storage() {
  static std::string address = builtin_start_address();
  return address;
}
}  // namespace

void set_start_address(std::string address) { storage() = std::move(address); }
const std::string& start_address() { return storage(); }

}  // namespace talvo::shell
