// Property lists: one value type, and a codec for the XML format (version
// 1.0) and the binary format ("bplist00") that reads what the platform's own
// writer makes and writes only what reads back.
//
// Reading is bounded: a malformed, truncated or hostile file (excessive
// nesting, counts or offsets out of range, reference cycles in a binary file,
// a DOCTYPE that declares entities, invalid UTF-8, an unknown element, values
// that would take more memory than a file may make) is an Error with a
// one-line reason; it never crashes, hangs or yields a silently different
// value. Nothing is fetched from outside and no entity is expanded. Where the
// platform's reader is looser than XML 1.0 (raw control characters, repeated
// keys; docs/PROPERTY_LISTS.md has the table, xml_reader.cpp the reasons),
// this one reads the files as the platform does.
//
// Writing XML follows the layout the platform's own writer produces: the XML
// declaration, the DOCTYPE, `<plist version="1.0">`, one tab of indentation per
// level, dictionary keys sorted, reals and dates written as the platform writes
// them. XML -> value -> binary -> value -> XML gives back the same text.
//
// Round trip: for every value a reader gives, parse(write(v)) equals
// toWrittenForm(v) in the format written, which is v itself in binary.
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

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tarvo::plist {

class Value;
struct DictionaryEntry;

using Array = std::vector<Value>;

namespace detail {

class DictionaryBuilder;

// The blocks of dictionaries' entries and of texts too long to hold in
// place: a block of up to 256 bytes freed by a thread is kept, up to 64 MiB
// a thread, for the next one of its size that thread makes, so that reading
// an index after freeing another (or the same one again) costs no work of
// the general allocator for most of its blocks. `bytes` at freeing must be
// the size it was made with. A block made by one thread may be freed by
// another. Builds with the address sanitizer keep none, so that a use after
// freeing shows.
void* allocateBlock(std::size_t bytes);
void freeBlock(void* block, std::size_t bytes) noexcept;

// The bytes of a short text, kept in `Size` bytes of storage: up to Size - 1
// bytes in place (the last byte holds the length, the bytes between the text
// and it are zero), else on the heap (a pointer, the length in 7 bytes, and a
// marker in the last byte). Plain bytes without alignment, constructor or
// destructor of their own: the owner calls assign/copyFrom/release, so that
// the storage can live inside a tagged value and be moved as bytes.
template <std::size_t Size>
struct TextStorage {
  static_assert(Size >= 16 && Size < 128);
  // The length of a text on the heap is kept in 7 bytes, the low ones of
  // a 64-bit number: where they lie is the byte order's.
  static_assert(std::endian::native == std::endian::little, "the length is kept little-endian");
  static constexpr std::size_t inlineCapacity = Size - 1;
  static constexpr unsigned char onHeap = 0xFF;

  unsigned char bytes[Size];

  bool isOnHeap() const { return bytes[Size - 1] == onHeap; }
  std::string_view view() const {
    if (!isOnHeap()) return {reinterpret_cast<const char*>(bytes), bytes[Size - 1]};
    return {heapPointer(), heapSize()};
  }
  // Sets the text; the storage must hold none (fresh, or released). A text
  // held in place is set inline, as every key read is.
  [[gnu::always_inline]] void assign(std::string_view text);
  void copyFrom(const TextStorage& other) { assign(other.view()); }
  // Frees what the text holds; afterwards the storage holds nothing.
  void release() {
    if (isOnHeap()) freeBlock(heapPointer(), heapSize());
  }
  void setEmpty() { std::memset(bytes, 0, Size); }

 private:
  void assignOnHeap(std::string_view text);
  char* heapPointer() const {
    char* p;
    std::memcpy(&p, bytes, sizeof p);
    return p;
  }
  std::size_t heapSize() const {
    std::uint64_t n = 0;
    std::memcpy(&n, bytes + 8, 7);  // the low 7 bytes, on a little-endian host
    return static_cast<std::size_t>(n);
  }
};

// Copies `n` bytes, n < 32, as two overlapping pieces of a power of two:
// a few moves where a call or a string instruction would cost more than the
// copy. Short texts are copied for every key and string read.
[[gnu::always_inline]] inline void copyShort(unsigned char* to, const char* from, std::size_t n) {
  auto two = [&](auto word) {
    constexpr std::size_t k = sizeof word;
    decltype(word) head;
    decltype(word) tail;
    std::memcpy(&head, from, k);
    std::memcpy(&tail, from + n - k, k);
    std::memcpy(to, &head, k);
    std::memcpy(to + n - k, &tail, k);
  };
  struct Sixteen {
    unsigned char b[16];
  };
  if (n >= 16) {
    two(Sixteen{});
  } else if (n >= 8) {
    two(std::uint64_t{});
  } else if (n >= 4) {
    two(std::uint32_t{});
  } else if (n > 0) {
    to[0] = static_cast<unsigned char>(from[0]);
    to[n / 2] = static_cast<unsigned char>(from[n / 2]);
    to[n - 1] = static_cast<unsigned char>(from[n - 1]);
  }
}

template <std::size_t Size>
inline void TextStorage<Size>::assign(std::string_view text) {
  static_assert(inlineCapacity < 32);
  if (text.size() <= inlineCapacity) {
    std::memset(bytes, 0, Size - 1);
    copyShort(bytes, text.data(), text.size());
    bytes[Size - 1] = static_cast<unsigned char>(text.size());
    return;
  }
  assignOnHeap(text);
}

template <std::size_t Size>
void TextStorage<Size>::assignOnHeap(std::string_view text) {
  char* p = static_cast<char*>(allocateBlock(text.size()));
  std::memcpy(p, text.data(), text.size());
  std::memcpy(bytes, &p, sizeof p);
  const auto n = static_cast<std::uint64_t>(text.size());
  std::memcpy(bytes + 8, &n, 7);
  bytes[Size - 1] = onHeap;
}

}  // namespace detail

// A dictionary key: an immutable byte string, up to 15 bytes kept in place.
class Key {
 public:
  Key() { text_.setEmpty(); }
  Key(std::string_view text) { text_.assign(text); }             // NOLINT: keys convert implicitly
  Key(const std::string& text) : Key(std::string_view(text)) {}  // NOLINT
  Key(const char* text) : Key(std::string_view(text)) {}         // NOLINT
  Key(const Key& other) { text_.copyFrom(other.text_); }
  Key(Key&& other) noexcept : text_(other.text_) { other.text_.setEmpty(); }
  Key& operator=(const Key& other) {
    if (this != &other) {
      Key copy(other);
      swap(copy);
    }
    return *this;
  }
  Key& operator=(Key&& other) noexcept {
    swap(other);
    return *this;
  }
  ~Key() { text_.release(); }

  std::string_view view() const { return text_.view(); }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  const char* begin() const { return view().data(); }
  const char* end() const { return view().data() + view().size(); }

  void swap(Key& other) noexcept { std::swap(text_, other.text_); }

  friend bool operator==(const Key& a, const Key& b) {
    if (a.text_.isOnHeap() || b.text_.isOnHeap()) return a.view() == b.view();
    return std::memcmp(a.text_.bytes, b.text_.bytes, sizeof a.text_.bytes) == 0;  // length and all
  }
  friend bool operator==(const Key& a, std::string_view b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const Key& a, const Key& b);
  friend auto operator<=>(const Key& a, std::string_view b) { return a.view() <=> b; }

 private:
  detail::TextStorage<16> text_;
};

// Byte order, as of the views. Two keys in place (nearly all keys are)
// compare as their sixteen bytes read as one big-endian number: the zeros
// past the shorter text compare below any byte or, where the longer holds
// zeros there too, leave the last byte, the length, to decide.
inline std::strong_ordering operator<=>(const Key& a, const Key& b) {
  if (a.text_.isOnHeap() || b.text_.isOnHeap()) return a.view() <=> b.view();
  std::uint64_t x[2];
  std::uint64_t y[2];
  std::memcpy(x, a.text_.bytes, sizeof x);
  std::memcpy(y, b.text_.bytes, sizeof y);
  const std::uint64_t highA = __builtin_bswap64(x[0]);
  const std::uint64_t highB = __builtin_bswap64(y[0]);
  if (highA != highB) return highA <=> highB;
  return __builtin_bswap64(x[1]) <=> __builtin_bswap64(y[1]);
}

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
// hashing do not depend on order. Sixteen bytes: one block holds the entries,
// sized exactly when built from entries. At most 2^32 - 1 entries.
class Dictionary {
 public:
  using Entries = std::vector<DictionaryEntry>;

  Dictionary() = default;
  ~Dictionary();
  Dictionary(const Dictionary&);
  Dictionary(Dictionary&& other) noexcept
      : entries_(other.entries_), size_(other.size_), capacity_(other.capacity_) {
    other.entries_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  Dictionary& operator=(const Dictionary& other) {
    if (this != &other) {
      Dictionary copy(other);
      swap(copy);
    }
    return *this;
  }
  Dictionary& operator=(Dictionary&& other) noexcept {
    swap(other);
    return *this;
  }

  // Builds a dictionary from entries in any order in O(n log n), moving them
  // out of `entries`. When two entries have the same key the result is none
  // and, if `duplicateKey` is given, it receives that key. (set() keeps the
  // order by insertion, which is linear per call unless keys come in
  // ascending order.)
  static std::optional<Dictionary> fromEntries(Entries entries,
                                               std::string* duplicateKey = nullptr);
  static std::optional<Dictionary> fromEntries(DictionaryEntry* first, std::size_t count,
                                               std::string* duplicateKey = nullptr);
  // The same, but a key given more than once keeps the value that comes
  // last in `entries`, as the platform's readers do with a file that repeats
  // a key.
  static Dictionary fromEntriesKeepingLast(Entries entries);
  static Dictionary fromEntriesKeepingLast(DictionaryEntry* first, std::size_t count);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The value under `key`, or nullptr. The pointer is valid until the
  // dictionary is modified.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Sets `key` to `value`, replacing any earlier value.
  void set(Key key, Value value);
  // Removes `key`; true when it was present.
  bool erase(std::string_view key);

  const DictionaryEntry* begin() const { return entries_; }
  const DictionaryEntry* end() const;  // defined below DictionaryEntry

  void swap(Dictionary& other) noexcept {
    std::swap(entries_, other.entries_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  friend bool operator==(const Dictionary&, const Dictionary&);

 private:
  friend class detail::DictionaryBuilder;

  DictionaryEntry* position(std::string_view key) const;  // the first entry not below `key`
  void reserveExactly(std::size_t capacity);
  // Sorts entries by key, stably; true (after one pass) when they already
  // stood in strictly ascending order, so are also unique.
  static bool sortByKey(DictionaryEntry* first, std::size_t count);
  // Of sorted entries whose keys repeat, keeps the last of each key at the
  // front; how many are kept. The rest are left moved from.
  static std::size_t keepLastOfEach(DictionaryEntry* first, std::size_t count);
  // A dictionary of entries sorted by key and unique, moved out of them.
  static Dictionary adopting(DictionaryEntry* first, std::size_t count);

  DictionaryEntry* entries_ = nullptr;  // sorted by key, unique; raw storage of capacity_
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

enum class Kind : std::uint8_t {
  string,
  integer,
  real,
  boolean,
  date,
  data,
  array,
  dictionary,
  uid
};

// One property-list value, of 24 bytes: strings up to 22 bytes, numbers,
// dates, booleans, UIDs and dictionaries are held in place; longer strings,
// data and arrays in one block of their own. Copies are deep.
class alignas(8) Value {
 public:
  Value() { storage_.text.setEmpty(); }
  Value(std::string_view s) { storage_.text.assign(s); }       // NOLINT: values convert implicitly
  Value(const std::string& s) : Value(std::string_view(s)) {}  // NOLINT
  Value(const char* s) : Value(std::string_view(s)) {}         // NOLINT
  Value(Integer i) noexcept : kind_(Kind::integer) { new (&storage_) Integer(i); }      // NOLINT
  Value(Real r) noexcept : kind_(Kind::real) { new (&storage_) Real(r); }               // NOLINT
  Value(bool b) noexcept : kind_(Kind::boolean) { new (&storage_) bool(b); }            // NOLINT
  Value(Date d) noexcept : kind_(Kind::date) { new (&storage_) Date(d); }               // NOLINT
  Value(Data d) : kind_(Kind::data) { new (&storage_) Data*(new Data(std::move(d))); }  // NOLINT
  Value(Array a) : kind_(Kind::array) {
    new (&storage_) Array*(new Array(std::move(a)));
  }                                                         // NOLINT
  Value(Dictionary d) noexcept : kind_(Kind::dictionary) {  // NOLINT
    new (&storage_) Dictionary(std::move(d));
  }
  Value(Uid u) noexcept : kind_(Kind::uid) { new (&storage_) Uid(u); }  // NOLINT

  Value(const Value& other);
  Value(Value&& other) noexcept : storage_(other.storage_), kind_(other.kind_) {
    other.kind_ = Kind::string;
    other.storage_.text.setEmpty();
  }
  Value& operator=(const Value& other) {
    if (this != &other) {
      Value copy(other);
      swap(copy);
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      release();
      storage_ = other.storage_;
      kind_ = other.kind_;
      other.kind_ = Kind::string;
      other.storage_.text.setEmpty();
    }
    return *this;
  }
  ~Value() { release(); }

  Kind kind() const { return kind_; }

  // Typed access: the held value when it has that kind, else none / nullptr.
  // A string view and a pointer are valid until the value is modified.
  std::optional<std::string_view> asString() const {
    if (kind_ != Kind::string) return std::nullopt;
    return storage_.text.view();
  }
  const Integer* asInteger() const { return held<Integer>(Kind::integer); }
  const Real* asReal() const { return held<Real>(Kind::real); }
  const bool* asBoolean() const { return held<bool>(Kind::boolean); }
  const Date* asDate() const { return held<Date>(Kind::date); }
  const Data* asData() const { return owned<Data>(Kind::data); }
  const Array* asArray() const { return owned<Array>(Kind::array); }
  Array* asArray() { return owned<Array>(Kind::array); }
  const Dictionary* asDictionary() const { return held<Dictionary>(Kind::dictionary); }
  Dictionary* asDictionary() {
    return const_cast<Dictionary*>(std::as_const(*this).asDictionary());
  }
  const Uid* asUid() const { return held<Uid>(Kind::uid); }

  void swap(Value& other) noexcept {
    std::swap(storage_, other.storage_);
    std::swap(kind_, other.kind_);
  }

  friend bool operator==(const Value&, const Value&);

 private:
  // The held objects live in `bytes`, at the start of the (8-aligned) value,
  // created with placement new as each kind's constructor above does; data
  // and arrays as an owning pointer. Storage is moved as plain bytes, which
  // every held kind allows (none refers to its own address).
  union Storage {
    detail::TextStorage<23> text;
    unsigned char bytes[23];
  };
  static_assert(sizeof(Integer) <= sizeof(Storage) && sizeof(Dictionary) <= sizeof(Storage));

  template <typename T>
  const T* held(Kind kind) const {
    return kind_ == kind ? std::launder(reinterpret_cast<const T*>(storage_.bytes)) : nullptr;
  }
  // What a kind held through an owning pointer points to, else nullptr.
  template <typename T>
  T* owned(Kind kind) const {
    T* const* pointer = held<T*>(kind);
    return pointer != nullptr ? *pointer : nullptr;
  }
  // Frees what the value holds: looked at here, so that freeing a number or
  // a short string costs no call.
  void release() {
    if (kind_ == Kind::string) {
      storage_.text.release();  // a long text's block given back at once, without a call between
    } else if (holdsBlock()) {
      releaseBlock();
    }
  }
  bool holdsBlock() const {
    return kind_ == Kind::data || kind_ == Kind::array || kind_ == Kind::dictionary;
  }
  void releaseBlock();
  // Asks the processor to fetch the block the value holds, if any.
  void prefetchBlock() const;
  // Frees what the elements of `array` hold, leaving each empty.
  static void releaseElements(Array& array) noexcept;

  Storage storage_;
  Kind kind_ = Kind::string;
};

struct DictionaryEntry {
  Key key;
  Value value;
};

inline const DictionaryEntry* Dictionary::end() const { return entries_ + size_; }

static_assert(sizeof(Key) == 16 && sizeof(Value) == 24 && sizeof(DictionaryEntry) == 40);

// A hash consistent with operator==.
std::size_t hashValue(const Value& value);

struct ValueHash {
  std::size_t operator()(const Value& v) const { return hashValue(v); }
};

enum class Format { xml, binary };

// The largest property-list file that is read: 512 MiB, some twenty times
// the index of a Library of 100,000 documents. Every reader of a file
// (FileSystem::readFile) and of a stream passes this limit, so that a huge or
// sparse file is refused at once instead of exhausting memory.
inline constexpr std::uintmax_t maxFileSize = std::uintmax_t{512} << 20;

struct Parsed {
  Value root;
  Format format = Format::xml;
};

// Reads a property list in either format, told apart by its first bytes
// ("bplist" starts a binary one). An Error's description is one line that
// begins "XML property list: " or "binary property list: " and gives the
// reason (for XML, with the byte offset where it was found).
//
// Strings: text is UTF-8, except that a UTF-16 surrogate without its
// partner (a binary file can hold one) is kept as the three bytes of its
// code point (ED A0 80 to ED BF BF); writers write it back as the same unit.
//
// Limits: containers nest at most 512 deep. XML text must be UTF-8 (a UTF-8
// byte order mark is skipped); control characters stand raw or as character
// references, NUL included, and a carriage return is kept as it is. A
// dictionary that repeats a key keeps the value given last. In XML, a
// dictionary holding only "CF$UID" with an integer of 0 or more reads as that
// UID. Integers are decimal or "0x" hexadecimal with an optional sign, in
// [INT64_MIN, UINT64_MAX]; reals any C decimal notation,
// "inf"/"infinity"/"nan" with an optional sign; dates exactly
// "YYYY-MM-DDTHH:MM:SSZ" for the years 0000 to 9999 (proleptic Gregorian).
// A binary file's shared objects are expanded into copies; the memory they
// take is bounded (8 times the file's size, from 256 MiB to 2 GiB), not
// the sharing. The null, fill and
// set kinds, which have no Value, are refused. When memory runs out anyway,
// the result is an Error ("not enough memory to read it"), not an exception.
Result<Parsed> parse(std::string_view bytes);
// What a caller may hear while an XML text is read (a binary file, read in
// no order, tells neither).
struct ReadObservers {
  // Now and then, an offset before which the reader will seldom look again
  // (only the names of the elements still open stand there), so that a
  // caller holding the text in pages it can let go of, such as a file mapped
  // read-only, keeps only a few megabytes of it in memory. A hint: the bytes
  // must stay readable all the same.
  std::function<void(std::size_t offset)> passed;
  // Each element of a root array as soon as it is read, before the text
  // after it, lent for the call: a caller can act on what it holds before
  // the whole list stands. Also called for the elements of a text that turns
  // out to fail.
  std::function<void(const Value& element)> rootElement;
};
Result<Parsed> parse(std::string_view bytes, const ReadObservers& observers);
Result<Value> parseXml(std::string_view bytes);
Result<Value> parseBinary(std::string_view bytes);

// The XML text of `root`, ending with a newline. Total: every value gets a
// text, and a value the format cannot hold (see toWrittenForm) gets one that
// parseXml refuses rather than reads as a different value. Only '&', '<'
// and '>' are escaped, as the platform's writer does: control characters
// and carriage returns are written as themselves, a surrogate without its
// partner as a character reference. Reals are written with 17 significant
// digits (as "%.17g"), which read back exactly; dates in whole seconds
// (rounded down), as the format has no fractions; a UID as the dictionary
// {"CF$UID": n}. Dictionary keys are written in UTF-16 code-unit order.
std::string writeXml(const Value& root);
// Receives text in pieces, in order; false when it cannot take more.
using TextSink = std::function<bool(std::string_view piece)>;
// The same text, handed to `put` in pieces of about a megabyte as it is made,
// so that the text of a long list is never held whole. Stops as soon as `put`
// returns false, and then returns false; else true.
bool writeXml(const Value& root, const TextSink& put);
// The binary ("bplist00") bytes of `root`; equal strings share one object.
// Strings are taken as UTF-8; a byte that is not UTF-8 (only possible in a
// value built by code) is written as U+FFFD. Values nested deeper than 512
// are written but not read back.
std::string writeBinary(const Value& root);

// Makes `value` what it reads back as once written in `format` and read
// again: in binary the value itself; in XML dates in whole seconds, rounded
// down, and a dictionary that holds only "CF$UID" with an integer of 0 or
// more the UID it stands for. Changes `value` in place and returns none;
// or returns why it cannot be written to read back at all (then `value` may
// be partly changed): a string or key that is not text (only possible in
// values built by code), containers nested deeper than readers accept, and
// in XML a date that is not finite or outside the years 0000 to 9999.
// Callers that must not write a file that does not read back (an index
// replaced in place) call it before they write. `changed`, when given, is
// set when the value became another (a date cut to whole seconds, a
// dictionary that became a UID), and left as it is otherwise.
std::optional<std::string> toWrittenForm(Value& value, Format format, bool* changed = nullptr);

// A readable multi-line text of a value for the log, in the style of the
// platform's own descriptions: arrays as "(\n    a,\n    b\n)", dictionaries
// as "{\n    key = value;\n}", nested values indented by four blanks a level.
std::string describe(const Value& value);
// The same for an ordered set of distinct elements: "{(\n    a,\n    b\n)}".
std::string describeOrderedSet(const Array& elements);
// The same text handed to `put` in pieces of about a megabyte, as
// writeXml(root, put) does.
bool describeOrderedSet(const Array& elements, const TextSink& put);

}  // namespace tarvo::plist
