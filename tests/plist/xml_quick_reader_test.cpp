// The quick reader of XML property lists against the full one.
#include "plist/xml_quick_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "plist/plist.h"
#include "tests/plist/xml_fixture.h"

namespace tarvo::plist {
namespace {

using namespace testing;

// The usual text is read by a quick reader, any other by the full one: for
// every text both give the same value or the same error, and an observer
// hears each root element once, also where the quick reader gives up
// half-way and the full one reads the text again.
TEST(PlistXml, TheQuickAndTheFullReaderAgree) {
  std::string deepest;  // the deepest nesting read, and one more
  for (int i = 0; i < 511; ++i) deepest += "<array>";
  deepest += "<dict/>";
  for (int i = 0; i < 511; ++i) deepest += "</array>";
  // Long lists whose elements grow or shrink along the text, so that what
  // the text read so far promises for the rest is too little or too much.
  std::string growing = "<array>";
  std::string shrinking = "<array>";
  for (int i = 0; i < 3000; ++i) {
    growing += "<string>" + std::string(static_cast<std::size_t>(i / 100), 'g') + "</string>";
    shrinking += i < 300 ? "<string>" + std::string(200, 's') + "</string>" : "<true/>";
  }
  growing += "</array>";
  shrinking += "</array>";
  // Dictionaries whose sizes differ from the one before at their depth,
  // some of their keys out of order, repeated or too long to hold in place.
  std::string sizes = "<array>";
  for (int n : {3, 3, 5, 2, 0, 1, 7, 7, 4}) {
    sizes += "<dict>";
    for (int k = 0; k < n; ++k) {
      const int name = n == 7 ? (k * 3) % 5 : k;
      sizes += "<key>" + std::string(n == 4 ? 20 : 1, static_cast<char>('a' + name)) +
               "</key><string>" + std::string(static_cast<std::size_t>(k * 9), 'v') + "</string>";
    }
    sizes += "</dict>";
  }
  // Keys that differ from the ones known at their place only past where
  // those end, or only in a reference.
  sizes +=
      "<dict><key>a</key><true/><key>b</key><true/></dict>"
      "<dict><key>ab</key><true/><key>b&amp;</key><true/></dict>"
      "<dict><key>a</key><true/><key>b&amp;</key><true/></dict>"
      "<dict><key>a</key><true/><key>b</key><false/></dict>";
  sizes += "</array>";
  // Entries of one shape, as writers lay them out, whose values change
  // their element (or only its form) from one entry to the next.
  std::string shapes = "<array>";
  for (const char* values : {"<true/>|<string>x</string>|<integer>1</integer>|<dict>\n\t\t\t"
                             "<key>z</key>\n\t\t\t<real>0.5</real>\n\t\t</dict>|<array/>",
                             "<false/>|<string/>|<string>1</string>|<dict/>|<array>\n\t\t\t"
                             "<date>2001-01-01T00:00:00Z</date>\n\t\t</array>",
                             "<true/>|<string>y</string>|<integer>2</integer>|<dict>\n\t\t</dict>|"
                             "<data>AQI=</data>",
                             "<true/>|<string>y</string>|<integer>2</integer>|<dict>\n\t\t</dict>|"
                             "<data>AQI=</data>"}) {
    shapes += "\n\t<dict>";
    std::string rest = values;
    for (char name = 'a'; !rest.empty(); ++name) {
      const std::size_t bar = rest.find('|');
      shapes += std::string("\n\t\t<key>") + name + "</key>\n\t\t" + rest.substr(0, bar);
      rest = bar == std::string::npos ? "" : rest.substr(bar + 1);
    }
    shapes += "\n\t</dict>";
  }
  shapes += "\n</array>";
  const std::string texts[] = {
      wrap(growing),
      wrap(shrinking),
      wrap(sizes),
      wrap(shapes),
      wrap("<array><true/><array><dict><key>a</key><integer>1</integer></dict>"
           "<dict><key>a</key><integer>x</integer></dict></array></array>"),
      // Dates of one day and of others, and a time of that day that does not read.
      wrap("<array><date>2020-02-29T23:59:59Z</date><date>2020-02-29T00:00:00Z</date>"
           "<date>2020-03-01T12:00:00Z</date><date>2020-02-29T12:00:00Z</date></array>"),
      wrap("<array><true/><dict><key>a</key><date>2020-02-29T10:00:00Z</date>"
           "<key>b</key><date>2020-02-29T24:00:00Z</date></dict></array>"),
      wrap("<array><true/><dict><key>a</key><date>2021-02-28T10:00:00Z</date>"
           "<key>b</key><date>2021-02-29T10:00:00Z</date></dict></array>"),
      writeXml(Array{dict({{"a", "x & <y>"},
                           {"b", Integer::fromSigned(-3)},
                           {"c", Real{0.5}},
                           {"d", Date{86400}},
                           {"e", Data{"\1\2"}},
                           {"f", Uid{7}},
                           {"g", Array{}},
                           {"h", Dictionary()},
                           {"i", ""},
                           {"j", true}}),
                     Array{false, "Gr\xC3\xBC\xC3\x9F"}}),
      wrap("<dict><key>b</key><true/><key>a</key><false/><key>b</key><false/></dict>"),
      wrap("<dict><key>CF$UID</key><integer>3</integer></dict>"),
      wrap("<dict><key>a&amp;b</key><string>&#x1F600;&#55357;</string></dict>"),
      wrap("<integer>007</integer>"),
      wrap("<integer>123456789012345678901</integer>"),
      wrap(deepest),
      wrap("<array>" + deepest + "</array>"),
      "\xEF\xBB\xBF" + wrap("<true/>"),
      "<plist><string>bare</string></plist>",
      " " + wrap("<true/>"),
      wrap("<array>\n\t<true/>\n\t<foo/>\n</array>"),
      wrap("<array><true/><false/></array>") + "<!-- after -->",
      wrap("<array><true/><dict><key>a</key></dict></array>"),
      wrap("<array><true/><string>\xC3\x28</string></array>"),
      wrap("<array><true/><string>a &amp b</string></array>"),
      wrap("<array><true/></array ><false/>"),
      wrap("<array><true/>"),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 300));
    const Result<Value> full = detail::parseXmlInFull(text);
    Array heard;
    ReadObservers observers;
    observers.rootElement = [&heard](const Value& element) { heard.push_back(element); };
    const Result<Parsed> either = parse(text, observers);
    ASSERT_EQ(either.ok(), full.ok());
    if (full.ok()) {
      EXPECT_EQ(either->root, *full);
      if (const Array* elements = full->asArray()) {
        EXPECT_EQ(heard, *elements);
      }
    } else {
      EXPECT_EQ(either.error().description, full.error().description);
      EXPECT_LE(heard.size(), 2u);
      for (std::size_t i = 0; i < heard.size(); ++i) EXPECT_EQ(heard[i], Value(i == 0));
    }
  }
}

}  // namespace
}  // namespace tarvo::plist
