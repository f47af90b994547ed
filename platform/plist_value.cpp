// Integer, Dictionary and the by-value equality and hashing of plist values.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/plist.h"

namespace tarvo::plist {

std::optional<std::int64_t> Integer::asInt64() const {
  // A negative value is stored as two's complement bits, so the cast restores it: fromSigned(-1)
  // keeps 64 one-bits, which convert back to -1.
  if (negative_) return static_cast<std::int64_t>(bits_);
  if (bits_ > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(bits_);
}

std::optional<std::uint64_t> Integer::asUint64() const {
  if (negative_) return std::nullopt;
  return bits_;
}

std::string Integer::toString() const {
  // Magnitude of a negative value as unsigned, so INT64_MIN needs no special case.
  std::uint64_t magnitude = negative_ ? (~bits_ + 1) : bits_;
  // The longest text is 20 characters: the 20 digits of UINT64_MAX, or a '-' and the 19 digits of
  // INT64_MIN.
  char buffer[24];
  char* end = buffer + sizeof buffer;
  char* p = end;
  // Digits are filled in from the end of the buffer, lowest first; testing after the step makes
  // zero give "0" rather than an empty string.
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative_) *--p = '-';
  return std::string(p, end);
}

namespace {

struct KeyLess {
  bool operator()(const DictionaryEntry& e, std::string_view key) const { return e.key < key; }
};

}  // namespace

const Value* Dictionary::find(std::string_view key) const {
  // The search lands on the first entry whose key is not less than the wanted one, which may be a
  // greater key or the end, hence both tests below.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  if (it == entries_.end() || it->key != key) return nullptr;
  return &it->value;
}

Value* Dictionary::find(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  if (it == entries_.end() || it->key != key) return nullptr;
  return &it->value;
}

void Dictionary::set(std::string key, Value value) {
  // Readers and writers usually set keys in ascending order: appending then
  // costs nothing, so building a dictionary stays linear.
  if (entries_.empty() || entries_.back().key < key) {
    entries_.push_back(DictionaryEntry{std::move(key), std::move(value)});
    return;
  }
  // Here the key is not above the last one, so the search finds either its equal, whose value is
  // replaced, or the place where inserting keeps the entries sorted.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), std::string_view(key), KeyLess{});
  if (it != entries_.end() && it->key == key) {
    it->value = std::move(value);
    return;
  }
  entries_.insert(it, DictionaryEntry{std::move(key), std::move(value)});
}

std::optional<Dictionary> Dictionary::fromEntries(Entries entries, std::string* duplicateKey) {
  auto byKey = [](const DictionaryEntry& a, const DictionaryEntry& b) { return a.key < b.key; };
  if (!std::is_sorted(entries.begin(), entries.end(), byKey)) {
    std::stable_sort(entries.begin(), entries.end(), byKey);
  }
  // Sorting has put equal keys side by side, so comparing neighbours finds any duplicate: keys b,
  // a, b become a, b, b and the last pair reports b.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i - 1].key == entries[i].key) {
      if (duplicateKey != nullptr) *duplicateKey = entries[i].key;
      return std::nullopt;
    }
  }
  Dictionary d;
  d.entries_ = std::move(entries);
  return d;
}

bool Dictionary::erase(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  if (it == entries_.end() || it->key != key) return false;
  entries_.erase(it);
  return true;
}

bool operator==(const Dictionary& a, const Dictionary& b) {
  if (a.entries_.size() != b.entries_.size()) return false;
  // Both sides are sorted with unique keys, so equal dictionaries hold the same key at each index
  // and one parallel pass is enough.
  for (std::size_t i = 0; i < a.entries_.size(); ++i) {
    if (a.entries_[i].key != b.entries_[i].key) return false;
    if (!(a.entries_[i].value == b.entries_[i].value)) return false;
  }
  return true;
}

namespace {

// NaN equals NaN (and -0.0 equals 0.0) so that equality is an equivalence.
bool sameReal(double a, double b) {
  if (std::isnan(a)) return std::isnan(b);
  return a == b;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  // Besides keeping the integer 1 apart from true, this guarantees that the typed pointers taken
  // from b below are not null.
  if (a.v_.index() != b.v_.index()) return false;
  switch (a.kind()) {
    case Kind::string:
      return *a.asString() == *b.asString();
    case Kind::integer:
      return *a.asInteger() == *b.asInteger();
    case Kind::real:
      return sameReal(a.asReal()->value, b.asReal()->value);
    case Kind::boolean:
      return *a.asBoolean() == *b.asBoolean();
    case Kind::date:
      return sameReal(a.asDate()->secondsSinceReferenceDate, b.asDate()->secondsSinceReferenceDate);
    case Kind::data:
      return a.asData()->bytes == b.asData()->bytes;
    case Kind::array:
      return *a.asArray() == *b.asArray();
    case Kind::dictionary:
      return *a.asDictionary() == *b.asDictionary();
    case Kind::uid:
      return a.asUid()->value == b.asUid()->value;
  }
  return false;
}

namespace {

// 64-bit mixing (the finaliser of a well-known avalanche hash); cheap and good
// enough that arrays of many similar small dictionaries spread well.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  // The shifted copies of h make the result depend on the order of calls, so arrays with the same
  // elements in another order normally hash differently.
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

std::uint64_t hashBytes(std::string_view s) {
  // FNV-1a over the bytes, processed 8 at a time where possible.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ s.size();
  std::size_t i = 0;
  // Eleven bytes take one round here for the first eight, then three single-byte rounds in the
  // loop below.
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    // Copying avoids an unaligned read; the word follows the machine's byte order, so hashes must
    // not be stored or compared across platforms.
    std::memcpy(&word, s.data() + i, 8);
    h = (h ^ word) * 0x100000001b3ULL;
    // Multiplication carries only upwards, so the high bits are folded back down before the next
    // word.
    h ^= h >> 29;
  }
  for (; i < s.size(); ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 0x100000001b3ULL;
  return h;
}

std::uint64_t hashReal(double d) {
  // NaNs with different bit patterns compare equal, so they must share one hash.
  if (std::isnan(d)) return 0x7ff8000000000000ULL;
  if (d == 0) return 0;  // 0.0 and -0.0 are equal
  return std::bit_cast<std::uint64_t>(d);
}

std::uint64_t hashOf(const Value& v) {
  // Starting from the kind separates values with the same payload, such as the integer 1 and true.
  std::uint64_t h = static_cast<std::uint64_t>(v.kind()) + 1;
  switch (v.kind()) {
    case Kind::string:
      return mix(h, hashBytes(*v.asString()));
    case Kind::integer: {
      const Integer& i = *v.asInteger();
      if (auto s = i.asInt64()) return mix(h, static_cast<std::uint64_t>(*s));
      // Integers above INT64_MAX share their bits with negative ones: UINT64_MAX and -1 are both
      // all ones. Changing the seed keeps their hashes apart.
      return mix(h ^ 0x55, *i.asUint64());
    }
    case Kind::real:
      return mix(h, hashReal(v.asReal()->value));
    case Kind::boolean:
      return mix(h, *v.asBoolean() ? 1 : 0);
    case Kind::date:
      return mix(h, hashReal(v.asDate()->secondsSinceReferenceDate));
    case Kind::data:
      return mix(h, hashBytes(v.asData()->bytes));
    case Kind::array:
      h = mix(h, v.asArray()->size());
      for (const Value& e : *v.asArray()) h = mix(h, hashOf(e));
      return h;
    case Kind::dictionary:
      // Entries are kept sorted, so an ordered combination is consistent with equality.
      h = mix(h, v.asDictionary()->size());
      for (const DictionaryEntry& e : *v.asDictionary()) {
        h = mix(h, hashBytes(e.key));
        h = mix(h, hashOf(e.value));
      }
      return h;
    case Kind::uid:
      return mix(h, v.asUid()->value);
  }
  return h;
}

}  // namespace

std::size_t hashValue(const Value& value) { return static_cast<std::size_t>(hashOf(value)); }

}  // namespace tarvo::plist
