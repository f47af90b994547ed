// Integer, Dictionary and the by-value equality and hashing of plist values.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "plist/internal.h"
#include "plist/plist.h"

namespace tarvo::plist {

namespace detail {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool keepBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool keepBlocks = false;
#else
constexpr bool keepBlocks = true;
#endif
#else
constexpr bool keepBlocks = true;
#endif

// Blocks are kept by size class, 16 bytes apart; one of a class is made with
// the class's largest size, so that any kept block of it serves.
constexpr std::size_t classStep = 16;
constexpr std::size_t classCount = 16;  // up to 256 bytes
constexpr std::size_t keptMost = std::size_t{64} << 20;

struct FreeBlock {
  FreeBlock* next;
};

// Plain data, so that it stays usable, and empty, in whatever a thread frees
// after its drain has run (the destructors of its other objects).
struct KeptBlocks {
  FreeBlock* lists[classCount];
  std::size_t bytes;
  bool draining;  // a Drain is registered for the thread
  bool closed;    // the thread is ending: keep nothing more
};
constinit thread_local KeptBlocks kept{};

// Gives the kept blocks back when the thread ends.
struct Drain {
  Drain() { kept.draining = true; }
  ~Drain() {
    kept.closed = true;
    for (FreeBlock*& list : kept.lists) {
      while (list != nullptr) {
        FreeBlock* next = list->next;
        ::operator delete(list);
        list = next;
      }
    }
    kept.bytes = 0;
  }
};

void startDrain() {
  thread_local Drain drain;
  (void)drain;
}

}  // namespace

void* allocateBlock(std::size_t bytes) {
  const std::size_t c = (bytes - 1) / classStep;  // bytes >= 1
  if (!keepBlocks || c >= classCount) return ::operator new(bytes);
  if (FreeBlock* block = kept.lists[c]) {
    // The next block of the list is fetched now, long before it is taken:
    // a kept block is seldom in the cache, and else each taking would wait
    // for the memory to tell where the next one is.
    kept.lists[c] = block->next;
    if (block->next != nullptr) __builtin_prefetch(block->next, 1);
    kept.bytes -= (c + 1) * classStep;
    return block;
  }
  return ::operator new((c + 1) * classStep);
}

void freeBlock(void* block, std::size_t bytes) noexcept {
  const std::size_t c = (bytes - 1) / classStep;
  const std::size_t size = (c + 1) * classStep;
  if (!keepBlocks || c >= classCount || kept.closed || kept.bytes + size > keptMost) {
    ::operator delete(block);
    return;
  }
  if (!kept.draining) {
    try {
      startDrain();
    } catch (...) {
      ::operator delete(block);
      return;
    }
  }
  auto* freed = static_cast<FreeBlock*>(block);
  freed->next = kept.lists[c];
  kept.lists[c] = freed;
  kept.bytes += size;
}

}  // namespace detail

std::optional<std::int64_t> Integer::asInt64() const {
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
  char buffer[24];
  char* end = buffer + sizeof buffer;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative_) *--p = '-';
  return std::string(p, end);
}

Value::Value(const Value& other) : kind_(other.kind_) {
  switch (other.kind_) {
    case Kind::string:
      storage_.text.copyFrom(other.storage_.text);
      return;
    case Kind::data:
      new (&storage_) Data*(new Data(*other.asData()));
      return;
    case Kind::array:
      new (&storage_) Array*(new Array(*other.asArray()));
      return;
    case Kind::dictionary:
      new (&storage_) Dictionary(*other.asDictionary());
      return;
    case Kind::integer:
    case Kind::real:
    case Kind::boolean:
    case Kind::date:
    case Kind::uid:
      storage_ = other.storage_;  // plain values
      return;
  }
}

void Value::releaseBlock() {
  switch (kind_) {
    case Kind::string:
      storage_.text.release();
      return;
    case Kind::data:
      delete asData();
      return;
    case Kind::array: {
      Array* array = asArray();
      releaseElements(*array);
      delete array;
      return;
    }
    case Kind::dictionary:
      asDictionary()->~Dictionary();
      return;
    case Kind::integer:
    case Kind::real:
    case Kind::boolean:
    case Kind::date:
    case Kind::uid:
      return;
  }
}

void Value::prefetchBlock() const {
  switch (kind_) {
    case Kind::string:
      if (storage_.text.isOnHeap()) __builtin_prefetch(storage_.text.view().data(), 1);
      return;
    case Kind::data:
    case Kind::array:
      __builtin_prefetch(*held<void*>(kind_), 1);
      return;
    case Kind::dictionary: {
      // The lines freeing reads, the keys and kinds of the entries: those
      // of the first six or so, a line apart, and the line of the last byte.
      const Dictionary& d = *asDictionary();
      if (d.empty()) return;
      const auto* first = reinterpret_cast<const char*>(d.begin());
      const auto* end = reinterpret_cast<const char*>(d.end());
      if (end - first > 256) end = first + 256;
      for (const char* at = first; at < end; at += 64) __builtin_prefetch(at, 1);
      __builtin_prefetch(end - 1, 1);
      return;
    }
    case Kind::integer:
    case Kind::real:
    case Kind::boolean:
    case Kind::date:
    case Kind::uid:
      return;
  }
}

void Value::releaseElements(Array& array) noexcept {
  // Each element's block is fetched some elements ahead of its freeing: the
  // blocks of a long list lie all over memory, and freeing them one by one
  // would wait for the memory at each of them in turn.
  constexpr std::size_t ahead = 16;
  Value* const values = array.data();
  const std::size_t n = array.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + ahead < n) values[i + ahead].prefetchBlock();
    Value& v = values[i];
    if (v.kind_ == Kind::string ? v.storage_.text.isOnHeap() : v.holdsBlock()) {
      v.releaseBlock();
      v.kind_ = Kind::string;
      v.storage_.text.setEmpty();
    }
  }
}

Dictionary::~Dictionary() {
  std::destroy_n(entries_, size_);
  if (entries_ != nullptr) detail::freeBlock(entries_, capacity_ * sizeof(DictionaryEntry));
}

Dictionary::Dictionary(const Dictionary& other) {
  if (other.size_ == 0) return;
  reserveExactly(other.size_);
  std::uninitialized_copy_n(other.entries_, other.size_, entries_);
  size_ = other.size_;
}

void Dictionary::reserveExactly(std::size_t capacity) {
  // Like a vector beyond its max_size: a size no memory can hold.
  if (capacity > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("dictionary size");
  if (capacity == 0) {
    std::destroy_n(entries_, size_);
    if (entries_ != nullptr) detail::freeBlock(entries_, capacity_ * sizeof(DictionaryEntry));
    entries_ = nullptr;
    size_ = capacity_ = 0;
    return;
  }
  auto* fresh =
      static_cast<DictionaryEntry*>(detail::allocateBlock(capacity * sizeof(DictionaryEntry)));
  std::uninitialized_move_n(entries_, size_, fresh);
  std::destroy_n(entries_, size_);
  if (entries_ != nullptr) detail::freeBlock(entries_, capacity_ * sizeof(DictionaryEntry));
  entries_ = fresh;
  capacity_ = static_cast<std::uint32_t>(capacity);
}

DictionaryEntry* Dictionary::position(std::string_view key) const {
  return std::lower_bound(entries_, entries_ + size_, key,
                          [](const DictionaryEntry& e, std::string_view k) { return e.key < k; });
}

const Value* Dictionary::find(std::string_view key) const {
  DictionaryEntry* at = position(key);
  if (at == end() || at->key != key) return nullptr;
  return &at->value;
}

Value* Dictionary::find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).find(key));
}

void Dictionary::set(Key key, Value value) {
  // Readers and writers usually set keys in ascending order: appending then
  // costs nothing, so building a dictionary stays linear.
  DictionaryEntry* at =
      size_ == 0 || entries_[size_ - 1].key < key ? entries_ + size_ : position(key);
  if (at != entries_ + size_ && at->key == key) {
    at->value = std::move(value);
    return;
  }
  const std::size_t index = static_cast<std::size_t>(at - entries_);
  if (size_ == capacity_) reserveExactly(std::max<std::size_t>(4, std::size_t{capacity_} * 2));
  DictionaryEntry* slot = entries_ + index;
  DictionaryEntry* last = entries_ + size_;
  if (slot == last) {
    new (slot) DictionaryEntry{std::move(key), std::move(value)};
  } else {
    new (last) DictionaryEntry(std::move(last[-1]));
    std::move_backward(slot, last - 1, last);
    *slot = DictionaryEntry{std::move(key), std::move(value)};
  }
  ++size_;
}

std::optional<Dictionary> Dictionary::fromEntries(Entries entries, std::string* duplicateKey) {
  return fromEntries(entries.data(), entries.size(), duplicateKey);
}

bool Dictionary::sortByKey(DictionaryEntry* first, std::size_t count) {
  // Keys in strictly ascending order, as files nearly always hold them, are
  // sorted and unique at once: one pass. Stable, so that of equal keys the
  // one given last stays last.
  std::size_t ascending = 1;
  while (ascending < count && first[ascending - 1].key < first[ascending].key) ++ascending;
  if (ascending >= count) return true;
  std::stable_sort(first, first + count, [](const DictionaryEntry& a, const DictionaryEntry& b) {
    return a.key < b.key;
  });
  return false;
}

Dictionary Dictionary::adopting(DictionaryEntry* first, std::size_t count) {
  Dictionary d;
  if (count == 0) return d;
  d.reserveExactly(count);
  // Moved as plain bytes, as values and keys may be (see Value), and the
  // entries left behind made empty: one copy instead of a move per member.
  std::memcpy(static_cast<void*>(d.entries_), static_cast<const void*>(first),
              count * sizeof(DictionaryEntry));
  for (std::size_t i = 0; i < count; ++i) new (first + i) DictionaryEntry();
  d.size_ = static_cast<std::uint32_t>(count);
  return d;
}

std::optional<Dictionary> Dictionary::fromEntries(DictionaryEntry* first, std::size_t count,
                                                  std::string* duplicateKey) {
  if (sortByKey(first, count)) return adopting(first, count);
  for (std::size_t i = 1; i < count; ++i) {
    if (first[i - 1].key == first[i].key) {
      if (duplicateKey != nullptr) *duplicateKey = first[i].key.str();
      return std::nullopt;
    }
  }
  return adopting(first, count);
}

Dictionary Dictionary::fromEntriesKeepingLast(Entries entries) {
  return fromEntriesKeepingLast(entries.data(), entries.size());
}

Dictionary Dictionary::fromEntriesKeepingLast(DictionaryEntry* first, std::size_t count) {
  if (sortByKey(first, count)) return adopting(first, count);
  return adopting(first, keepLastOfEach(first, count));
}

std::size_t Dictionary::keepLastOfEach(DictionaryEntry* first, std::size_t count) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 < count && first[i].key == first[i + 1].key) continue;
    if (kept != i) first[kept] = std::move(first[i]);
    ++kept;
  }
  return kept;
}

namespace detail {

void DictionaryBuilder::grow() {
  const std::size_t capacity = dictionary_.capacity_;
  dictionary_.reserveExactly(capacity == 0 ? expected_ : std::max<std::size_t>(4, capacity * 2));
}

Dictionary DictionaryBuilder::finish(bool sorted) {
  Dictionary d = std::move(dictionary_);
  DictionaryEntry* const first = d.entries_;
  const std::size_t count = d.size_;
  if (!sorted && !Dictionary::sortByKey(first, count)) {
    const std::size_t kept = Dictionary::keepLastOfEach(first, count);
    std::destroy_n(first + kept, count - kept);
    d.size_ = static_cast<std::uint32_t>(kept);
  }
  // Exactly the block its entries need, as a dictionary made of entries has.
  if (d.size_ != d.capacity_) d.reserveExactly(d.size_);
  return d;
}

}  // namespace detail

bool Dictionary::erase(std::string_view key) {
  DictionaryEntry* at = position(key);
  if (at == end() || at->key != key) return false;
  std::move(at + 1, entries_ + size_, at);
  std::destroy_at(entries_ + size_ - 1);
  --size_;
  return true;
}

bool operator==(const Dictionary& a, const Dictionary& b) {
  if (a.size_ != b.size_) return false;
  for (std::size_t i = 0; i < a.size_; ++i) {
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
  if (a.kind() != b.kind()) return false;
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
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    h = (h ^ word) * 0x100000001b3ULL;
    h ^= h >> 29;
  }
  for (; i < s.size(); ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 0x100000001b3ULL;
  return h;
}

std::uint64_t hashReal(double d) {
  if (std::isnan(d)) return 0x7ff8000000000000ULL;
  if (d == 0) return 0;  // 0.0 and -0.0 are equal
  return std::bit_cast<std::uint64_t>(d);
}

std::uint64_t hashOf(const Value& v) {
  std::uint64_t h = static_cast<std::uint64_t>(v.kind()) + 1;
  switch (v.kind()) {
    case Kind::string:
      return mix(h, hashBytes(*v.asString()));
    case Kind::integer: {
      const Integer& i = *v.asInteger();
      if (auto s = i.asInt64()) return mix(h, static_cast<std::uint64_t>(*s));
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
