// The JSON writer's strings: whatever bytes a file name holds, the output is
// valid JSON.
#include "cli/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo {
namespace {

// Pins the JSON writer's output byte for byte. Single strings go through jsonString, from plain
// text over control characters to malformed UTF-8. One nested document is then built call by call
// on a JsonWriter and read back with text(), which covers indentation, empty arrays, null and
// property-list values.
TEST(JsonWriterTest, StringsAreEscapedOrReplaced) {
  struct Case {
    std::string in, out;
  };
  // A malformed sequence gives one U+FFFD, the bytes EF BF BD, for each of its bytes: the cut E2
  // 82 gives two, the too high F4 90 80 80 four. The NUL case passes its length, 9, because a
  // plain literal would end at the NUL.
  const Case cases[] = {
      {"plain name.pdf", "\"plain name.pdf\""},
      {"quote \" backslash \\", "\"quote \\\" backslash \\\\\""},
      {"line\nbreak\ttab\rcr\b\f", "\"line\\nbreak\\ttab\\rcr\\b\\f\""},
      {std::string("nul\0one\x1f\x7f", 9), "\"nul\\u0000one\\u001f\\u007f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x84", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x84\""},
      {"stray \x80 byte", "\"stray \xEF\xBF\xBD byte\""},
      {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},
      // A surrogate without its partner, as a property-list string keeps one.
      {"surrogate \xED\xA0\x80", "\"surrogate \\ud800\""},
      {"cut short \xED\xA0", "\"cut short \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"too high \xF4\x90\x80\x80", "\"too high \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.in;
}

TEST(JsonWriterTest, NestingAndPropertyListValues) {
  // The entries are set with name first, but the expected text has them in key order: count, data,
  // flag, name.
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
  EXPECT_EQ(json.text(),
            "{\n  \"list\": [\n    {\n      \"count\": -3,\n      \"data\": \"aGkh\",\n"
            "      \"flag\": true,\n      \"name\": \"a\\\"b\"\n    }\n  ],\n"
            "  \"empty\": [],\n  \"none\": null\n}\n");
}

}  // namespace
}  // namespace tarvo
