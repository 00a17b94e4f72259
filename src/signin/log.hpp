#pragma once
#include <string_view>

namespace talvo::signin {

// One line on standard error, "[talvo-signin] " + text. Never give it a token.
void log_line(std::string_view text);

}  // namespace talvo::signin
