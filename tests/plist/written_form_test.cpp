// What a value reads back as once written, in each format, and what cannot
// be written to read back at all.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "plist/internal.h"
#include "plist/plist.h"

namespace tarvo::plist {
namespace {

Result<Parsed> writtenAndRead(const Value& v, Format format) {
  return parse(format == Format::xml ? writeXml(v) : writeBinary(v));
}

Dictionary uidDictionary(Integer n) {
  Dictionary d;
  d.set("CF$UID", n);
  return d;
}

Value nested(int depth, Value inner) {
  for (int i = 0; i < depth; ++i) inner = Array{std::move(inner)};
  return inner;
}

// For every value: toWrittenForm makes it what a reader gives back after the
// writer of that format, and leaves it alone where the format holds it.
TEST(WrittenForm, IsWhatTheFileReadsBackAs) {
  Dictionary uidAndMore = uidDictionary(Integer::fromSigned(5));
  uidAndMore.set("x", true);
  Dictionary inside;
  inside.set("when", Date{10.25});
  inside.set("ref", uidDictionary(Integer::fromSigned(0)));
  struct Case {
    const char* name;
    Value value;
    Value asXml;  // what XML gives back; binary gives back the value itself
  };
  const Case cases[] = {
      {"a date with a fraction", Date{1.75}, Date{1}},
      {"a fraction before 2001", Date{-0.5}, Date{-1}},
      {"a UID's dictionary", uidDictionary(Integer::fromSigned(5)), Uid{5}},
      {"a negative CF$UID", uidDictionary(Integer::fromSigned(-1)),
       uidDictionary(Integer::fromSigned(-1))},
      {"CF$UID beside another key", uidAndMore, uidAndMore},
      {"a UID", Uid{7}, Uid{7}},
      {"inside containers", Array{Value(inside), Date{2.5}},
       Array{Value([] {
               Dictionary d;
               d.set("when", Date{10});
               d.set("ref", Uid{0});
               return d;
             }()),
             Date{2}}},
      {"values the formats hold",
       Array{"text", Integer::fromSigned(-3), Real{0.1}, false, Data{"\x00\x01"}},
       Array{"text", Integer::fromSigned(-3), Real{0.1}, false, Data{"\x00\x01"}}},
      {"nested as deep as readers go", nested(detail::maxDepth, "x"),
       nested(detail::maxDepth, "x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Format format : {Format::xml, Format::binary}) {
      Value v = c.value;
      ASSERT_EQ(toWrittenForm(v, format), std::nullopt);
      EXPECT_EQ(v, format == Format::xml ? c.asXml : c.value);
      Result<Parsed> read = writtenAndRead(c.value, format);
      ASSERT_TRUE(read.ok()) << read.error().description;
      EXPECT_EQ(read->root, v);
    }
  }
}

TEST(WrittenForm, SaysWhyAValueCannotBeWritten) {
  struct Case {
    const char* name;
    Value value;
    bool inXml, inBinary;  // whether the format can hold it
    std::string problem;   // the start of what toWrittenForm says
  };
  Dictionary badKey;
  badKey.set("\xff", 1);
  const Case cases[] = {
      {"after the year 9999", Date{3e11}, false, true, "a date that the XML format cannot hold"},
      {"before the year 0000", Date{-1e11}, false, true, "a date that the XML format cannot hold"},
      {"not a number", Date{std::numeric_limits<double>::quiet_NaN()}, false, true,
       "a date that the XML format cannot hold"},
      {"a string that is not UTF-8", Array{"ok", "\xff"}, false, false,
       "a string that is not text"},
      {"a key that is not UTF-8", badKey, false, false, "a dictionary key that is not text"},
      {"nested too deep", nested(detail::maxDepth + 1, "x"), false, false,
       "containers nested deeper than"},
      // A UID is one container more in XML only.
      {"a UID at the deepest level", nested(detail::maxDepth, Uid{1}), false, true,
       "containers nested deeper than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Format format : {Format::xml, Format::binary}) {
      const bool holds = format == Format::xml ? c.inXml : c.inBinary;
      Value v = c.value;
      const std::optional<std::string> problem = toWrittenForm(v, format);
      if (holds) {
        EXPECT_EQ(problem, std::nullopt) << *problem;
        continue;
      }
      ASSERT_TRUE(problem);
      EXPECT_TRUE(problem->starts_with(c.problem)) << *problem;
      // Its file is refused, never read as another value.
      if (format == Format::xml) EXPECT_FALSE(writtenAndRead(c.value, format).ok());
    }
  }
}

}  // namespace
}  // namespace tarvo::plist
