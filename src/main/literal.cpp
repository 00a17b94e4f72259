#include "main/literal.hpp"

#include <cstdio>

#include <glib.h>

namespace talvo::shell {
namespace {

bool is_printable(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    // Combining marks: they would attach to the quote or the previous character.
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
      return false;
    case G_UNICODE_SPACE_SEPARATOR:
      return c == ' ';
    default:
      // Halfwidth katakana sound marks extend the grapheme although they are letters.
      return c != 0xFF9E && c != 0xFF9F;
  }
}

void append_code_point_escape(std::string& out, gunichar c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
  out += buf;
}

}  // namespace

std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    auto byte = static_cast<unsigned char>(*p);
    gunichar c = byte < 0x80 ? byte : g_utf8_get_char_validated(p, end - p);
    std::size_t len;
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      c = 0xFFFD;
      len = 1;
    } else {
      len = static_cast<std::size_t>(g_utf8_next_char(p) - p);
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0:
        if (p + 1 < end && g_ascii_isdigit(p[1]))
          out += "\\u{0}";
        else
          out += "\\0";
        break;
      default:
        if (!is_printable(c))
          append_code_point_escape(out, c);
        else if (c == 0xFFFD && len == 1)
          out += "\xEF\xBF\xBD";
        else
          out.append(p, len);
    }
    p += len;
  }
  out += '"';
  return out;
}

std::string main_window_prefix(std::string_view start_address, std::string_view boot_lang) {
  return "window.__TL_PANEL_URL=" + quoted_literal(start_address) + ";\nwindow.__TL_BOOT_LANG=" +
         quoted_literal(boot_lang) + ";\n";
}

}  // namespace talvo::shell
