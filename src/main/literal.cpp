#include "main/literal.hpp"

#include <cstdio>

#include <glib.h>

#include "sys/text.hpp"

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

std::string quoted_literal(std::string_view raw) {
  const std::string text = sys::lossy_utf8(raw);
  std::string out = "\"";
  std::string_view rest = text;
  while (auto front = sys::first_char(rest)) {
    const auto [c, len] = *front;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0:
        if (rest.size() > 1 && g_ascii_isdigit(rest[1]))
          out += "\\u{0}";
        else
          out += "\\0";
        break;
      default:
        if (!is_printable(c))
          append_code_point_escape(out, c);
        else
          out.append(rest.substr(0, len));
    }
    rest.remove_prefix(len);
  }
  out += '"';
  return out;
}

std::string main_window_prefix(std::string_view start_address, std::string_view boot_lang) {
  return "window.__TL_PANEL_URL=" + quoted_literal(start_address) + ";\nwindow.__TL_BOOT_LANG=" +
         quoted_literal(boot_lang) + ";\n";
}

}  // namespace talvo::shell
