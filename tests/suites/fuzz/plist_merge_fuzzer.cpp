// Fuzz target for the index merge. The input is two property lists: a 2-byte
// big-endian length, that many bytes of the target index, and the source index
// in the rest. When both parse to arrays, mergePlistArrays(target, source):
// - is the ordered union: the target's distinct elements in order, then the
//   source's elements not already there, each value once at its first place;
// - holds no two equal elements and every element of both inputs;
// - changes nothing when the source (or the result itself) is merged again;
// - is written as XML that reads back as the merged array's XML image;
// - once its inputs are in their XML written form (as the index merge puts
//   them), holds only values that XML writes exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "migration/plist_merge.h"
#include "plist/plist.h"
#include "tests/suites/fuzz/fuzz_support.h"

using namespace tarvo;
using tarvo::fuzz::require;

namespace {

// Checking the order against a quadratic model is kept to inputs of this size.
constexpr std::size_t modelLimit = 256;

std::optional<plist::Array> parsedArray(std::string_view bytes) {
  Result<plist::Parsed> parsed = plist::parse(bytes);
  if (!parsed || parsed->root.asArray() == nullptr) return std::nullopt;
  return *parsed->root.asArray();
}

bool contains(const plist::Array& list, const plist::Value& v) {
  for (const plist::Value& e : list) {
    if (e == v) return true;
  }
  return false;
}

plist::Array orderedUnion(const plist::Array& target, const plist::Array& source) {
  plist::Array out;
  for (const plist::Array* list : {&target, &source}) {
    for (const plist::Value& e : *list) {
      if (!contains(out, e)) out.push_back(e);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t split = std::min<std::size_t>((std::size_t{data[0]} << 8) | data[1], size - 2);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::optional<plist::Array> target = parsedArray(rest.substr(0, split));
  std::optional<plist::Array> source = parsedArray(rest.substr(split));
  if (!target || !source) return 0;

  const plist::Array merged = mergePlistArrays(*target, *source);

  std::unordered_set<plist::Value, plist::ValueHash> distinct;
  for (const plist::Value& e : merged) {
    require(distinct.insert(e).second, "the merged array holds no two equal elements");
  }
  for (const plist::Array* list : {&*target, &*source}) {
    for (const plist::Value& e : *list) {
      require(distinct.count(e) == 1, "every element of both inputs is in the merged array");
    }
  }
  require(merged.size() <= target->size() + source->size(), "the merge adds nothing of its own");
  if (target->size() + source->size() <= modelLimit) {
    // Also checks that equal values hash equally, which the set above assumes.
    require(merged == orderedUnion(*target, *source), "the merge is the ordered union");
  }
  require(mergePlistArrays(merged, *source) == merged,
          "merging the same source again changes nothing");
  require(mergePlistArrays(merged, merged) == merged,
          "merging the result into itself changes nothing");

  plist::Value targetForm(*target);
  plist::Value sourceForm(*source);
  if (!plist::toWrittenForm(targetForm, plist::Format::xml) &&
      !plist::toWrittenForm(sourceForm, plist::Format::xml)) {
    const plist::Value mergedForm(mergePlistArrays(*targetForm.asArray(), *sourceForm.asArray()));
    Result<plist::Parsed> back = plist::parse(plist::writeXml(mergedForm));
    require(back.ok() && back->root == mergedForm, "a merge of written forms reads back exactly");
  }

  const plist::Value mergedValue(merged);
  Result<plist::Parsed> written = plist::parse(plist::writeXml(mergedValue));
  if (std::optional<plist::Value> expected = fuzz::xmlImage(mergedValue)) {
    require(written.ok() && written->root == *expected,
            "the merged array's XML reads back as that array");
  } else {
    require(!written.ok(),
            "an XML text the format cannot hold is refused, not read as another value");
  }
  return 0;
}
