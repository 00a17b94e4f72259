#pragma once
#include <string_view>

namespace talvo::shared_signin {

// Text without the Unicode white space at both ends (invalid UTF-8 is kept as it is).
std::string_view trim(std::string_view text);
bool valid_utf8(std::string_view text);

}  // namespace talvo::shared_signin
