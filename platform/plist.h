// Property lists: one value type, and a strict codec for the XML format
// (version 1.0) and the binary format ("bplist00").
//
// Reading is strict and bounded: a malformed, truncated or hostile file
// (excessive nesting, counts or offsets out of range, reference cycles in a
// binary file, a DOCTYPE that declares entities, invalid UTF-8, an unknown
// element) is an Error with a one-line reason; it never crashes, hangs or
// yields a silently different value. Nothing is fetched from outside and no
// entity is expanded.
//
// Writing XML follows the layout the platform's own writer produces: the XML
// declaration, the DOCTYPE, `<plist version="1.0">`, one tab of indentation per
// level, dictionary keys sorted, reals and dates written as the platform writes
// them. XML -> value -> binary -> value -> XML gives back the same text.
//
// Equality and hashing are by value: dictionaries are equal whatever the order
// of their keys in a file; strings compare byte for byte (UTF-8 of the same
// UTF-16 units), case-sensitive, without Unicode normalisation; values of
// different kinds are never equal (the integer 1, the real 1.0 and true are
// three different values); reals compare as numbers (0.0 == -0.0; NaN equals
// NaN so that equality stays an equivalence); dates by instant; data by bytes.
//
// Thread safety: values are plain data; distinct values may be used from
// different threads, and a value that is not modified may be shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace tarvo::plist {

class Value;
struct DictionaryEntry;

using Array = std::vector<Value>;

// An exact integer in the range [INT64_MIN, UINT64_MAX]. XML files hold
// signed 64-bit values (and unsigned ones written as digits); binary files can
// also hold unsigned 64-bit values above INT64_MAX, which are kept exactly.
class Integer {
 public:
  constexpr Integer() = default;
  static constexpr Integer fromSigned(std::int64_t v) {
    return Integer(static_cast<std::uint64_t>(v), v < 0);
  }
  static constexpr Integer fromUnsigned(std::uint64_t v) { return Integer(v, false); }

  constexpr bool isNegative() const { return negative_; }
  // The value as int64 when it fits, else none.
  std::optional<std::int64_t> asInt64() const;
  // The value as uint64 when it is not negative, else none.
  std::optional<std::uint64_t> asUint64() const;
  // Decimal digits, with a leading '-' when negative.
  std::string toString() const;

  friend constexpr bool operator==(const Integer&, const Integer&) = default;

 private:
  constexpr Integer(std::uint64_t bits, bool negative) : bits_(bits), negative_(negative) {}
  std::uint64_t bits_ = 0;  // two's complement bits when negative_, else the value
  bool negative_ = false;
};

struct Real {
  double value = 0;
};

// An instant, as seconds relative to 2001-01-01T00:00:00Z (negative before).
struct Date {
  double secondsSinceReferenceDate = 0;
};

struct Data {
  std::string bytes;
};

// The binary format's UID kind (object references of keyed archives). The XML
// writer writes it as a dictionary holding the key "CF$UID" and the integer,
// which reads back as that dictionary.
struct Uid {
  std::uint64_t value = 0;
};

// A dictionary with string keys. Keys are unique and kept in ascending byte
// order, whatever the order in which they were read or set, so equality and
// hashing do not depend on order.
class Dictionary {
 public:
  using Entries = std::vector<DictionaryEntry>;

  // Defined below DictionaryEntry: clang requires the entry type to be
  // complete where the entries are destroyed, copied or counted.
  Dictionary();
  ~Dictionary();
  Dictionary(const Dictionary&);
  Dictionary(Dictionary&&) noexcept;
  Dictionary& operator=(const Dictionary&);
  Dictionary& operator=(Dictionary&&) noexcept;

  // Builds a dictionary from entries in any order in O(n log n). When two
  // entries have the same key the result is none and, if `duplicateKey` is
  // given, it receives that key. (set() keeps the order by insertion, which is
  // linear per call unless keys come in ascending order; readers use this.)
  static std::optional<Dictionary> fromEntries(Entries entries, std::string* duplicateKey = nullptr);

  std::size_t size() const;
  bool empty() const;
  // The value under `key`, or nullptr. The pointer is valid until the
  // dictionary is modified.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Sets `key` to `value`, replacing any earlier value.
  void set(std::string key, Value value);
  // Removes `key`; true when it was present.
  bool erase(std::string_view key);

  Entries::const_iterator begin() const { return entries_.begin(); }
  Entries::const_iterator end() const { return entries_.end(); }

  friend bool operator==(const Dictionary&, const Dictionary&);

 private:
  Entries entries_;  // sorted by key, unique
};

enum class Kind { string, integer, real, boolean, date, data, array, dictionary, uid };

class Value {
 public:
  Value() : v_(std::string()) {}
  Value(std::string s) : v_(std::move(s)) {}  // NOLINT: values convert implicitly
  Value(const char* s) : v_(std::string(s)) {}  // NOLINT
  Value(Integer i) : v_(i) {}                 // NOLINT
  Value(Real r) : v_(r) {}                    // NOLINT
  Value(bool b) : v_(b) {}                    // NOLINT
  Value(Date d) : v_(d) {}                    // NOLINT
  Value(Data d) : v_(std::move(d)) {}         // NOLINT
  Value(Array a) : v_(std::move(a)) {}        // NOLINT
  Value(Dictionary d) : v_(std::move(d)) {}   // NOLINT
  Value(Uid u) : v_(u) {}                     // NOLINT

  Kind kind() const { return static_cast<Kind>(v_.index()); }

  // Typed access: a pointer to the held value when it has that kind, else nullptr.
  const std::string* asString() const { return std::get_if<std::string>(&v_); }
  std::string* asString() { return std::get_if<std::string>(&v_); }
  const Integer* asInteger() const { return std::get_if<Integer>(&v_); }
  const Real* asReal() const { return std::get_if<Real>(&v_); }
  const bool* asBoolean() const { return std::get_if<bool>(&v_); }
  const Date* asDate() const { return std::get_if<Date>(&v_); }
  const Data* asData() const { return std::get_if<Data>(&v_); }
  const Array* asArray() const { return std::get_if<Array>(&v_); }
  Array* asArray() { return std::get_if<Array>(&v_); }
  const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&v_); }
  Dictionary* asDictionary() { return std::get_if<Dictionary>(&v_); }
  const Uid* asUid() const { return std::get_if<Uid>(&v_); }

  friend bool operator==(const Value&, const Value&);

 private:
  // Order matches Kind.
  std::variant<std::string, Integer, Real, bool, Date, Data, Array, Dictionary, Uid> v_;
};

struct DictionaryEntry {
  std::string key;
  Value value;
};

inline Dictionary::Dictionary() = default;
inline Dictionary::~Dictionary() = default;
inline Dictionary::Dictionary(const Dictionary&) = default;
inline Dictionary::Dictionary(Dictionary&&) noexcept = default;
inline Dictionary& Dictionary::operator=(const Dictionary&) = default;
inline Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }

// A hash consistent with operator==.
std::size_t hashValue(const Value& value);

struct ValueHash {
  std::size_t operator()(const Value& v) const { return hashValue(v); }
};

enum class Format { xml, binary };

struct Parsed {
  Value root;
  Format format = Format::xml;
};

// Reads a property list in either format, told apart by its first bytes
// ("bplist" starts a binary one). An Error's description is one line that
// begins "XML property list: " or "binary property list: " and gives the
// reason (for XML, with the byte offset where it was found).
//
// Limits: containers nest at most 512 deep. XML text must be UTF-8 (a UTF-8
// byte order mark is skipped) without raw control characters other than tab,
// line feed and carriage return; "&#0;" is refused, references to the other
// controls are read. Integers are decimal or "0x" hexadecimal with an
// optional sign, in [INT64_MIN, UINT64_MAX]; reals any C decimal notation,
// "inf"/"infinity"/"nan" with an optional sign; dates exactly
// "YYYY-MM-DDTHH:MM:SSZ" for the years 0000 to 9999 (proleptic Gregorian).
// A binary file's shared objects are expanded into copies, bounded to a
// fixed multiple of the file's objects and bytes; the null, fill and set
// kinds, which have no Value, are refused.
Result<Parsed> parse(std::string_view bytes);
Result<Value> parseXml(std::string_view bytes);
Result<Value> parseBinary(std::string_view bytes);

// The XML text of `root`, ending with a newline. Total: every value gets a
// text, and a value the format cannot hold gets one that parseXml refuses
// rather than reads as a different value: a string with NUL ("&#0;"), a
// string that is not UTF-8, a date outside the years 0000 to 9999. Reals are
// written with 17 significant digits (as "%.17g"), which read back exactly;
// dates in whole seconds (rounded down), as the format has no fractions.
// Dictionary keys are written in UTF-16 code-unit order. Carriage returns and
// other control characters are written as character references so that they
// read back unchanged.
std::string writeXml(const Value& root);
// The binary ("bplist00") bytes of `root`; equal strings share one object.
// Strings are taken as UTF-8; a byte that is not UTF-8 (only possible in a
// value built by code) is written as U+FFFD. Values nested deeper than 512
// are written but not read back.
std::string writeBinary(const Value& root);

// A readable multi-line text of a value for the log, in the style of the
// platform's own descriptions: arrays as "(\n    a,\n    b\n)", dictionaries
// as "{\n    key = value;\n}", nested values indented by four blanks a level.
std::string describe(const Value& value);
// The same for an ordered set of distinct elements: "{(\n    a,\n    b\n)}".
std::string describeOrderedSet(const Array& elements);

}  // namespace tarvo::plist
