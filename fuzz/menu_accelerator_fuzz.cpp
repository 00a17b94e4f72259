// Accelerator text from pages ("CmdOrCtrl+Shift+K"):
// - an accepted one has a key, lower case for letters, and only the four modifiers; written out
//   again in a plain form ("Ctrl+Shift+Alt+Super+Key") it reads back as the same accelerator;
// - case does not matter: the text in upper or in lower case reads the same, or is refused too;
// - a refusal quotes the page's text cut to 64 bytes at a character boundary, so the error stays
//   short, and stays valid UTF-8 when the text was (it goes back to the page as JSON).
#include <cctype>

#include "menu_model.hpp"
#include "check.hpp"
#include "sys/text.hpp"

namespace {

namespace menu = deskview::detail::menu;
using talvo::fuzz::require;
using talvo::fuzz::shown;

constexpr guint kMods = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
constexpr std::size_t kCut = 64 + 3;  // the cut text and its ellipsis

struct Name {
  guint key;
  const char* name;
};
constexpr Name kNames[] = {
    {GDK_KEY_Return, "Enter"},     {GDK_KEY_space, "Space"},        {GDK_KEY_Tab, "Tab"},
    {GDK_KEY_BackSpace, "Backspace"}, {GDK_KEY_Delete, "Delete"},   {GDK_KEY_Insert, "Insert"},
    {GDK_KEY_Escape, "Escape"},    {GDK_KEY_Home, "Home"},          {GDK_KEY_End, "End"},
    {GDK_KEY_Page_Up, "PageUp"},   {GDK_KEY_Page_Down, "PageDown"}, {GDK_KEY_Up, "Up"},
    {GDK_KEY_Down, "Down"},        {GDK_KEY_Left, "Left"},          {GDK_KEY_Right, "Right"},
    {GDK_KEY_plus, "Plus"},        {GDK_KEY_Print, "PrintScreen"},
};

// The plain form, or "" for a key it has no name for.
std::string written(const menu::Accelerator& a) {
  std::string out;
  if (a.mods & GDK_CONTROL_MASK) out += "Ctrl+";
  if (a.mods & GDK_SHIFT_MASK) out += "Shift+";
  if (a.mods & GDK_MOD1_MASK) out += "Alt+";
  if (a.mods & GDK_SUPER_MASK) out += "Super+";
  for (const auto& n : kNames)
    if (n.key == a.key) return out + n.name;
  if (a.key >= GDK_KEY_F1 && a.key <= GDK_KEY_F24) return out + "F" + std::to_string(a.key - GDK_KEY_F1 + 1);
  if (a.key > 0x20 && a.key < 0x7f) return out + char(a.key);  // printable ASCII keys are their own code
  return "";
}

std::string cased(std::string_view text, int (*to)(int)) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(to(static_cast<unsigned char>(c)));
  return out;
}

std::string result(const std::expected<menu::Accelerator, std::string>& r) {
  if (!r) return shown(r.error());
  return "key " + std::to_string(r->key) + " mods " + std::to_string(guint(r->mods));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = talvo::fuzz::text_of(data, size);
  const auto got = menu::parse_accelerator(text);
  auto said = [&] { return "input " + shown(text) + "\ngot   " + result(got); };

  const std::string cut = menu::cut_text(text);
  require(cut.size() <= kCut && (cut == text || (text.size() > 64 && cut.ends_with("…") &&
                                                 text.starts_with(std::string_view(cut).substr(0, cut.size() - 3)))),
          "a page text is cut to 64 bytes and marked", [&] { return said() + "\ncut   " + shown(cut); });
  if (talvo::sys::valid_utf8(text)) require(talvo::sys::valid_utf8(cut), "a cut keeps UTF-8 whole", said);

  for (auto to : {&::toupper, &::tolower}) {
    const std::string other = cased(text, to);
    const auto again = menu::parse_accelerator(other);
    require(again.has_value() == got.has_value() && (!got || *again == *got), "case does not matter",
            [&] { return said() + "\nother " + shown(other) + "\ngives " + result(again); });
  }

  if (!got) {
    const std::string& e = got.error();
    require(e.starts_with("invalid accelerator `" + cut + "`: ") && e.size() <= 2 * kCut + 48,
            "a refusal quotes the text cut short", said);
    if (talvo::sys::valid_utf8(text)) require(talvo::sys::valid_utf8(e), "a refusal is valid UTF-8", said);
    return 0;
  }
  require(got->key != 0 && got->key == gdk_keyval_to_lower(got->key) && (guint(got->mods) & ~kMods) == 0,
          "an accelerator has a key, lower case, and only the four modifiers", said);
  const std::string plain = written(*got);
  require(!plain.empty(), "every key accepted has a plain name", said);
  const auto back = menu::parse_accelerator(plain);
  require(back && *back == *got, "the plain form reads back the same", [&] { return said() + "\nplain " + shown(plain) + "\ngives " + result(back); });
  return 0;
}
