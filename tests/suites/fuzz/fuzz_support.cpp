/*
 * Predicts a value's XML round trip by a recursive walk that rebuilds arrays and dictionaries from
 * the images of their elements. A single refused element empties the result at every level above
 * it, so the whole value is refused. The failure helper is separate from that walk and ends the
 * process.
 */
#include "tests/suites/fuzz/fuzz_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarvo::fuzz {

namespace {

// Containers readers accept inside one another (as the codec documents).
constexpr int maxContainerDepth = 512;
// 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z as seconds since 2001-01-01.
constexpr double firstWritableDate = -63145526400.0;
// Exclusive bound, unlike the first date, which is itself accepted.
constexpr double endOfWritableDates = 252423993600.0;

// `depth` is the number of containers around `v`.
std::optional<plist::Value> image(const plist::Value& v, int depth) {
  switch (v.kind()) {
    case plist::Kind::string:
      return v;
    case plist::Kind::date: {
      const double t = v.asDate()->secondsSinceReferenceDate;
      if (!std::isfinite(t)) return std::nullopt;
      // Floor, not truncation: -0.5 becomes -1. The range is tested after rounding, so a fraction
      // within the last second of 9999 still passes.
      const double whole = std::floor(t);
      if (whole < firstWritableDate || whole >= endOfWritableDates) return std::nullopt;
      return plist::Value(plist::Date{whole});
    }
    case plist::Kind::uid:
      // The UID is written as a dictionary, which counts as one more container: depth 511 passes,
      // 512 is refused.
      if (depth + 1 > maxContainerDepth) return std::nullopt;
      return v;
    case plist::Kind::array: {
      plist::Array out;
      for (const plist::Value& e : *v.asArray()) {
        std::optional<plist::Value> i = image(e, depth + 1);
        if (!i) return std::nullopt;
        out.push_back(std::move(*i));
      }
      return plist::Value(std::move(out));
    }
    case plist::Kind::dictionary: {
      plist::Dictionary out;
      for (const plist::DictionaryEntry& e : *v.asDictionary()) {
        std::optional<plist::Value> i = image(e.value, depth + 1);
        if (!i) return std::nullopt;
        out.set(e.key, std::move(*i));
      }
      // Tested on the rebuilt entries, so in {CF$UID: {CF$UID: 5}} the inner dictionary becomes a
      // UID and the outer stays a dictionary.
      if (out.size() == 1 && out.begin()->key.view() == "CF$UID") {
        const plist::Integer* n = out.begin()->value.asInteger();
        if (n != nullptr && !n->isNegative()) return plist::Value(plist::Uid{*n->asUint64()});
      }
      return plist::Value(std::move(out));
    }
    case plist::Kind::integer:
    case plist::Kind::real:
    case plist::Kind::boolean:
    case plist::Kind::data:
      return v;
  }
  return v;
}

}  // namespace

void fuzzFailure(std::string_view what) {
  // A string_view need not end in a null, so the precision bounds the read.
  std::fprintf(stderr, "fuzz property violated: %.*s\n", static_cast<int>(what.size()),
               what.data());
  std::abort();
}

std::optional<plist::Value> xmlImage(const plist::Value& v) { return image(v, 0); }

}  // namespace tarvo::fuzz
