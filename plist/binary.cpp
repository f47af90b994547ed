// The binary property-list format "bplist00": reader and writer.
//
// Layout: the 8-byte header, the objects, a table of object offsets, and a
// 32-byte trailer (offset size, reference size, object count, top object,
// table offset). Every size, count, offset and reference is checked against
// the file before use, with arithmetic that cannot overflow.
//
// An object may be referenced many times; each reference is expanded into its
// own copy of the value. Writers share equal values freely (one long data
// value under thousands of entries is honest), so what is bounded is not the
// sharing but the memory: the reader charges the memory each expanded object
// takes against a budget (detail::valueBudget) before it allocates it, and an object reached
// again while it is being expanded is a reference cycle.
//
// A dictionary that holds a key twice keeps the value read last, as the
// platform's reader does. A UTF-16 string may hold a surrogate without its
// partner; it is kept (see detail::Surrogates) and written back unchanged.
//
// The writer shares one object among equal strings (keys included); other
// values are written once per occurrence. Strings are held as UTF-8; one
// built by code that is not valid UTF-8 is written with U+FFFD for each
// invalid byte (the format stores ASCII or UTF-16 and has no way to keep it).
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "plist/internal.h"
#include "plist/plist.h"

namespace tarvo::plist {

namespace {

constexpr std::string_view binaryError = "binary property list: ";
constexpr std::string_view magic = "bplist00";
constexpr std::size_t trailerSize = 32;
// What one expanded object is charged beyond its payload: its Value, and
// for a container each element's place (a dictionary's entry holds a key).
constexpr std::uint64_t objectCost = sizeof(Value);
constexpr std::uint64_t arrayElementCost = sizeof(Value);
constexpr std::uint64_t dictionaryEntryCost = sizeof(DictionaryEntry);

std::uint64_t readBigEndian(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

class BinaryReader {
 public:
  explicit BinaryReader(std::string_view input)
      : in_(reinterpret_cast<const unsigned char*>(input.data())),
        size_(input.size()),
        budget_(detail::valueBudget(input.size())) {}

  Result<Value> read() {
    Value root;
    try {
      if (!readFile(root)) return Error{std::string(binaryError) + error_};
    } catch (const std::bad_alloc&) {
      return Error{std::string(binaryError) + std::string(detail::outOfMemoryText)};
    }
    return root;
  }

 private:
  bool fail(std::string reason) {
    error_ = std::move(reason);
    return false;
  }
  bool failObject(std::uint64_t index, const std::string& reason) {
    return fail(reason + " (object " + std::to_string(index) + ")");
  }

  bool readFile(Value& root) {
    if (size_ < magic.size() || std::memcmp(in_, magic.data(), magic.size()) != 0) {
      if (size_ >= 6 && std::memcmp(in_, "bplist", 6) == 0) return fail("unsupported version");
      return fail("not a binary property list");
    }
    if (size_ < magic.size() + 2 + trailerSize) return fail("file too short");
    const unsigned char* trailer = in_ + size_ - trailerSize;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    numObjects_ = readBigEndian(trailer + 8, 8);
    std::uint64_t top = readBigEndian(trailer + 16, 8);
    tableOffset_ = readBigEndian(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8) return fail("invalid offset size in trailer");
    if (refSize_ < 1 || refSize_ > 8) return fail("invalid reference size in trailer");
    if (numObjects_ == 0) return fail("no objects");
    if (top >= numObjects_) return fail("top object out of range");
    std::uint64_t tableLimit = size_ - trailerSize;
    if (tableOffset_ <= magic.size() || tableOffset_ >= tableLimit)
      return fail("offset table out of range");
    if (numObjects_ > (tableLimit - tableOffset_) / offsetSize_)
      return fail("offset table truncated");
    if (refSize_ < 8 && numObjects_ > (std::uint64_t{1} << (8 * refSize_))) {
      return fail("more objects than references can address");
    }
    active_.assign(numObjects_, 0);  // numObjects_ < file size
    return object(top, 0, root);
  }

  // The checked position of object `index`.
  bool offsetOf(std::uint64_t index, std::uint64_t& offset) {
    offset = readBigEndian(in_ + tableOffset_ + index * offsetSize_, offsetSize_);
    if (offset < magic.size() || offset >= tableOffset_)
      return failObject(index, "object offset out of range");
    return true;
  }

  // Reads the count of a sized object whose marker's low nibble is `low`, at
  // `pos` just after the marker; `pos` moves past the count.
  bool count(std::uint64_t index, unsigned low, std::uint64_t& pos, std::uint64_t& n) {
    if (low != 0xF) {
      n = low;
      return true;
    }
    if (pos >= tableOffset_) return failObject(index, "truncated object");
    unsigned char marker = in_[pos++];
    if ((marker >> 4) != 0x1 || (marker & 0xF) > 3)
      return failObject(index, "invalid object count");
    std::size_t width = std::size_t{1} << (marker & 0xF);
    if (tableOffset_ - pos < width) return failObject(index, "truncated object");
    n = readBigEndian(in_ + pos, width);
    pos += width;
    return true;
  }

  // True when `n` items of `width` bytes fit between `pos` and the table.
  bool fits(std::uint64_t pos, std::uint64_t n, std::uint64_t width) const {
    return pos <= tableOffset_ && n <= (tableOffset_ - pos) / width;
  }

  bool reference(std::uint64_t pos, std::uint64_t& ref) {
    ref = readBigEndian(in_ + pos, refSize_);
    if (ref >= numObjects_) return fail("object reference out of range");
    return true;
  }

  // Charges `n` bytes of values against the budget, before they are made;
  // `n` may be any count times a cost (saturating arithmetic). `ahead` more
  // bytes, which will be charged later, must fit as well.
  bool charge(std::uint64_t index, std::uint64_t n, std::uint64_t ahead = 0) {
    if (n > budget_ - charged_ || ahead > budget_ - charged_ - n) {
      return failObject(index, "the values would take more than " + std::to_string(budget_ >> 20) +
                                   " MiB of memory");
    }
    charged_ += n;
    return true;
  }
  static std::uint64_t times(std::uint64_t n, std::uint64_t cost) {
    return n > std::numeric_limits<std::uint64_t>::max() / cost
               ? std::numeric_limits<std::uint64_t>::max()
               : n * cost;
  }

  // Pairs become their character; a surrogate without its partner is kept.
  static void decodeUtf16(const unsigned char* p, std::uint64_t units, std::string& out) {
    out.reserve(units);
    for (std::uint64_t i = 0; i < units; ++i) {
      char32_t u = (char32_t{p[2 * i]} << 8) | p[2 * i + 1];
      if (detail::isHighSurrogate(u) && i + 1 < units) {
        char32_t low = (char32_t{p[2 * i + 2]} << 8) | p[2 * i + 3];
        if (detail::isLowSurrogate(low)) {
          u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      detail::appendUtf8(out, u);
    }
  }

  bool object(std::uint64_t index, int depth, Value& out) {
    if (!charge(index, objectCost)) return false;
    std::uint64_t pos;
    if (!offsetOf(index, pos)) return false;
    unsigned char marker = in_[pos++];
    unsigned high = marker >> 4;
    unsigned low = marker & 0xF;
    switch (high) {
      case 0x0:
        if (marker == 0x08 || marker == 0x09) {
          out = marker == 0x09;
          return true;
        }
        return failObject(index, "unsupported object type " + hex(marker));
      case 0x1:
        return integerObject(index, low, pos, out);
      case 0x2:
      case 0x3:
        if ((high == 0x2 && low != 2 && low != 3) || (high == 0x3 && low != 3)) {
          return failObject(index, "unsupported object type " + hex(marker));
        }
        return instantOrReal(index, high == 0x3, low, pos, out);
      case 0x4:
      case 0x5:
      case 0x6:
        return bytesOrText(index, high, low, pos, out);
      case 0x8: {
        std::size_t width = low + 1;
        if (width > 8) return failObject(index, "UID out of range");
        if (!fits(pos, width, 1)) return failObject(index, "truncated object");
        out = Uid{readBigEndian(in_ + pos, width)};
        return true;
      }
      case 0xA:
      case 0xD:
        return container(index, high == 0xD, low, pos, depth, out);
      default:
        return failObject(index, "unsupported object type " + hex(marker));
    }
  }

  // An integer of 2^low bytes at `pos`.
  bool integerObject(std::uint64_t index, unsigned low, std::uint64_t pos, Value& out) {
    if (low > 4) return failObject(index, "invalid integer size");
    std::size_t width = std::size_t{1} << low;
    if (!fits(pos, width, 1)) return failObject(index, "truncated object");
    if (width == 16) {
      std::uint64_t upper = readBigEndian(in_ + pos, 8);
      std::uint64_t lower = readBigEndian(in_ + pos + 8, 8);
      if (upper == 0) {
        out = Integer::fromUnsigned(lower);
      } else if (upper == ~std::uint64_t{0} && (lower >> 63) != 0) {
        out = Integer::fromSigned(static_cast<std::int64_t>(lower));
      } else {
        return failObject(index, "integer out of range");
      }
    } else if (width == 8) {
      out = Integer::fromSigned(static_cast<std::int64_t>(readBigEndian(in_ + pos, 8)));
    } else {
      out = Integer::fromUnsigned(readBigEndian(in_ + pos, width));
    }
    return true;
  }

  // A real, or a date, of 2^low bytes at `pos`.
  bool instantOrReal(std::uint64_t index, bool isDate, unsigned low, std::uint64_t pos,
                     Value& out) {
    std::size_t width = std::size_t{1} << low;
    if (!fits(pos, width, 1)) return failObject(index, "truncated object");
    std::uint64_t bits = readBigEndian(in_ + pos, width);
    double d;
    if (width == 4) {
      auto b32 = static_cast<std::uint32_t>(bits);
      float f;
      std::memcpy(&f, &b32, 4);
      d = f;
    } else {
      std::memcpy(&d, &bits, 8);
    }
    if (isDate) {
      out = Date{d};
    } else {
      out = Real{d};
    }
    return true;
  }

  // Data (0x4), an ASCII string (0x5) or a UTF-16 one (0x6).
  bool bytesOrText(std::uint64_t index, unsigned high, unsigned low, std::uint64_t pos,
                   Value& out) {
    std::uint64_t n;
    if (!count(index, low, pos, n)) return false;
    std::uint64_t width = high == 0x6 ? 2 : 1;
    if (!fits(pos, n, width)) return failObject(index, "truncated object");
    // UTF-16 text takes up to 3 bytes a unit as UTF-8.
    if (!charge(index, n * (high == 0x6 ? 3 : 1))) return false;
    const unsigned char* p = in_ + pos;
    if (high == 0x4) {
      out = Data{std::string(reinterpret_cast<const char*>(p), n)};
      return true;
    }
    std::string s;
    if (high == 0x5) {
      for (std::uint64_t i = 0; i < n; ++i) {
        if (p[i] >= 0x80) return failObject(index, "non-ASCII byte in an ASCII string");
      }
      s.assign(reinterpret_cast<const char*>(p), n);
    } else {
      decodeUtf16(p, n, s);
    }
    out = s;  // a Value keeps its own copy of the text
    return true;
  }

  bool container(std::uint64_t index, bool isDictionary, unsigned low, std::uint64_t pos, int depth,
                 Value& out) {
    if (depth + 1 > detail::maxDepth) {
      return failObject(index, "nesting deeper than " + std::to_string(detail::maxDepth));
    }
    if (active_[index] != 0) return failObject(index, "reference cycle");
    std::uint64_t n;
    if (!count(index, low, pos, n)) return false;
    std::uint64_t refs = isDictionary ? 2 : 1;
    if (n > std::numeric_limits<std::uint64_t>::max() / refs || !fits(pos, n * refs, refSize_)) {
      return failObject(index, "truncated object");
    }
    // Each element will expand at least one object per reference: a count
    // that the budget cannot hold is refused before anything is allocated.
    if (!charge(index, times(n, isDictionary ? dictionaryEntryCost : arrayElementCost),
                times(n, refs * objectCost))) {
      return false;
    }
    active_[index] = 1;
    bool ok = isDictionary ? dictionary(index, n, pos, depth, out) : array(n, pos, depth, out);
    active_[index] = 0;
    return ok;
  }

  bool array(std::uint64_t n, std::uint64_t pos, int depth, Value& out) {
    Array a;
    a.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint64_t ref;
      if (!reference(pos + i * refSize_, ref)) return false;
      a.emplace_back();
      if (!object(ref, depth + 1, a.back())) return false;
    }
    out = std::move(a);
    return true;
  }

  bool dictionary(std::uint64_t index, std::uint64_t n, std::uint64_t pos, int depth, Value& out) {
    Dictionary::Entries entries(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint64_t keyRef;
      std::uint64_t valueRef;
      if (!reference(pos + i * refSize_, keyRef) || !reference(pos + (n + i) * refSize_, valueRef))
        return false;
      Value key;
      if (!object(keyRef, depth + 1, key)) return false;
      if (key.kind() != Kind::string) return failObject(index, "dictionary key is not a string");
      entries[i].key = *key.asString();
      if (!object(valueRef, depth + 1, entries[i].value)) return false;
    }
    out = Dictionary::fromEntriesKeepingLast(std::move(entries));
    return true;
  }

  static std::string hex(unsigned char marker) {
    static constexpr char digits[] = "0123456789abcdef";
    return std::string("0x") + digits[marker >> 4] + digits[marker & 0xF];
  }

  const unsigned char* in_;
  std::uint64_t size_;
  std::uint64_t budget_;
  std::uint64_t charged_ = 0;  // bytes of values made so far, as estimated; never above budget_
  unsigned offsetSize_ = 0;
  unsigned refSize_ = 0;
  std::uint64_t numObjects_ = 0;
  std::uint64_t tableOffset_ = 0;
  std::vector<unsigned char> active_;
  std::string error_;
};

// ---------------------------------------------------------------- writing

unsigned widthFor(std::uint64_t v) {
  if (v <= 0xFF) return 1;
  if (v <= 0xFFFF) return 2;
  if (v <= 0xFFFFFFFF) return 4;
  return 8;
}

class BinaryWriter {
 public:
  std::string write(const Value& root) {
    add(root);
    refSize_ = widthFor(objects_.size() - 1);
    out_.reserve(objects_.size() * 12 + 64);
    out_ += magic;
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects_.size());
    for (const Object& o : objects_) {
      offsets.push_back(out_.size());
      emit(o);
    }
    std::uint64_t tableOffset = out_.size();
    unsigned offsetSize = widthFor(offsets.empty() ? 0 : offsets.back());
    for (std::uint64_t offset : offsets) bigEndian(offset, offsetSize);
    out_.append(6, '\0');
    out_.push_back(static_cast<char>(offsetSize));
    out_.push_back(static_cast<char>(refSize_));
    bigEndian(objects_.size(), 8);
    bigEndian(0, 8);  // the top object is the first
    bigEndian(tableOffset, 8);
    return std::move(out_);
  }

 private:
  // An object to write: a value, or a dictionary key (value == nullptr).
  struct Object {
    const Value* value;
    std::optional<std::string_view> key;  // a dictionary key's text
    std::size_t firstRef;                 // containers: their references in refs_
  };

  std::uint64_t addString(std::string_view s, const Value* v) {
    auto [it, inserted] = strings_.try_emplace(s, objects_.size());
    if (inserted) objects_.push_back(Object{v, s, 0});
    return it->second;
  }

  std::uint64_t add(const Value& v) {
    if (const auto s = v.asString()) return addString(*s, &v);
    std::uint64_t index = objects_.size();
    objects_.push_back(Object{&v, std::nullopt, refs_.size()});
    if (const Array* a = v.asArray()) {
      std::size_t first = refs_.size();
      refs_.resize(first + a->size());
      for (std::size_t i = 0; i < a->size(); ++i) refs_[first + i] = add((*a)[i]);
    } else if (const Dictionary* d = v.asDictionary()) {
      std::size_t first = refs_.size();
      refs_.resize(first + 2 * d->size());
      std::size_t i = 0;
      for (const DictionaryEntry& e : *d) refs_[first + i++] = addString(e.key.view(), nullptr);
      for (const DictionaryEntry& e : *d) refs_[first + i++] = add(e.value);
    }
    return index;
  }

  void bigEndian(std::uint64_t v, unsigned width) {
    for (unsigned i = width; i-- > 0;) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }

  void marker(unsigned high, std::uint64_t count) {
    if (count < 15) {
      out_.push_back(static_cast<char>((high << 4) | count));
      return;
    }
    out_.push_back(static_cast<char>((high << 4) | 0xF));
    unsigned width = widthFor(count);
    out_.push_back(static_cast<char>(0x10 | (width == 1   ? 0
                                             : width == 2 ? 1
                                             : width == 4 ? 2
                                                          : 3)));
    bigEndian(count, width);
  }

  void real(unsigned high, double d) {
    out_.push_back(static_cast<char>((high << 4) | 3));
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    bigEndian(bits, 8);
  }

  void string(std::string_view s) {
    bool ascii = true;
    for (char c : s) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        ascii = false;
        break;
      }
    }
    if (ascii) {
      marker(0x5, s.size());
      out_ += s;
      return;
    }
    const std::u16string units = detail::utf16Units(s);
    marker(0x6, units.size());
    for (char16_t u : units) bigEndian(u, 2);
  }

  void emit(const Object& o) {
    if (o.key) {
      string(*o.key);
      return;
    }
    const Value& v = *o.value;
    switch (v.kind()) {
      case Kind::string:
        string(*v.asString());
        return;
      case Kind::integer: {
        const Integer& i = *v.asInteger();
        if (i.isNegative()) {
          out_.push_back(0x13);
          bigEndian(static_cast<std::uint64_t>(*i.asInt64()), 8);
          return;
        }
        std::uint64_t u = *i.asUint64();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          out_.push_back(0x14);
          bigEndian(0, 8);
          bigEndian(u, 8);
          return;
        }
        unsigned width = widthFor(u);
        out_.push_back(static_cast<char>(0x10 | (width == 1   ? 0
                                                 : width == 2 ? 1
                                                 : width == 4 ? 2
                                                              : 3)));
        bigEndian(u, width);
        return;
      }
      case Kind::real:
        real(0x2, v.asReal()->value);
        return;
      case Kind::boolean:
        out_.push_back(*v.asBoolean() ? 0x09 : 0x08);
        return;
      case Kind::date:
        real(0x3, v.asDate()->secondsSinceReferenceDate);
        return;
      case Kind::data:
        marker(0x4, v.asData()->bytes.size());
        out_ += v.asData()->bytes;
        return;
      case Kind::array: {
        std::size_t n = v.asArray()->size();
        marker(0xA, n);
        for (std::size_t i = 0; i < n; ++i) bigEndian(refs_[o.firstRef + i], refSize_);
        return;
      }
      case Kind::dictionary: {
        std::size_t n = v.asDictionary()->size();
        marker(0xD, n);
        for (std::size_t i = 0; i < 2 * n; ++i) bigEndian(refs_[o.firstRef + i], refSize_);
        return;
      }
      case Kind::uid: {
        std::uint64_t u = v.asUid()->value;
        unsigned width = widthFor(u);
        out_.push_back(static_cast<char>(0x80 | (width - 1)));
        bigEndian(u, width);
        return;
      }
    }
  }

  std::vector<Object> objects_;
  std::vector<std::uint64_t> refs_;
  std::unordered_map<std::string_view, std::uint64_t> strings_;
  unsigned refSize_ = 1;
  std::string out_;
};

}  // namespace

Result<Value> parseBinary(std::string_view bytes) { return BinaryReader(bytes).read(); }

std::string writeBinary(const Value& root) { return BinaryWriter().write(root); }

}  // namespace tarvo::plist
