// The quick reader of the XML property lists that writers make, for
// xml_reader.cpp; not for use elsewhere.
//
// Nearly every XML property list read is a writer's: the declaration and the
// DOCTYPE the format's writers put first, elements without attributes, white
// space between them, and text with few references. readUsualXml reads such
// a text in one tight pass and gives none for anything else, and for every
// fault; the full reader (xml_reader.cpp) then reads the text from the start,
// with every rule and error of the format. So the usual text is read
// quickly, and what a text means never depends on which reader read it: for
// a text it reads, readUsualXml gives the value the full reader gives.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "plist/plist.h"

namespace tarvo::plist::detail {

// The value of `text`, or none when it is not of the usual form or does not
// read. Observers hear what the full reader's would up to where it stops;
// `delivered` is how many root elements they heard, which the full reader,
// reading again, does not tell them twice.
std::optional<Value> readUsualXml(std::string_view text, const ReadObservers* observers,
                                  std::size_t& delivered);

// The full reader alone, for the tests that compare both readers.
Result<Value> parseXmlInFull(std::string_view text);

}  // namespace tarvo::plist::detail
