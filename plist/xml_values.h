// The texts of XML property-list values, read the one way both XML readers
// share (xml_reader.cpp reads every text, xml_quick_reader.cpp the usual
// ones); not for use elsewhere.
//
// Each reader of a value text gives true and the value, or false and, when
// `reason` is given, why the text is no such value: the words an Error
// shows, without the offset, which the caller adds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plist/plist.h"

namespace tarvo::plist::detail {

// A value for an error text: quoted, at most 40 bytes, controls shown as '?',
// so that the error stays one line.
std::string quoted(std::string_view s);

// The text of <integer>, <real>, <date> and <data>, white space around it
// allowed. The numbers come as themselves, for the caller to make the value
// where it belongs.
bool readInteger(std::string_view text, Integer& out, std::string* reason);
// The same for up to 18 decimal digits alone, as writers write most
// integers (no such text overflows); false, having done nothing, for any
// other text. readInteger reads these too: this is only its quick path, for
// a caller to inline.
inline bool readShortDecimal(std::string_view text, Integer& out) {
  if (text.empty() || text.size() > 18) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit > 9) return false;
    value = value * 10 + digit;
  }
  out = Integer::fromUnsigned(value);
  return true;
}
bool readReal(std::string_view text, Real& out, std::string* reason);
// The day of the date read before: a run of dates of one day, as the
// dates at which a list's entries were added often are, has its calendar
// day read and checked once.
struct LastDateDay {
  char text[10] = {};     // YYYY-MM-DD
  std::int64_t days = 0;  // since 1970-01-01
  bool known = false;
};
bool readDate(std::string_view text, Date& out, std::string* reason, LastDateDay* last = nullptr);
bool readData(std::string_view text, Value& out, std::string* reason);

// Appends raw text with its references ("&amp;", "&#x41;", ...) decoded.
bool appendDecoded(std::string_view text, std::string& out, std::string* reason);

// The UID that a dictionary holding only "CF$UID" with an integer of 0 or
// more stands for: the form the writer gives a UID.
std::optional<Uid> uidOf(const Dictionary& d);

}  // namespace tarvo::plist::detail
