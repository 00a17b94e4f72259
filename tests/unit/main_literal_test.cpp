// Quoted literals and the main window's prefix lines, checked by a real JavaScript parser (node).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/literal.hpp"
#include "support/node.hpp"

namespace {

using namespace std::string_literals;
using talvo::shell::quoted_literal;
using talvo::test::hex;
using talvo::test::run_node;

struct LiteralCase {
  std::string text;
  std::string literal;
};

const std::vector<LiteralCase>& literal_cases() {
  static const std::vector<LiteralCase> cases = {
      {"https://app.talvo.test/app/sports?standalone=1&sv=1.2.0.11",
       "\"https://app.talvo.test/app/sports?standalone=1&sv=1.2.0.11\""},
      {"", "\"\""},
      {"fa", "\"fa\""},
      {"a\"b\\c'd", R"("a\"b\\c'd")"},
      {"\t\r\n", R"("\t\r\n")"},
      {"\0"s, R"("\0")"},
      {"x\0y"s, R"("x\0y")"},
      // "\0" before a digit would read as an octal escape.
      {"\0"s "1", R"("\u{0}1")"},
      {"\x01\x1b\x1f\x7f", R"("\u{1}\u{1b}\u{1f}\u{7f}")"},
      {"\xC2\x85\xC2\x9F", R"("\u{85}\u{9f}")"},                       // C1 controls
      {"a\xC2\xA0" "b", R"("a\u{a0}b")"},                              // no-break space
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},           // line/paragraph separator
      {"\xEF\xBB\xBF" "x", R"("\u{feff}x")"},                          // byte order mark (format)
      {"e\xCC\x81", R"("e\u{301}")"},                                  // combining acute accent
      {"\xD8\xA8\xD9\x8E", R"("ب\u{64e}")"},                           // Arabic fatha
      {"\xE2\x83\x9D", R"("\u{20dd}")"},                               // enclosing circle
      {"\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x85",
       "\"\xD9\x85\xDB\x8C\\u{200c}\xD8\xAE\xD9\x88\xD8\xA7\xD9\x85\""},  // Persian with ZWNJ
      {"\xCD\xB8", R"("\u{378}")"},                                    // unassigned
      {"\xEE\x80\x80", R"("\u{e000}")"},                               // private use
      {"آرنا و فانتزی", "\"آرنا و فانتزی\""},
      {"tālvo 😀 ß", "\"tālvo 😀 ß\""},
  };
  return cases;
}

TEST(QuotedLiteral, Escaping) {
  for (const auto& c : literal_cases()) {
    SCOPED_TRACE(hex(c.text));
    EXPECT_EQ(quoted_literal(c.text), c.literal);
  }
}

// One U+FFFD per maximal ill-formed subpart, as everywhere in the shell.
TEST(QuotedLiteral, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(quoted_literal("a\xFF" "b\xE2\x82"), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
  EXPECT_EQ(quoted_literal("\xE2\x82\0" "1\xC0\x80"s), "\"\xEF\xBF\xBD\\u{0}1\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

// Every literal, read by a strict-mode JavaScript parser, gives back the same text.
TEST(QuotedLiteral, NodeReadsBackTheSameText) {
  std::string script = "\"use strict\";\nconst values = [\n";
  std::string expected;
  for (const auto& c : literal_cases()) {
    script += quoted_literal(c.text) + ",\n";
    expected += hex(c.text) + "\n";
  }
  script += "];\nfor (const v of values) process.stdout.write(Buffer.from(v, 'utf8').toString('hex') + '\\n');\n";
  EXPECT_EQ(run_node(script), expected);
}

TEST(Prefix, MainWindow) {
  EXPECT_EQ(talvo::shell::main_window_prefix("https://app.talvo.test/app/sports?standalone=1&sv=1.2.0.11", "fa"),
            "window.__TL_PANEL_URL=\"https://app.talvo.test/app/sports?standalone=1&sv=1.2.0.11\";\n"
            "window.__TL_BOOT_LANG=\"fa\";\n");
  EXPECT_EQ(talvo::shell::main_window_prefix("https://h/", ""),
            "window.__TL_PANEL_URL=\"https://h/\";\nwindow.__TL_BOOT_LANG=\"\";\n");
}

// The prefixes run as the first lines of a script and set exactly the values given.
TEST(Prefix, NodeRunsThePrefixes) {
  const std::string address = "https://app.talvo.test/a\"b\\c\n\0d?q=\xE2\x80\xA8"s;
  const std::string lang = "  ";
  std::string script = "\"use strict\";\nconst window = {};\n" +
                       talvo::shell::main_window_prefix(address, lang) +
                       "for (const v of [window.__TL_PANEL_URL, window.__TL_BOOT_LANG])"
                       " process.stdout.write(Buffer.from(v, 'utf8').toString('hex') + '\\n');\n";
  EXPECT_EQ(run_node(script), hex(address) + "\n" + hex(lang) + "\n");
}

}  // namespace
