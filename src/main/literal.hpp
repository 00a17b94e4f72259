#pragma once
#include <string>
#include <string_view>

namespace talvo::shell {

// text as a double-quoted JavaScript string literal that reads back as the same text:
// \" \\ \t \r \n \0, \u{hex} for other control characters and for characters that are not
// printable (format characters, separators other than the space, unassigned and private-use
// code points, combining marks); everything else as it is. A NUL followed by a decimal digit
// is written \u{0}, since "\0" before a digit would read as an octal escape. Text that is not
// valid UTF-8 is read through sys::lossy_utf8 first.
std::string quoted_literal(std::string_view text);

// The lines that open the main window's injected script:
// window.__TL_PANEL_URL=<literal>;\n window.__TL_BOOT_LANG=<literal>;\n
std::string main_window_prefix(std::string_view start_address, std::string_view boot_lang);

}  // namespace talvo::shell
