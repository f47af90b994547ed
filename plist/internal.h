// Helpers shared by the property-list codec files; not for use elsewhere.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/calendar.h"
#include "base/utf8.h"
#include "plist/plist.h"

namespace tarvo::plist::detail {

// Makes a dictionary as a reader reads one, entry by entry, straight into
// the block it ends in: the block is made for the number of entries
// expected (readers expect the size of the dictionary read before at the
// same depth, as the entries of a list mostly have one shape), grows when
// more come, and is cut to the exact size at the end only when that was
// wrong. So the entries are neither gathered elsewhere nor copied.
class DictionaryBuilder {
 public:
  // Starts another dictionary, of about `expected` entries; the builder
  // must hold none (fresh, or finished).
  void start(std::size_t expected) { expected_ = std::max<std::size_t>(1, expected); }
  // A new last entry: `key`, and an empty value to be made over.
  Value& add(std::string_view key) {
    Dictionary& d = dictionary_;
    if (d.size_ == d.capacity_) grow();
    DictionaryEntry* entry = d.entries_ + d.size_;
    std::construct_at(&entry->key, key);
    std::construct_at(&entry->value);
    ++d.size_;
    return entry->value;
  }
  // The same for a key held in place (of up to 15 bytes): copied as the
  // bytes it is, as keys may be (see Value), with no look at its text.
  Value& addShortKey(const Key& key) {
    Dictionary& d = dictionary_;
    if (d.size_ == d.capacity_) grow();
    DictionaryEntry* entry = d.entries_ + d.size_;
    std::memcpy(static_cast<void*>(&entry->key), static_cast<const void*>(&key), sizeof key);
    std::construct_at(&entry->value);
    ++d.size_;
    return entry->value;
  }
  // The value of the last entry added.
  Value& last() { return dictionary_.entries_[dictionary_.size_ - 1].value; }
  std::size_t size() const { return dictionary_.size_; }
  // The dictionary of the entries added, sorted by key; a key added more
  // than once keeps the value added last. The builder then holds none.
  // `sorted` tells that the keys were added in strictly ascending order.
  Dictionary finish(bool sorted = false);

 private:
  void grow();

  Dictionary dictionary_;
  std::size_t expected_ = 1;
};

// Nesting depth (containers within containers) that readers accept.
inline constexpr int maxDepth = 512;

// The memory the values read from one binary file may take, as the reader
// estimates it while it expands shared objects: 8 times the file's size, at
// least 256 MiB (one 10 KiB value shared by thousands of entries is honest
// and small) and at most 2 GiB. Far beyond what an honest index or
// preferences file makes, far below what would end the process; and a large
// file cannot grow into an index many times its size (a 30 MB file into
// more than 256 MiB of values).
inline std::uint64_t valueBudget(std::uint64_t fileSize) {
  constexpr std::uint64_t least = std::uint64_t{256} << 20;
  constexpr std::uint64_t most = std::uint64_t{2} << 30;
  constexpr std::uint64_t times = 8;
  return fileSize >= most / times ? most : std::max(least, fileSize * times);
}

// The reason given when memory runs out while a file is read anyway.
inline constexpr std::string_view outOfMemoryText = "not enough memory to read it";

// About this much text the piecewise writers (writeXml, describeOrderedSet)
// hand to their sink at a time: large enough that the writes cost nothing,
// small against the text of a long list.
inline constexpr std::size_t textPieceSize = std::size_t{1} << 20;

// Seconds from 1970-01-01T00:00:00Z to 2001-01-01T00:00:00Z.
inline constexpr std::int64_t referenceDateUnixSeconds = 978307200;

// How text in a Value is held: UTF-8, except that a UTF-16 surrogate that has
// no partner (binary files can hold one, and the platform keeps it) is the
// three-byte form of its code point, ED A0 80 to ED BF BF. A high surrogate
// is never followed by a low one there: a pair is its character's four bytes.
using tarvo::Surrogates;

using tarvo::decodeUtf8;

using tarvo::isHighSurrogate;
using tarvo::isLowSurrogate;

// The UTF-16 code units of text held as a Value holds it; a byte that is not
// part of such text (only possible in values built by code) becomes U+FFFD.
inline std::u16string utf16Units(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::optional<char32_t> cp = decodeUtf8(s, i, Surrogates::accepted);
    if (!cp) {
      out.push_back(static_cast<char16_t>(0xFFFD));
      ++i;
    } else if (*cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((*cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((*cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(*cp));
    }
  }
  return out;
}

// Whether `s` is text as a Value holds it (see Surrogates): UTF-8 with
// unpaired surrogates, but no pair written as two surrogates.
inline bool isValueText(std::string_view s) {
  std::size_t i = 0;
  bool afterHigh = false;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      afterHigh = false;
      continue;
    }
    std::optional<char32_t> cp = decodeUtf8(s, i, Surrogates::accepted);
    if (!cp || (afterHigh && isLowSurrogate(*cp))) return false;
    afterHigh = isHighSurrogate(*cp);
  }
  return true;
}

using tarvo::appendUtf8;

// Appends one UTF-16 code unit (or a whole code point) to text held as a
// Value holds it: a low surrogate right after an unpaired high one joins it
// into the pair's character.
inline void appendUtf16Unit(std::string& out, char32_t u) {
  if (isLowSurrogate(u) && out.size() >= 3) {
    const auto* tail = reinterpret_cast<const unsigned char*>(out.data() + out.size() - 3);
    if (tail[0] == 0xED && tail[1] >= 0xA0 && tail[1] <= 0xAF) {
      const char32_t high = 0xD000 | ((tail[1] & 0x3Fu) << 6) | (tail[2] & 0x3Fu);
      out.resize(out.size() - 3);
      appendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
      return;
    }
  }
  appendUtf8(out, u);
}

using tarvo::civilFromUnixSeconds;
using tarvo::CivilTime;
using tarvo::daysFromCivil;

// Whole seconds since 1970 of a date, floored, when it is in a range whose
// calendar text has a four-digit year (0000 to 9999); else none.
inline std::optional<std::int64_t> unixSecondsOfDate(double secondsSinceReferenceDate) {
  // 0000-01-01 and 10000-01-01 relative to 2001-01-01, with margin.
  if (!(secondsSinceReferenceDate > -64e9 && secondsSinceReferenceDate < 254e9))
    return std::nullopt;
  auto t =
      static_cast<std::int64_t>(std::floor(secondsSinceReferenceDate)) + referenceDateUnixSeconds;
  CivilTime c = civilFromUnixSeconds(t);
  if (c.year < 0 || c.year > 9999) return std::nullopt;
  return t;
}

// 17 significant digits, as "%.17g" gives, independent of the locale.
inline std::string realText17(double d) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17);
  return std::string(buf, r.ptr);
}

}  // namespace tarvo::plist::detail
