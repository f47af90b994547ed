// The XML format as written: the platform's exact layout, raw controls, the
// XML -> binary -> XML round trip, and long lists handed over in pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "plist/plist.h"
#include "tests/plist/xml_fixture.h"

namespace tarvo::plist {
namespace {

using namespace testing;

// Keys go in out of order and must come out sorted by UTF-16 code units. The emoji's first unit is
// 0xD83D, which is below 0xFF21, so it comes first, whereas comparing UTF-8 bytes (0xF0 against
// 0xEF) would put it last.
TEST(PlistXml, WritesThePlatformLayout) {
  std::string bytes;
  // Sixty bytes, 0 to 236 in steps of 4, make exactly 80 base64 characters without padding. That
  // is enough to force a line break: 68 characters, then 12.
  for (int i = 0; i < 60; ++i) bytes.push_back(static_cast<char>(i * 4));
  // Dates count seconds from 2001-01-01 UTC. The fraction has to be dropped downwards:
  // -3187295999.25 becomes -3187296000, which is midnight, while cutting towards zero would give
  // 00:00:01.
  Dictionary root = dict({
      {"text", "a & b <c> \"d\""},
      {"count", Integer::fromSigned(-42)},
      {"big", Integer::fromUnsigned(UINT64_MAX)},
      {"ratio", Real{0.1}},
      {"thousand", Real{1e3}},
      {"far", Real{-std::numeric_limits<double>::infinity()}},
      {"on", true},
      {"off", false},
      {"when", Date{-3187296000.0 + 0.75}},  // 1900-01-01, fraction dropped
      {"blob", Data{bytes}},
      {"short", Data{"\x01\x02"}},
      {"list", Array{Array{}, Dictionary{}, Integer::fromSigned(1), Array{"x"}}},
      {"ref", Uid{7}},
      {"\xEF\xBC\xA1", "fullwidth A"},  // U+FF21
      {"\xF0\x9F\x98\x80", "emoji"},    // U+1F600: before U+FF21 in UTF-16 order
  });
  // The base64 lines stand at the same depth as their data tag, not one deeper. A Uid has no
  // element of its own and becomes a dictionary with the single key CF$UID.
  const std::string expected =
      head +
      "<dict>\n"
      "\t<key>big</key>\n"
      "\t<integer>18446744073709551615</integer>\n"
      "\t<key>blob</key>\n"
      "\t<data>\n"
      "\tAAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTI\n"
      "\tzNDU2Nzg5Ojs\n"
      "\t</data>\n"
      "\t<key>count</key>\n"
      "\t<integer>-42</integer>\n"
      "\t<key>far</key>\n"
      "\t<real>-infinity</real>\n"
      "\t<key>list</key>\n"
      "\t<array>\n"
      "\t\t<array/>\n"
      "\t\t<dict/>\n"
      "\t\t<integer>1</integer>\n"
      "\t\t<array>\n"
      "\t\t\t<string>x</string>\n"
      "\t\t</array>\n"
      "\t</array>\n"
      "\t<key>off</key>\n"
      "\t<false/>\n"
      "\t<key>on</key>\n"
      "\t<true/>\n"
      "\t<key>ratio</key>\n"
      "\t<real>0.10000000000000001</real>\n"
      "\t<key>ref</key>\n"
      "\t<dict>\n"
      "\t\t<key>CF$UID</key>\n"
      "\t\t<integer>7</integer>\n"
      "\t</dict>\n"
      "\t<key>short</key>\n"
      "\t<data>\n"
      "\tAQI=\n"
      "\t</data>\n"
      "\t<key>text</key>\n"
      "\t<string>a &amp; b &lt;c&gt; \"d\"</string>\n"
      "\t<key>thousand</key>\n"
      "\t<real>1000</real>\n"
      "\t<key>when</key>\n"
      "\t<date>1900-01-01T00:00:00Z</date>\n"
      "\t<key>\xF0\x9F\x98\x80</key>\n"
      "\t<string>emoji</string>\n"
      "\t<key>\xEF\xBC\xA1</key>\n"
      "\t<string>fullwidth A</string>\n"
      "</dict>\n" +
      tail;
  EXPECT_EQ(writeXml(root), expected);
  EXPECT_EQ(writeXml(Array{}), head + "<array/>\n" + tail);
  // Unlike an empty array, empty data keeps separate opening and closing tags, with no blank line
  // between them.
  EXPECT_EQ(writeXml(Data{}), head + "<data>\n</data>\n" + tail);
}

// The platform's writer escapes only '&', '<' and '>': controls, NUL and
// carriage returns stand raw, and read back as themselves.
TEST(PlistXml, ControlCharactersAndLineEndsAreWrittenAsThemselves) {
  // The length is given because the text holds a NUL: without it the string would end after "end",
  // at 19 of its 23 bytes.
  const Value text = std::string("line\r\nnext\r\x01\x0B\x0C\x1F\tend\0<&>", 23);
  const std::string xml = writeXml(text);
  // The 50 bytes are 8 for the opening tag, 20 up to and including the NUL, 13 for the three
  // escapes and 9 for the closing tag.
  EXPECT_NE(xml.find(std::string(
                "<string>line\r\nnext\r\x01\x0B\x0C\x1F\tend\0&lt;&amp;&gt;</string>", 50)),
            std::string::npos)
      << xml;
  Result<Value> back = parseXml(xml);
  ASSERT_TRUE(back.ok()) << back.error().description;
  // Equality also shows that the reader leaves line ends alone. A standard XML parser would turn
  // both the CR LF and the lone CR into LF.
  EXPECT_EQ(*back, text);

  // A surrogate without its partner has no UTF-8: a character reference.
  const std::string lone =
      writeXml(Value("a\xED\xA0\xBD"
                     "b"));
  // The bytes ED A0 BD encode U+D83D, the first half of a surrogate pair, which is 55357 in
  // decimal.
  EXPECT_NE(lone.find("<string>a&#55357;b</string>"), std::string::npos) << lone;
  // The literal is split because "b" is a hex digit and would otherwise be taken into the \xBD
  // escape.
  EXPECT_EQ(*parseXml(lone), Value("a\xED\xA0\xBD"
                                   "b"));
}

// XML -> value -> binary -> value -> XML gives the same text.
TEST(PlistXml, RoundTripThroughBinaryKeepsTheText) {
  // Forty entries exceed the 14 that a binary plist can count in an object's marker byte, so the
  // array's longer count form is used as well.
  std::string manyStamps = "<array>\n";
  for (int i = 0; i < 40; ++i) {
    manyStamps += "\t<dict>\n\t\t<key>name</key>\n\t\t<string>Stamp " + std::to_string(i) +
                  "</string>\n\t\t<key>size</key>\n\t\t<integer>" + std::to_string(i * 1000) +
                  "</integer>\n\t</dict>\n";
  }
  manyStamps += "</array>";
  // Each text must already be in the writer's own layout, with sorted keys and reals in their
  // written form, because it is compared byte for byte. The integers sit at the edges of the
  // binary widths: 255 fits one byte, 256 needs two, 65536 four and 4294967296 eight.
  const std::string files[] = {
      wrap("<array/>"),
      wrap("<dict/>"),
      wrap("<string></string>"),
      wrap("<string>Grüße, 日本語, \xF0\x9F\x98\x80 &amp; &lt;tag&gt;</string>"),
      wrap("<array>\n\t<integer>0</integer>\n\t<integer>255</integer>\n\t<integer>256</integer>\n"
           "\t<integer>65536</integer>\n\t<integer>4294967296</integer>\n\t<integer>-1</integer>\n"
           "\t<integer>-9223372036854775808</integer>\n\t<integer>9223372036854775808</integer>\n"
           "\t<integer>18446744073709551615</integer>\n</array>"),
      wrap("<array>\n\t<real>0.10000000000000001</real>\n\t<real>-0</"
           "real>\n\t<real>1.7976931348623157e+308</real>\n"
           "\t<real>4.9406564584124654e-324</real>\n\t<real>+infinity</real>\n\t<real>nan</"
           "real>\n</array>"),
      wrap("<array>\n\t<date>0001-01-01T00:00:00Z</date>\n\t<date>1899-12-31T23:59:59Z</date>\n"
           "\t<date>1932-07-04T08:30:00Z</date>\n\t<date>2038-01-19T03:14:08Z</date>\n"
           "\t<date>9999-12-31T23:59:59Z</date>\n</array>"),
      wrap("<dict>\n\t<key>a</key>\n\t<dict>\n\t\t<key>b</"
           "key>\n\t\t<array>\n\t\t\t<data>\n\t\t\tAAECAw==\n"
           "\t\t\t</data>\n\t\t\t<true/>\n\t\t\t<false/>\n\t\t</array>\n\t</dict>\n\t<key>a&amp;b</"
           "key>\n"
           "\t<string>same</string>\n\t<key>c</key>\n\t<string>same</string>\n</dict>"),
      wrap(manyStamps),
  };
  for (const std::string& xml : files) {
    SCOPED_TRACE(xml);
    Result<Value> fromXml = parseXml(xml);
    ASSERT_TRUE(fromXml.ok()) << fromXml.error().description;
    // Checked before the binary step, so that a fault in reading or writing XML shows up on its
    // own.
    EXPECT_EQ(writeXml(*fromXml), xml);
    Result<Parsed> fromBinary = parse(writeBinary(*fromXml));
    ASSERT_TRUE(fromBinary.ok()) << fromBinary.error().description;
    EXPECT_EQ(fromBinary->format, Format::binary);
    // One of the lists holds a nan, so equality of values must count two NaNs as equal, which
    // plain comparison of doubles does not.
    EXPECT_EQ(fromBinary->root, *fromXml);
    // The text also tells -0 from 0, which compare equal as doubles.
    EXPECT_EQ(writeXml(fromBinary->root), xml);
  }
}

// A long list is handed over in pieces that add up to the whole text; a
// sink that refuses a piece ends the writing at once.
TEST(PlistXml, WritesLongListsInPieces) {
  // Each entry takes about 127 bytes of XML, so the whole comes to roughly 5 MB.
  Array list;
  for (int i = 0; i < 40000; ++i) {
    Dictionary d;
    d.set("fileName", "Document " + std::to_string(i) + ".pdf");
    d.set("pageCount", Integer::fromSigned(i));
    list.push_back(std::move(d));
  }
  const Value root(std::move(list));
  const std::string whole = writeXml(root);
  // Guards the piece count below: a text that had shrunk could rightly arrive in fewer pieces.
  ASSERT_GT(whole.size(), std::size_t{3} << 20);

  std::string joined;
  int pieces = 0;
  EXPECT_TRUE(writeXml(root, [&](std::string_view piece) {
    // The piece is copied at once, since a string_view does not own its bytes.
    joined += piece;
    ++pieces;
    return true;
  }));
  EXPECT_EQ(joined, whole);
  // The exact number is left open; the bound only rules out building the whole text and handing it
  // over in one go.
  EXPECT_GE(pieces, 3);

  int offered = 0;
  EXPECT_FALSE(writeXml(root, [&](std::string_view) {
    ++offered;
    return false;
  }));
  // After the refusal not even the closing tags are offered.
  EXPECT_EQ(offered, 1);
}

}  // namespace
}  // namespace tarvo::plist
