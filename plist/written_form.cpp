// What a value reads back as once written, and what cannot be written.
#include <cmath>
#include <cstring>
#include <string>

#include "plist/internal.h"
#include "plist/plist.h"

namespace tarvo::plist {

namespace {

constexpr std::string_view uidKey = "CF$UID";

// Whether `s` is text as a Value holds it; ASCII, by far the most common,
// is passed over eight bytes at a time.
bool isText(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  // `i` is where a character starts: all before it is ASCII.
  return detail::isValueText(s.substr(i));
}

class WrittenForm {
 public:
  WrittenForm(Format format, bool* changed) : xml_(format == Format::xml), changed_(changed) {}

  // `depth`: the containers around `v`.
  std::optional<std::string> convert(Value& v, int depth) {
    switch (v.kind()) {
      case Kind::string:
        if (!isText(*v.asString())) return "a string that is not text";
        return std::nullopt;
      case Kind::date:
        if (xml_) {
          const double seconds = v.asDate()->secondsSinceReferenceDate;
          if (!detail::unixSecondsOfDate(seconds)) {
            return "a date that the XML format cannot hold (" + detail::realText17(seconds) + " s)";
          }
          if (std::floor(seconds) != seconds) {
            v = Date{std::floor(seconds)};
            noteChange();
          }
        }
        return std::nullopt;
      case Kind::uid:
        // Written as a dictionary: one container more.
        if (xml_ && depth + 1 > detail::maxDepth) return nestingProblem();
        return std::nullopt;
      case Kind::array:
        if (depth + 1 > detail::maxDepth) return nestingProblem();
        for (Value& e : *v.asArray()) {
          if (std::optional<std::string> problem = convert(e, depth + 1)) return problem;
        }
        return std::nullopt;
      case Kind::dictionary: {
        if (depth + 1 > detail::maxDepth) return nestingProblem();
        Dictionary& d = *v.asDictionary();
        for (const DictionaryEntry& e : d) {
          if (!isText(e.key)) return "a dictionary key that is not text";
          // Only the value changes, never a key, so the order of the entries
          // stays as the dictionary keeps it.
          if (std::optional<std::string> problem =
                  convert(const_cast<Value&>(e.value), depth + 1)) {
            return problem;
          }
        }
        if (xml_ && d.size() == 1 && d.begin()->key == uidKey) {
          const Integer* n = d.begin()->value.asInteger();
          if (n != nullptr && !n->isNegative()) {
            v = Uid{*n->asUint64()};
            noteChange();
          }
        }
        return std::nullopt;
      }
      case Kind::integer:
      case Kind::real:
      case Kind::boolean:
      case Kind::data:
        return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  static std::string nestingProblem() {
    return "containers nested deeper than " + std::to_string(detail::maxDepth);
  }

  void noteChange() {
    if (changed_ != nullptr) *changed_ = true;
  }

  bool xml_;
  bool* changed_;
};

}  // namespace

std::optional<std::string> toWrittenForm(Value& value, Format format, bool* changed) {
  return WrittenForm(format, changed).convert(value, 0);
}

}  // namespace tarvo::plist
