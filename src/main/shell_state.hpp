#pragma once
#include <string>

namespace talvo::shell {

// The start address, settled once at start-up before the event loop runs and read-only after.
void set_start_address(std::string address);
const std::string& start_address();

}  // namespace talvo::shell
