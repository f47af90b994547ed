// The log text of values.
#include <gtest/gtest.h>

#include "platform/plist.h"

namespace tarvo::plist {
namespace {

// Puts a dictionary holding values of several kinds into an array, beside an empty array and a
// plain string, and compares the whole log text with an exact literal, so that indentation,
// quoting and key order are pinned together.
TEST(PlistDescribe, NestedValuesAndQuoting) {
  Dictionary stamp;
  stamp.set("name", "My Stamp");
  stamp.set("file", "stamp_1.pdf");
  stamp.set("size", Integer::fromSigned(12));
  stamp.set("scale", Real{0.1});
  stamp.set("on", true);
  stamp.set("when", Date{0});
  stamp.set("bytes", Data{"\x01\xAB"});
  // Set last, yet expected first: entries print in key order, not in the order of these calls.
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

}  // namespace
}  // namespace tarvo::plist
