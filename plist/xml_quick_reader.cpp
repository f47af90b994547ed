// The quick reader: the usual XML property list in one pass of a few
// comparisons per element, its values built in place. Anything it does not
// know ends it at once (none), for the full reader to read.
#include "plist/xml_quick_reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "plist/internal.h"
#include "plist/xml_scanner.h"
#include "plist/xml_values.h"

namespace tarvo::plist::detail {

namespace {

using namespace std::string_view_literals;

// Makes a T of `args` over `slot`, an empty one, which holds nothing to
// free; and an empty one again should making it fail for want of memory.
// Keys and values are so made where they belong, not moved there.
template <typename T, typename... Args>
void makeOver(T& slot, Args&&... args) {
  if constexpr (std::is_nothrow_constructible_v<T, Args...>) {
    std::construct_at(&slot, std::forward<Args>(args)...);
  } else {
    try {
      std::construct_at(&slot, std::forward<Args>(args)...);
    } catch (...) {
      std::construct_at(&slot);
      throw;
    }
  }
}

class QuickReader {
 public:
  QuickReader(std::string_view text, const ReadObservers* observers)
      : input_(text), observers_(observers) {
    if (input_.substr(0, 3) == "\xEF\xBB\xBF") {
      input_.remove_prefix(3);
      bomSize_ = 3;
    }
    s_ = input_.data();
    end_ = s_ + input_.size();
    if (observers_ != nullptr && observers_->passed) passed_ = &observers_->passed;
    if (observers_ != nullptr && observers_->rootElement) eachRoot_ = &observers_->rootElement;
  }

  std::optional<Value> read() {
    try {
      const char* p = s_;
      if (!checkAhead(p) || !prologue(p)) return std::nullopt;
      p = values(p);
      if (p == nullptr) return std::nullopt;
      while (p < end_ && isXmlSpace(*p)) ++p;
      if (p != end_ || checkCharacters(input_, checkedTo_, input_.size())) return std::nullopt;
      return std::move(root_);
    } catch (const std::bad_alloc&) {
      return std::nullopt;  // the full reader says so
    }
  }

  std::size_t delivered() const { return delivered_; }

 private:
  // A key as the dictionary read before at the same depth held it at the
  // same place: the bytes of its element, "<key>name</key>" (and what
  // followed it, up to 32 bytes), and the key made of them. The entries of
  // a list are mostly of one shape, their keys the same in the same order:
  // such a key is then known by one comparison of its element's bytes.
  //
  // Where the start tag of the value followed within those 32 bytes, it
  // is known as well: when the text holds the same bytes up to its end,
  // the value is read from there, without looking for its element.
  enum class Tag : std::uint8_t { none, string, integer, real, date, data, yes, no, dict, array };
  struct KnownKey {
    unsigned char element[32];
    std::uint32_t mask = 0;  // one bit for each byte of the element
    std::size_t size = 0;    // of the element; 0 for none
    Key key;
    Tag tag = Tag::none;        // the start tag of the value after it, if known
    std::uint32_t tagMask = 0;  // one bit for each byte up to the end of that tag
    std::size_t tagEnd = 0;     // the offset just past that tag
  };
  static constexpr std::size_t knownKeysMost = 32;  // kept for the first entries

  // A container being filled; kept for reuse when closed, so that its
  // buffers are allocated once per depth.
  struct Level {
    bool isDict = false;
    bool pendingKey = false;
    Array array;
    DictionaryBuilder dictionary;
    std::size_t lastDictionarySize = 0;  // of the one read before at this depth
    std::vector<KnownKey> knownKeys;     // of the one read before at this depth
    std::size_t knownRun = 0;            // the first keys of this dictionary, known ones
    std::size_t knownSorted = 0;         // the first known keys, in strictly ascending order
    bool knownChanged = false;           // a known key changed in this dictionary
  };

  bool startsWith(const char* p, std::string_view text) const {
    return static_cast<std::size_t>(end_ - p) >= text.size() &&
           std::memcmp(p, text.data(), text.size()) == 0;
  }
  void skipSpace(const char*& p) const { p = spaceEnd(p, end_); }

  // The characters a piece ahead of `p` are checked, as the full reader
  // checks them, and the observer hears what is passed.
  bool checkAhead(const char* p) {
    const auto at = static_cast<std::size_t>(p - s_);
    if (checkCharacters(input_, checkedTo_, std::min(input_.size(), at + checkPiece))) {
      return false;
    }
    if (passed_ != nullptr && at >= passedMark_ + passedStep) {
      passedMark_ = at - at % passedStep;
      (*passed_)(passedMark_ + bomSize_);
    }
    return true;
  }

  // The declaration as writers write it, a DOCTYPE without an internal
  // subset, and the start tag of the plist element.
  bool prologue(const char*& p) const {
    constexpr std::string_view declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
    if (startsWith(p, declaration)) p += declaration.size();
    skipSpace(p);
    if (startsWith(p, "<!DOCTYPE")) {
      std::size_t from = static_cast<std::size_t>(p - s_) + 9;
      while (from < input_.size() && isXmlSpace(input_[from])) ++from;
      const DoctypeEnd end = doctypeEnd(input_, from);
      if (!end.found ||
          input_.substr(from, end.offset - from).find('[') != std::string_view::npos) {
        return false;
      }
      p = s_ + end.offset + 1;
      skipSpace(p);
    }
    for (std::string_view start : {R"(<plist version="1.0">)"sv, "<plist>"sv}) {
      if (startsWith(p, start)) {
        p += start.size();
        return true;
      }
    }
    return false;
  }

  // Whether `text` (a literal) stands at `p`: compared in two words that
  // may overlap, as a call to memcmp, which compilers make for sizes such
  // as 7, 9 and 10, would cost more than the comparison.
  template <std::size_t N>
  bool is(const char* p, const char (&text)[N]) const {
    constexpr std::size_t n = N - 1;
    if (static_cast<std::size_t>(end_ - p) < n) return false;
    auto same = [&](auto word) {
      constexpr std::size_t k = sizeof word;
      decltype(word) a[2];
      decltype(word) b[2];
      std::memcpy(&a[0], p, k);
      std::memcpy(&a[1], p + n - k, k);
      std::memcpy(&b[0], text, k);
      std::memcpy(&b[1], text + n - k, k);
      return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
    };
    if constexpr (n >= 8 && n <= 16) {
      return same(std::uint64_t{});
    } else if constexpr (n >= 4 && n < 8) {
      return same(std::uint32_t{});
    } else {
      return std::memcmp(p, text, n) == 0;
    }
  }

  // The text of the element whose start tag, of `open` bytes, stands at
  // `p`, up to its end tag `close`, which holds no other markup; `p` moves
  // past the end tag, and `ampersand_` tells whether the text holds a
  // reference.
  template <std::size_t N>
  bool contentUpTo(const char*& p, std::size_t open, const char (&close)[N],
                   std::string_view& content) {
    const char* q = p + open;
    ampersand_ = false;
    const char* lt = markupAt(q, end_, ampersand_);
    if (lt == end_ || !is(lt, close)) return false;
    content = std::string_view(q, static_cast<std::size_t>(lt - q));
    p = lt + N - 1;
    return true;
  }

  // The value element at `p` as the tags writers write, read and
  // delivered, or the container it starts opened, and `p` past it; false
  // for any other markup and for a value that does not read. One switch
  // both tells the element and reads it.
  bool value(const char*& p) {
    std::string_view content;
    switch (p[1]) {
      case 's':
        if (is(p, "<string>")) return contentUpTo(p, 8, "</string>", content) && string(content);
        if (!is(p, "<string/>")) return false;
        p += 9;
        deliver(std::string_view());
        return true;
      case 'i':
        return is(p, "<integer>") && contentUpTo(p, 9, "</integer>", content) && integer(content);
      case 'r':
        return is(p, "<real>") && contentUpTo(p, 6, "</real>", content) &&
               number(readReal, content);
      case 'd':
        if (is(p, "<dict>")) {
          p += 6;
          return container(true, false);
        }
        if (is(p, "<date>")) return contentUpTo(p, 6, "</date>", content) && date(content);
        if (is(p, "<data>")) return contentUpTo(p, 6, "</data>", content) && data(content);
        if (!is(p, "<dict/>")) return false;
        p += 7;
        return container(true, true);
      case 'a':
        if (is(p, "<array>")) {
          p += 7;
          return container(false, false);
        }
        if (!is(p, "<array/>")) return false;
        p += 8;
        return container(false, true);
      case 't':
        if (!is(p, "<true/>")) return false;
        p += 7;
        deliver(true);
        return true;
      case 'f':
        if (!is(p, "<false/>")) return false;
        p += 8;
        deliver(false);
        return true;
      default:
        return false;
    }
  }

  // A container starts (or, when `closed`, an empty one stands).
  bool container(bool isDict, bool closed) {
    if (open_ + 1 > static_cast<std::size_t>(maxDepth)) return false;
    if (closed && isDict) {
      deliver(Dictionary());
    } else if (closed) {
      deliver(Array());
    } else {
      openContainer(isDict);
    }
    return true;
  }

  // From just past <plist ...> to just past </plist>, its one value read:
  // where it ends, or nullptr. The position is kept in a local of its own,
  // which no store through a pointer may change, so that it stays in a
  // register.
  const char* values(const char* p) {
    for (;;) {
      if (static_cast<std::size_t>(p - s_) >= checkedTo_ && !checkAhead(p)) return nullptr;
      skipSpace(p);
      if (end_ - p < 3 || *p != '<') return nullptr;
      if (p[1] == '/') {
        if (open_ == 0) {
          if (!rootSeen_ || !is(p, "</plist>")) return nullptr;
          return p + 8;
        }
        const std::size_t tag = closeContainer(p);
        if (tag == 0) return nullptr;
        p += tag;
        continue;
      }
      here_ = p;
      const bool keyExpected = top_ != nullptr && top_->isDict && !top_->pendingKey;
      std::string_view content;
      if (keyExpected) {
        // Half of what a dictionary holds, and nothing else may stand here:
        // read without looking for any other element.
        Level& level = *top_;
        const std::size_t k = level.dictionary.size();
        if (k < level.knownKeys.size() && end_ - p >= 32) {
          const KnownKey& known = level.knownKeys[k];
          const std::uint32_t same = sameBytes(p, known);
          if (known.size != 0 && (same & known.mask) == known.mask) {
            level.dictionary.addShortKey(known.key);
            level.pendingKey = true;
            if (level.knownRun == k) level.knownRun = k + 1;
            if (known.tag != Tag::none && (same & known.tagMask) == known.tagMask) {
              // The same white space and start tag as after the known key.
              p += known.tagEnd;
              if (!valueAfter(known.tag, p)) return nullptr;
            } else {
              p += known.size;
            }
            continue;
          }
        }
        const char* const start = p;
        if (!is(p, "<key>") || !contentUpTo(p, 5, "</key>", content) || !key(content)) {
          return nullptr;
        }
        if (k < knownKeysMost) remember(level, k, start, p, content);
        continue;
      }
      // A key where none is expected is no value element, and nothing may
      // follow the root value.
      if ((open_ == 0 && rootSeen_) || !value(p)) return nullptr;
    }
  }

  void openContainer(bool isDict) {
    if (open_ == levels_.size()) levels_.emplace_back();
    top_ = &levels_[open_++];
    top_->isDict = isDict;
    top_->pendingKey = false;
    if (isDict) {
      top_->dictionary.start(top_->lastDictionarySize);
      top_->knownRun = 0;
    }
  }

  // At "</" in a container, `p`: the container ends. The size of its end
  // tag, or 0 when it does not end there.
  std::size_t closeContainer(const char* p) {
    Level& level = *top_;
    if (level.isDict ? level.pendingKey || !is(p, "</dict>") : !is(p, "</array>")) return 0;
    const std::size_t tag = level.isDict ? 7 : 8;
    --open_;
    top_ = open_ > 0 ? &levels_[open_ - 1] : nullptr;
    if (!level.isDict) {
      // The root list is taken as it was gathered, without a copy into
      // fresh memory; a list inside it gets a block of its exact size.
      Array array = open_ == 0 ? std::move(level.array)
                               : Array(std::make_move_iterator(level.array.begin()),
                                       std::make_move_iterator(level.array.end()));
      level.array.clear();
      deliver(std::move(array));
      return tag;
    }
    // Keys that are all the known ones, in their order, are in the order
    // those stand in.
    const std::size_t size = level.dictionary.size();
    level.lastDictionarySize = size;
    Dictionary dictionary =
        level.dictionary.finish(level.knownRun == size && size <= level.knownSorted);
    if (level.knownChanged) {
      level.knownChanged = false;
      const std::vector<KnownKey>& known = level.knownKeys;
      std::size_t sorted = !known.empty() && known[0].size != 0 ? 1 : 0;
      while (sorted != 0 && sorted < known.size() && known[sorted].size != 0 &&
             known[sorted - 1].key < known[sorted].key) {
        ++sorted;
      }
      level.knownSorted = sorted;
    }
    std::optional<Uid> uid;
    if (dictionary.size() == 1) uid = uidOf(dictionary);
    if (uid) {
      deliver(*uid);
    } else {
      deliver(std::move(dictionary));
    }
    return tag;
  }

  // The text of a leaf element read by contentUpTo, its references decoded.
  std::string_view textOf(std::string_view content, bool& ok) {
    ok = true;
    if (!ampersand_) return content;
    decoded_.clear();
    ok = appendDecoded(content, decoded_, nullptr);
    return decoded_;
  }

  // Where a value read goes: wherever it belongs, or, known at the call,
  // into the last entry of the dictionary being read.
  enum class Into : std::uint8_t { anywhere, entry };

  // Reads a number of type T with `read` and delivers it.
  template <Into into = Into::anywhere, typename T>
  bool number(bool (*read)(std::string_view, T&, std::string*), std::string_view content) {
    T n;
    if (!read(content, n, nullptr)) return false;
    put<into>(n);
    return true;
  }

  // Which of the 32 bytes of the text from `p` on (there are as many) are
  // those of `known`'s element: one bit each.
  static std::uint32_t sameBytes(const char* p, const KnownKey& known) {
#if defined(__SSE2__)
    const auto* text = reinterpret_cast<const __m128i*>(p);
    const auto* element = reinterpret_cast<const __m128i*>(known.element);
    const auto low = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(text), _mm_loadu_si128(element))));
    const auto high = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(text + 1), _mm_loadu_si128(element + 1))));
    return low | high << 16;
#else
    std::uint32_t same = 0;
    for (std::size_t i = 0; i < sizeof known.element; ++i) {
      if (p[i] == static_cast<char>(known.element[i])) same |= std::uint32_t{1} << i;
    }
    return same;
#endif
  }

  // The value whose start tag `tag` stood just before `p`, read and
  // delivered (or the container it starts opened) as value() reads it
  // after that tag; `p` moves past it. Only for the value of an entry.
  bool valueAfter(Tag tag, const char*& p) {
    std::string_view content;
    switch (tag) {
      case Tag::string:
        return contentUpTo(p, 0, "</string>", content) && string<Into::entry>(content);
      case Tag::integer:
        return contentUpTo(p, 0, "</integer>", content) && integer<Into::entry>(content);
      case Tag::real:
        return contentUpTo(p, 0, "</real>", content) && number<Into::entry>(readReal, content);
      case Tag::date:
        return contentUpTo(p, 0, "</date>", content) && date<Into::entry>(content);
      case Tag::data:
        return contentUpTo(p, 0, "</data>", content) && data<Into::entry>(content);
      case Tag::yes:
        put<Into::entry>(true);
        return true;
      case Tag::no:
        put<Into::entry>(false);
        return true;
      case Tag::dict:
        return container(true, false);
      case Tag::array:
        return container(false, false);
      case Tag::none:
        break;
    }
    return false;
  }

  // The start tag that stands in `element` from `at` on, after white
  // space, and where it ends within the element; Tag::none for any other.
  static Tag tagIn(const unsigned char (&element)[32], std::size_t at, std::size_t& end) {
    while (at < sizeof element && isXmlSpace(static_cast<char>(element[at]))) ++at;
    static constexpr struct {
      std::string_view text;
      Tag tag;
    } tags[] = {{"<string>", Tag::string}, {"<integer>", Tag::integer}, {"<real>", Tag::real},
                {"<date>", Tag::date},     {"<data>", Tag::data},       {"<true/>", Tag::yes},
                {"<false/>", Tag::no},     {"<dict>", Tag::dict},       {"<array>", Tag::array}};
    for (const auto& t : tags) {
      if (sizeof element - at >= t.text.size() &&
          std::memcmp(element + at, t.text.data(), t.text.size()) == 0) {
        end = at + t.text.size();
        return t.tag;
      }
    }
    return Tag::none;
  }

  // Keeps the key just read, from `start` to `end`, as the one known at
  // place `k` of the dictionaries at this depth, when it is a short key
  // written as itself and the text goes on for 32 bytes.
  void remember(Level& level, std::size_t k, const char* start, const char* end,
                std::string_view content) {
    if (ampersand_ || content.size() > 15 || end_ - start < 32) return;
    if (level.knownKeys.size() <= k) level.knownKeys.resize(k + 1);
    KnownKey& known = level.knownKeys[k];
    std::memcpy(known.element, start, sizeof known.element);
    known.size = static_cast<std::size_t>(end - start);
    known.mask = static_cast<std::uint32_t>((std::uint64_t{1} << known.size) - 1);
    known.key = Key(content);
    known.tag = tagIn(known.element, known.size, known.tagEnd);
    known.tagMask = known.tag == Tag::none
                        ? 0
                        : static_cast<std::uint32_t>((std::uint64_t{1} << known.tagEnd) - 1);
    level.knownChanged = true;
  }

  // The key of the next entry of the dictionary being read.
  bool key(std::string_view content) {
    bool ok = true;
    const std::string_view text = textOf(content, ok);
    if (!ok) return false;
    top_->dictionary.add(text);
    top_->pendingKey = true;
    return true;
  }

  template <Into into = Into::anywhere>
  bool string(std::string_view content) {
    bool ok = true;
    const std::string_view text = textOf(content, ok);
    if (!ok) return false;
    put<into>(text);
    return true;
  }

  template <Into into = Into::anywhere>
  bool integer(std::string_view content) {
    Integer n;
    if (!readShortDecimal(content, n)) return number<into>(readInteger, content);
    put<into>(n);
    return true;
  }

  template <Into into = Into::anywhere>
  bool date(std::string_view content) {
    Date date;
    if (!readDate(content, date, nullptr, &lastDateDay_)) return false;
    put<into>(date);
    return true;
  }

  template <Into into = Into::anywhere>
  bool data(std::string_view content) {
    Value v;
    if (!readData(content, v, nullptr)) return false;
    put<into>(std::move(v));
    return true;
  }

  template <Into into, typename T>
  void put(T&& what) {
    if constexpr (into == Into::entry) {
      Level& level = *top_;
      makeOver(level.dictionary.last(), std::forward<T>(what));
      level.pendingKey = false;
    } else {
      deliver(std::forward<T>(what));
    }
  }

  // The value made of `what` goes where it belongs, made there in place.
  template <typename T>
  void deliver(T&& what) {
    if (open_ == 0) {
      root_ = Value(std::forward<T>(what));
      rootSeen_ = true;
      return;
    }
    Level& level = *top_;
    if (level.isDict) {
      makeOver(level.dictionary.last(), std::forward<T>(what));
      level.pendingKey = false;
      return;
    }
    if (open_ == 1) {
      if (level.array.size() == level.array.capacity()) reserveRoot(level.array);
      level.array.emplace_back(std::forward<T>(what));
      if (eachRoot_ != nullptr) {
        (*eachRoot_)(level.array.back());
        ++delivered_;
      }
      return;
    }
    level.array.emplace_back(std::forward<T>(what));
  }

  // A full root list grows to what the text read so far promises for the
  // whole text, rather than by doubling: one or two moves of a long list
  // instead of a dozen. At most one element per 7 bytes of the text (the
  // shortest element, "<true/>", has 7).
  void reserveRoot(Array& array) const {
    const std::size_t n = array.size();
    if (n != array.capacity() || n < 256) return;
    const auto read = static_cast<std::size_t>(here_ - s_);
    const auto total = static_cast<std::size_t>(end_ - s_);
    if (read == 0) return;
    const double estimate =
        static_cast<double>(n) * static_cast<double>(total) / static_cast<double>(read);
    std::size_t want = static_cast<std::size_t>(estimate * 1.0625) + 16;
    want = std::min(std::max(want, n + n / 4), std::max(total / 7, n + 1));
    array.reserve(want);
  }

  std::string_view input_;
  const ReadObservers* observers_;
  const std::function<void(std::size_t)>* passed_ = nullptr;
  const std::function<void(const Value&)>* eachRoot_ = nullptr;
  const char* s_ = nullptr;
  const char* end_ = nullptr;
  std::size_t bomSize_ = 0;
  std::size_t checkedTo_ = 0;  // the characters before it are UTF-8
  std::size_t passedMark_ = 0;
  std::size_t delivered_ = 0;
  std::vector<Level> levels_;
  std::size_t open_ = 0;  // levels_ in use
  Level* top_ = nullptr;  // the innermost of them
  std::string decoded_;
  LastDateDay lastDateDay_;
  bool ampersand_ = false;      // whether the text contentUpTo read holds a reference
  const char* here_ = nullptr;  // the element being read
  bool rootSeen_ = false;
  Value root_;
};

}  // namespace

std::optional<Value> readUsualXml(std::string_view text, const ReadObservers* observers,
                                  std::size_t& delivered) {
  QuickReader reader(text, observers);
  std::optional<Value> value = reader.read();
  delivered = reader.delivered();
  return value;
}

}  // namespace tarvo::plist::detail
