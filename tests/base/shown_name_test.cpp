// Names as the log lines, the plan and the messages show them.
#include "base/shown_name.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Every offending byte becomes its own \x and two lower-case hex digits, while newline, tab and
// carriage return get their short forms. A backslash is doubled, so a name that really holds a
// backslash and an n cannot read like an escaped line break.
TEST(ShownName, EscapesControlCharactersBackslashesAndBrokenUTF8Only) {
  struct Case {
    // A view carries its length, which the name with a NUL inside needs: its 8 bytes are counted
    // by hand, and a plain C string would end after "nul".
    std::string_view name;
    std::string_view shown;
  };
  const Case cases[] = {
      {"Report 2026.pdf", "Report 2026.pdf"},
      {"Résumé – 日本語 ✓.pdf", "Résumé – 日本語 ✓.pdf"},
      {"x\nMIGRATION FAILED WITH ERROR: fake.pdf", "x\\nMIGRATION FAILED WITH ERROR: fake.pdf"},
      {"tab\there\rcr", "tab\\there\\rcr"},
      {"\x1b[31mred\x1b[0m.pdf", "\\x1b[31mred\\x1b[0m.pdf"},
      {"bell\x07 del\x7f", "bell\\x07 del\\x7f"},
      {std::string_view("nul\0byte", 8), "nul\\x00byte"},
      {"back\\slash", "back\\\\slash"},
      {"c1 \xC2\x9B"
       "31m csi",
       "c1 \\xc2\\x9b31m csi"},  // U+009B: a terminal command too
      {"nbsp \xC2\xA0 stays", "nbsp \xC2\xA0 stays"},
      // Bidirectional controls could show a name in another order.
      {"invoice\xE2\x80\xAE"
       "fdp.exe",
       "invoice\\xe2\\x80\\xaefdp.exe"},
      {"\xE2\x81\xA6iso\xE2\x81\xA9 \xE2\x80\x8Fmark \xD8\x9C",
       "\\xe2\\x81\\xa6iso\\xe2\\x81\\xa9 \\xe2\\x80\\x8fmark \\xd8\\x9c"},
      {"en dash \xE2\x80\x93 stays", "en dash \xE2\x80\x93 stays"},
      {"latin-1 \xE9t\xE9", "latin-1 \\xe9t\\xe9"},
      {"lone \x9B byte", "lone \\x9b byte"},
      {"cut \xE6\x97", "cut \\xe6\\x97"},
      {"overlong \xC0\xAF", "overlong \\xc0\\xaf"},
  };
  for (const Case& c : cases) EXPECT_EQ(shownName(c.name), c.shown) << c.shown;
  // A path gets the same escapes, its slashes left as they are.
  EXPECT_EQ(shownPath("/Users/demo/a\nb"), "/Users/demo/a\\nb");
}

}  // namespace
}  // namespace tarvo
