// What the fuzz targets share: failing loudly, and the value that the XML
// text of a value reads back as.
//
// A target checks properties of the code under test and calls fuzzFailure()
// when one does not hold; that prints the reason and aborts, which libFuzzer
// (and the corpus replay test) reports together with the input.
#pragma once

#include <optional>
#include <string_view>

#include "plist/plist.h"

namespace tarvo::fuzz {

[[noreturn]] void fuzzFailure(std::string_view what);

inline void require(bool condition, std::string_view what) {
  if (!condition) fuzzFailure(what);
}

// The value parseXml(writeXml(v)) must give, or none when writeXml(v) must be
// refused instead: a model of the XML format's documented limits, kept apart
// from the codec's own plist::toWrittenForm so that each checks the other.
// - a date is read back in whole seconds, rounded down;
// - a dictionary holding only "CF$UID" with an integer of 0 or more is read
//   back as that UID (the form a UID is written in);
// - the text is refused when a date is not finite or falls outside the years
//   0000 to 9999, or when a UID's dictionary would be one container deeper
//   than readers accept.
std::optional<plist::Value> xmlImage(const plist::Value& v);

}  // namespace tarvo::fuzz
