// A small JSON writer for the --json report: objects, arrays, strings,
// numbers, booleans and null, indented by two blanks per level.
//
// Reals are written with 17 significant digits and a point, whatever the
// locale, as the codec writes them.
//
// Strings are taken as UTF-8 and always produce valid JSON: quotes,
// backslashes and control characters (below U+0020, and U+007F) are escaped
// (\", \\, \n, \t, \r, \b, \f, else \u00XX); a byte that is not part of a
// well-formed UTF-8 sequence (a stray continuation byte, a truncated or
// overlong sequence, a surrogate, a value above U+10FFFF) is replaced by
// U+FFFD, so a file name with such bytes shows the replacement character
// there. Everything else is copied as it is.
//
// The caller keeps the nesting right (a key before each value inside an
// object); the writer does not check it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plist/plist.h"

namespace tarvo {

// `text` as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);

// A property-list date (seconds since 2001-01-01T00:00:00Z) in ISO 8601, to
// the second (rounded down), in UTC: "YYYY-MM-DDTHH:MM:SSZ" for the years
// 0000 to 9999, and ISO 8601's expanded form, a sign and six digits
// ("+010000-01-01T00:00:00Z", "-000001-12-31T00:00:00Z"), for the years
// -999999 to 999999 beyond them. None for a date further out or not finite.
std::optional<std::string> isoDate(double secondsSinceReferenceDate);

class JsonWriter {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The key of the next value inside an object.
  void key(std::string_view name);

  void string(std::string_view text);
  void number(std::uintmax_t value);
  void boolean(bool value);
  void null();
  // A property-list value: dictionaries as objects, arrays as arrays,
  // integers and finite reals as numbers (others as null), dates as date()
  // writes them, data as base64 strings, UIDs as numbers.
  void plistValue(const plist::Value& value);
  // A date as an isoDate() string; one too far out for that as its number of
  // seconds since 2001-01-01T00:00:00Z; null when it is not finite.
  void date(double secondsSinceReferenceDate);

  // The text so far, ending with a newline once the outermost value is closed.
  const std::string& text() const { return out_; }

 private:
  void beforeValue();
  void open(char bracket);
  void close(char bracket);

  std::string out_;
  std::vector<bool> hasElements_;  // one per open container
  bool afterKey_ = false;
};

}  // namespace tarvo
