// The JSON writer's strings: whatever bytes a file name holds, the output is
// valid JSON.
#include "cli/json_writer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "tests/support/test_home.h"

namespace tarvo {
namespace {

TEST(JsonWriterTest, StringsAreEscapedOrReplaced) {
  struct Case {
    // Strings rather than C strings, since one input holds a NUL and is built with its length of
    // 9.
    std::string in, out;
  };
  const Case cases[] = {
      {"plain name.pdf", "\"plain name.pdf\""},
      {"quote \" backslash \\", "\"quote \\\" backslash \\\\\""},
      {"line\nbreak\ttab\rcr\b\f", "\"line\\nbreak\\ttab\\rcr\\b\\f\""},
      {std::string("nul\0one\x1f\x7f", 9), "\"nul\\u0000one\\u001f\\u007f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x84",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x84\""},
      {"stray \x80 byte", "\"stray \xEF\xBF\xBD byte\""},
      {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},
      // A surrogate without its partner, as a property-list string keeps one.
      {"surrogate \xED\xA0\x80", "\"surrogate \\ud800\""},
      {"cut short \xED\xA0", "\"cut short \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"too high \xF4\x90\x80\x80",
       "\"too high \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      // The C1 controls and the bidirectional ones never stand raw.
      {"next line \xC2\x85 csi \xC2\x9B"
       "31m",
       "\"next line \\u0085 csi \\u009b31m\""},
      {"nbsp \xC2\xA0", "\"nbsp \xC2\xA0\""},
      {"fdp\xE2\x80\xAE.exe \xE2\x81\xA6x\xE2\x81\xA9 \xE2\x80\x8F",
       "\"fdp\\u202e.exe \\u2066x\\u2069 \\u200f\""},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.in;
}

TEST(JsonWriterTest, NestingAndPropertyListValues) {
  // The keys are set in the order name, count, data, flag but expected as count, data, flag, name:
  // a dictionary is written sorted by key, so the output does not hang on insertion order.
  plist::Dictionary entry;
  entry.set("name", plist::Value("a\"b"));
  entry.set("count", plist::Value(plist::Integer::fromSigned(-3)));
  entry.set("data", plist::Value(plist::Data{"hi!"}));
  entry.set("flag", plist::Value(true));
  JsonWriter json;
  json.beginObject();
  json.key("list");
  json.beginArray();
  json.plistValue(plist::Value(entry));
  json.endArray();
  json.key("empty");
  json.beginArray();
  json.endArray();
  json.key("none");
  json.null();
  json.endObject();
  // Data comes out as base64 ("hi!" is aGkh), an empty array stays on one line, and closing the
  // outermost object adds the final line break.
  EXPECT_EQ(json.text(),
            "{\n  \"list\": [\n    {\n      \"count\": -3,\n      \"data\": \"aGkh\",\n"
            "      \"flag\": true,\n      \"name\": \"a\\\"b\"\n    }\n  ],\n"
            "  \"empty\": [],\n  \"none\": null\n}\n");
}

TEST(JsonWriterTest, DatesAreISO8601WithASignAndMoreDigitsWhereNeededOrTheNumber) {
  // Property-list dates count from 2001, so subtracting this lands on 1970. For 1234567.75, 14
  // days take 1209600 seconds and the remaining 24967 make 06:56:07, the fraction dropped.
  constexpr double reference = 978307200.0;  // 2001-01-01 in Unix seconds
  constexpr double day = 86400.0;
  struct Case {
    double secondsSinceReference;
    const char* json;
  };
  const Case cases[] = {
      {0, "\"2001-01-01T00:00:00Z\""},
      {-reference, "\"1970-01-01T00:00:00Z\""},
      {-0.5, "\"2000-12-31T23:59:59Z\""},  // rounded down, like the second it falls in
      {1234567.75, "\"2001-01-15T06:56:07Z\""},
      {-reference - 62167219200.0, "\"0000-01-01T00:00:00Z\""},  // year 0, four digits
      {-reference - 62167219200.0 - day, "\"-000001-12-31T00:00:00Z\""},
      {-reference + 253402300800.0, "\"+010000-01-01T00:00:00Z\""},
      {-reference + 253402300799.0, "\"9999-12-31T23:59:59Z\""},
      {-reference - 62167219200.0 + 60.0 * day, "\"0000-03-01T00:00:00Z\""},  // after 29 Feb 0
      {1e300, "1.0000000000000001e+300"},
      {-1e300, "-1.0000000000000001e+300"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  // A date too far off for a calendar is written as its plain number, and infinity and NaN as
  // null, because JSON has no number for them.
  for (const Case& c : cases) {
    JsonWriter json;
    json.plistValue(plist::Value(plist::Date{c.secondsSinceReference}));
    EXPECT_EQ(json.text(), c.json) << c.secondsSinceReference;
  }
}

// Under a locale whose decimal mark is a comma (made here with localedef, as
// Debian's locales package can), reals and dates are still JSON's.
TEST(JsonWriterTest, RealsKeepTheirPointUnderADecimalCommaLocale) {
  testing::TestHome scratch;
  const std::filesystem::path locales = scratch.home() / "locales";
  std::filesystem::create_directories(locales);
  const std::string make =
      "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  // Without localedef or the locale's source there is nothing to test against, so the test is
  // skipped rather than failed.
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no de_DE locale source to build from";
  ::setenv("LOCPATH", locales.c_str(), 1);
  // LOCPATH has to be set before this call, which is when the C library looks for the locale's
  // files.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  char shown[16];
  // Proves that printf-style output really uses the comma now; otherwise the check at the end
  // would pass without testing anything.
  std::snprintf(shown, sizeof shown, "%.2f", 1.25);
  EXPECT_STREQ(shown, "1,25") << "the locale is in effect";

  JsonWriter json;
  json.beginArray();
  json.plistValue(plist::Value(plist::Real{1.25}));
  // This date falls back to a number, so it takes the real-number path under the comma locale as
  // well.
  json.plistValue(plist::Value(plist::Date{1e300}));
  json.endArray();
  // The locale belongs to the whole process, so it is put back before later tests format numbers.
  std::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
  EXPECT_EQ(json.text(), "[\n  1.25,\n  1.0000000000000001e+300\n]\n");
}

}  // namespace
}  // namespace tarvo
