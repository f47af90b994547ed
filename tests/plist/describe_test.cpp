// The log text of values.
#include <gtest/gtest.h>

#include <string>

#include "plist/plist.h"

namespace tarvo::plist {
namespace {

TEST(PlistDescribe, NestedValuesAndQuoting) {
  Dictionary stamp;
  stamp.set("name", "My Stamp");
  stamp.set("file", "stamp_1.pdf");
  stamp.set("size", Integer::fromSigned(12));
  stamp.set("scale", Real{0.1});
  stamp.set("on", true);
  stamp.set("when", Date{0});
  stamp.set("bytes", Data{"\x01\xAB"});
  stamp.set("", "say \"hi\"\n");
  Array list{stamp, Array{}, "plain"};
  EXPECT_EQ(describeOrderedSet(list),
            "{(\n"
            "    {\n"
            "        \"\" = \"say \\\"hi\\\"\\n\";\n"
            "        bytes = {length = 2, bytes = 0x01ab};\n"
            "        file = stamp_1.pdf;\n"
            "        name = \"My Stamp\";\n"
            "        on = 1;\n"
            "        scale = 0.1;\n"
            "        size = 12;\n"
            "        when = 2001-01-01 00:00:00 +0000;\n"
            "    },\n"
            "    (\n"
            "    ),\n"
            "    plain\n"
            ")}");
  EXPECT_EQ(describe(Array{"a b", Uid{3}}), "(\n    \"a b\",\n    UID(3)\n)");
  EXPECT_EQ(describe(Dictionary{}), "{\n}");
}

// Nothing in a string reaches the log as a control: C0 and C1 controls, DEL
// and a surrogate without its partner by their code point, a byte that is
// not text by its value; other characters as they are.
TEST(PlistDescribe, ControlsOfEveryKindAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"bell\x07 del\x7F", "\"bell\\U0007 del\\U007f\""},
      {"csi\xC2\x9B"
       "2J",
       "\"csi\\U009b2J\""},
      {"nbsp\xC2\xA0 caf\xC3\xA9 \xF0\x9F\x93\x84",
       "\"nbsp\xC2\xA0 caf\xC3\xA9 \xF0\x9F\x93\x84\""},
      {"lone\xED\xA0\x80", "\"lone\\Ud800\""},
      {"broken\xC3", "\"broken\\xc3\""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(describe(Value(text)), shown) << shown;
}

}  // namespace
}  // namespace tarvo::plist
