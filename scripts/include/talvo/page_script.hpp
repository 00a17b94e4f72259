#pragma once
#include <string_view>

namespace talvo {

// The script injected after the prefix lines into every top frame of the shell's windows:
// speech bridge, scope guard and package-install bridge, with the platform domain compiled in.
std::string_view page_script();

}  // namespace talvo
