// Fuzz target for the property-list codec: any bytes either fail to parse or
// give a value that both writers write so that it reads back. For a value
// that parses:
// - its binary text parses back (as binary) to an equal value, with an equal
//   hash, and the writers then give the same texts again;
// - its XML text parses back (as XML) to the value's XML image (see
//   xmlImage), or is refused exactly where the XML format cannot hold it;
// - plist::toWrittenForm gives those same values (and refusals) in both
//   formats: what the merge writes is what it compared;
// - describing it does not fail.
// And an XML text reads as the full reader alone reads it (the value or the
// error), whichever reader read it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plist/plist.h"
#include "plist/xml_quick_reader.h"
#include "tests/suites/fuzz/fuzz_support.h"

using namespace tarvo;
using tarvo::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Result<plist::Parsed> parsed = plist::parse(input);
  if (!input.starts_with("bplist")) {
    const Result<plist::Value> full = plist::detail::parseXmlInFull(input);
    require(full.ok() == parsed.ok(), "both XML readers read a text or both refuse it");
    require(full.ok() ? full.value() == parsed->root
                      : full.error().description == parsed.error().description,
            "both XML readers give the same value or the same error");
  }
  if (!parsed) {
    const std::string& reason = parsed.error().description;
    require(reason.find('\n') == std::string::npos, "an error description is one line");
    require(
        reason.starts_with("XML property list: ") || reason.starts_with("binary property list: "),
        "an error description names the format");
    return 0;
  }
  const plist::Value& value = parsed->root;
  (void)plist::describe(value);

  plist::Value binaryForm = value;
  require(!plist::toWrittenForm(binaryForm, plist::Format::binary) && binaryForm == value,
          "a parsed value's binary written form is the value itself");

  const std::string binary = plist::writeBinary(value);
  Result<plist::Parsed> fromBinary = plist::parse(binary);
  require(fromBinary.ok(), "the binary text of a parsed value parses");
  require(fromBinary->format == plist::Format::binary, "the binary text is read as binary");
  require(fromBinary->root == value, "the binary text reads back as an equal value");
  require(plist::hashValue(fromBinary->root) == plist::hashValue(value),
          "equal values hash equally");
  require(plist::writeBinary(fromBinary->root) == binary,
          "binary -> value -> binary gives the same bytes");

  const std::string xml = plist::writeXml(value);
  require(plist::writeXml(fromBinary->root) == xml,
          "value -> binary -> value -> XML gives the same text");
  Result<plist::Parsed> fromXml = plist::parse(xml);
  const std::optional<plist::Value> expected = fuzz::xmlImage(value);
  plist::Value xmlForm = value;
  const std::optional<std::string> problem = plist::toWrittenForm(xmlForm, plist::Format::xml);
  if (!expected) {
    require(problem.has_value(),
            "what the XML format cannot hold is reported before it is written");
    require(!fromXml.ok(),
            "an XML text the format cannot hold is refused, not read as another value");
    return 0;
  }
  require(!problem && xmlForm == *expected, "the XML written form is the value's XML image");
  require(fromXml.ok(), "the XML text of a parsed value parses");
  require(fromXml->format == plist::Format::xml, "the XML text is read as XML");
  require(fromXml->root == *expected, "the XML text reads back as the value's XML image");
  require(plist::writeXml(fromXml->root) == xml, "XML -> value -> XML gives the same text");
  return 0;
}
