// The XML format as read: every notation the reader accepts, and what it
// refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "plist/plist.h"
#include "tests/plist/xml_fixture.h"

namespace tarvo::plist {
namespace {

using namespace testing;

// Feeds XML texts to the reader and checks the value of those it accepts and the error description
// of those it refuses. Two tables drive most of it: the bodies in ReadCase are put into a complete
// document by wrap(), while BadCase holds whole texts, so that a row can also break the header or
// what stands around the plist element. The test between them calls parse rather than parseXml,
// because it also checks which format was recognised. Each text is traced, so a failure shows
// which one caused it.
struct ReadCase {
  std::string body;
  Value expected;
};

// Date values count seconds from the start of 2001 in UTC, so earlier dates are negative.
// 2024-02-29T12:00:00Z is 8459 days and 12 hours after it: 8459 * 86400 + 43200 = 730900800.
// Strings and data with a NUL byte are built with an explicit length, since a bare literal would
// end at the first NUL; a changed row needs its length counted again.
TEST(PlistXml, ReadsEveryNotation) {
  // Expected for the spelled-out infinities and also for 1e400, which is beyond the largest
  // double: a real that overflows reads as infinity, while an integer that overflows is refused.
  const double inf = std::numeric_limits<double>::infinity();
  const ReadCase cases[] = {
      {"<integer>0x1F</integer>", Integer::fromSigned(31)},
      {"<integer>-0x10</integer>", Integer::fromSigned(-16)},
      {"<integer> +5 </integer>", Integer::fromSigned(5)},
      {"<integer>18446744073709551615</integer>", Integer::fromUnsigned(UINT64_MAX)},
      {"<integer>-9223372036854775808</integer>", Integer::fromSigned(INT64_MIN)},
      {"<real>1e3</real>", Real{1000.0}},
      {"<real>.5</real>", Real{0.5}},
      {"<real>5.</real>", Real{5.0}},
      {"<real>-1.25E-2</real>", Real{-0.0125}},
      {"<real>7</real>", Real{7.0}},
      {"<real>1e400</real>", Real{inf}},
      {"<real>+infinity</real>", Real{inf}},
      {"<real>-inf</real>", Real{-inf}},
      {"<real>nan</real>", Real{std::nan("")}},
      {"<date>2001-01-01T00:00:00Z</date>", Date{0}},
      {"<date>1970-01-01T00:00:00Z</date>", Date{-978307200}},
      {"<date>1900-01-01T00:00:00Z</date>", Date{-3187296000.0}},
      {"<date>1932-12-31T23:59:59Z</date>", Date{-2145916801.0}},
      {"<date>1601-01-01T00:00:00Z</date>", Date{-12622780800.0}},
      {"<date>2024-02-29T12:00:00Z</date>", Date{730900800.0}},
      {"<data>\n\tAAEC\n\tAw==\n\t</data>", Data{std::string("\0\1\2\3", 4)}},
      {"<data>AAECAw</data>", Data{std::string("\0\1\2\3", 4)}},
      {"<data></data>", Data{}},
      {"<string>&amp;&lt;&gt;&quot;&apos;&#x41;&#66;&#13;&#x1F600;</string>",
       "&<>\"'AB\r\xF0\x9F\x98\x80"},
      {"<string>  two  <![CDATA[<raw> &amp;]]> </string>", "  two  <raw> &amp; "},
      // As the platform's reader takes them: line ends kept as they are,
      // controls and NUL raw or as references, any number of leading zeros,
      // surrogates as UTF-16 units (a pair in a row is its character).
      {"<string>a\r\nb\rc</string>", "a\r\nb\rc"},
      {"<string><![CDATA[a\r\nb]]></string>", "a\r\nb"},
      {std::string("<string>v\x0B\x0C\x01\x00.</string>", 23),
       std::string("v\x0B\x0C\x01\x00.", 6)},
      {"<string>a&#0;b&#x0;</string>", std::string("a\0b\0", 4)},
      {"<string>&#0000000000065;&#x00000042;</string>", "AB"},
      {"<string>&#xD83D;&#xDE00;|&#55357;</string>", "\xF0\x9F\x98\x80|\xED\xA0\xBD"},
      {"<string>&#xDE00;&#xD83D;</string>", "\xED\xB8\x80\xED\xA0\xBD"},
      {"<string/>", ""},
      {"<string>a<!-- note -->b</string>", "ab"},
      {"<dict><key>b</key><true/><key>a</key><false/></dict>", dict({{"a", false}, {"b", true}})},
      {"<dict><key>a</key><true/><key>a</key><false/></dict>", dict({{"a", false}})},
      {"<dict><key>CF$UID</key><integer>3</integer></dict>", Uid{3}},
      {"<dict><key>CF$UID</key><integer>-3</integer></dict>",
       dict({{"CF$UID", Integer::fromSigned(-3)}})},
      {"<dict><key>CF$UID</key><string>3</string></dict>", dict({{"CF$UID", "3"}})},
      {"<array>\n <string>x</string>\n <array/>\n</array>", Array{"x", Array{}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.body);
    Result<Value> v = parseXml(wrap(c.body));
    // Stops the whole test at the first text that does not read, because the next line
    // dereferences the result; the rows after it are then not tried.
    ASSERT_TRUE(v.ok()) << v.error().description;
    // Value equality keeps the kinds apart, so a row fixes the type as well as the number:
    // Real{7.0} would not match an integer 7. It also takes NaN as equal to NaN, which the nan row
    // relies on.
    EXPECT_EQ(*v, c.expected);
  }
}

TEST(PlistXml, AcceptsBomCommentsAndBareDocuments) {
  // The elements of this braced list must all have one type for the loop to deduce it; wrap()
  // gives a std::string, hence the explicit std::string around the two literals.
  for (const std::string& text :
       {"\xEF\xBB\xBF" + wrap("<true/>"), std::string("<plist><true/></plist>"),
        std::string("<?xml version=\"1.0\"?>\n<!-- c -->\n<plist>\n<?pi x?><true/>\n</plist>\n")}) {
    SCOPED_TRACE(text);
    Result<Parsed> p = parse(text);
    ASSERT_TRUE(p.ok()) << p.error().description;
    EXPECT_EQ(p->format, Format::xml);
    EXPECT_EQ(p->root, Value(true));
  }
}

struct BadCase {
  std::string text;
  // Looked for anywhere in the description, so a row pins only the words that tell its fault from
  // the others.
  const char* fragment;
};

TEST(PlistXml, RefusesMalformedInput) {
  // 600 levels are enough to pass the limit of 512. The end tags balance the start tags, so the
  // depth is the only fault in the text.
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "<array>";
  for (int i = 0; i < 600; ++i) deep += "</array>";
  // Far deeper than the limit, and past the first error: only the syntax is
  // still looked at, without a call per level.
  std::string deepInLeaf = "<string>";
  for (int i = 0; i < 200000; ++i) deepInLeaf += "<b>";
  // As many end tags as start tags: malformed XML is reported ahead of other faults, so an
  // unbalanced text would give a mismatch instead of the expected message about b inside string.
  for (int i = 0; i < 200000; ++i) deepInLeaf += "</b>";
  deepInLeaf += "</string>";
  // The two integers out of range are each one step past a limit that ReadsEveryNotation accepts:
  // 18446744073709551616 is UINT64_MAX + 1, and -9223372036854775809 is INT64_MIN - 1. Rows that
  // begin with head but lack tail are cut short on purpose, to leave elements open.
  const BadCase cases[] = {
      {"", "no <plist> element"},
      {head + "<dict>\n", "mismatch"},
      {head + "<string>cut", "mismatch"},
      {wrap("<true/>") + "garbage", "text outside the plist element"},
      {wrap("<true/>") + "<plist><true/></plist>", "content after </plist>"},
      {"<!DOCTYPE plist [ <!ENTITY e \"x\"> ]><plist><string>&e;</string></plist>",
       "internal subset"},
      {wrap("<string>&e;</string>"), "unknown entity &e;"},
      {wrap("<string>&#x110000;</string>"), "is not a character"},
      {wrap("<string>&#99999999999;</string>"), "is not a character"},
      {wrap("<string>a & b</string>"), "reference"},
      {wrap("<string>a &amp b</string>"), "unterminated reference"},
      {wrap("<string>\xC3\x28</string>"), "invalid UTF-8"},
      {wrap("<string>\xED\xA0\x80</string>"), "invalid UTF-8"},  // an encoded surrogate
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><true/></plist>",
       "unsupported encoding"},
      {"<dict/>", "is not <plist>"},
      {"<plist></plist>", "empty <plist>"},
      {"<plist><true/><false/></plist>", "more than one value"},
      {"<plist>x<true/></plist>", "text in <plist>"},
      {wrap("<foo/>"), "unknown element <foo>"},
      {wrap("<dict>stray<key>a</key><true/></dict>"), "text in <dict>"},
      {wrap("<array><true/>stray</array>"), "text in <array>"},
      {wrap("<dict><key>a</key></dict>"), "key \"a\" has no value"},
      {wrap("<dict><key>a</key><key>b</key><true/></dict>"), "key \"a\" has no value"},
      {wrap("<dict><true/></dict>"), "expects a <key>"},
      {wrap("<string>a<b/></string>"), "element <b> inside <string>"},
      {wrap("<true>x</true>"), "content in <true>"},
      {wrap(deep), "nesting deeper than 512"},
      {wrap("<integer>12a</integer>"), "invalid integer"},
      {wrap("<integer></integer>"), "invalid integer"},
      {wrap("<integer>18446744073709551616</integer>"), "integer out of range"},
      {wrap("<integer>-9223372036854775809</integer>"), "integer out of range"},
      {wrap("<real>1e</real>"), "invalid real"},
      {wrap("<real>0x10</real>"), "invalid real"},
      {wrap("<real></real>"), "invalid real"},
      {wrap("<date>2021-02-29T00:00:00Z</date>"), "invalid date"},
      {wrap("<date>2021-01-01 00:00:00 +0000</date>"), "invalid date"},
      {wrap("<date>2021-01-01T24:00:00Z</date>"), "invalid date"},
      // Bytes just below and above the digits, where each of the fourteen may stand.
      {wrap("<date>2/21-01-01T00:00:00Z</date>"), "invalid date"},
      {wrap("<date>2021-01-01T00:00:0:Z</date>"), "invalid date"},
      {wrap("<data>A===</data>"), "invalid base64"},
      {wrap("<data>AB!C</data>"), "invalid base64"},
      {wrap("<data>AQ==AQ==</data>"), "invalid base64"},
      {wrap(deepInLeaf), "element <b> inside <string>"},
      // Which fault is told does not depend on where it sits: bad XML first,
      // then what stands outside <plist>, then what stands directly in it.
      {head + "<foo/>\n<dict>", "mismatch"},
      {wrap("<dict><key>a</key></dict>") + "garbage", "text outside the plist element"},
      {"<plist><foo/><true/></plist>", "more than one value"},
      {"<plist><integer>x</integer>x</plist>", "text in <plist>"},
  };
  for (const BadCase& c : cases) {
    // Cut to 200 bytes because the deepest text holds about 1.4 million, which would swamp the
    // output of a failing run.
    SCOPED_TRACE(c.text.substr(0, 200));
    Result<Value> v = parseXml(c.text);
    ASSERT_FALSE(v.ok());
    EXPECT_NE(v.error().description.find(c.fragment), std::string::npos) << v.error().description;
    // The description stays on one line even when the text it complains about has line breaks.
    EXPECT_EQ(v.error().description.find('\n'), std::string::npos);
    // With a start position of 0, rfind can match only at the very beginning, so this checks that
    // the description starts with the prefix.
    EXPECT_EQ(v.error().description.rfind("XML property list: ", 0), 0u);
  }
}

}  // namespace
}  // namespace tarvo::plist
