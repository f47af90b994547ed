// The XML property-list reader: a strict one-pass reader.
//
// The reader checks the XML syntax itself and builds the values as it reads,
// with no document tree: reading a large index is then one pass over its
// text, holding only the values. Only the five predefined entities and
// character references exist, since a DOCTYPE with an internal subset is
// refused.
//
// The reader reads what the platform's own writer and reader make of the
// format, which is looser than XML 1.0 (docs/PROPERTY_LISTS.md has the table):
// control characters, NUL included, stand raw in text and read as
// themselves; a carriage return stays a carriage return (no line-end
// folding); a character reference may have any number of leading zeros and
// name NUL or a surrogate (a high and a low one in a row make their
// character); a dictionary that repeats a key keeps the last value; and a
// dictionary whose only entry is "CF$UID" with an integer of 0 or more is
// the UID it stands for.
//
// The XML syntax is XmlScanner's (xml_scanner.h); this file makes values of
// what it reports and ranks the errors.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "plist/internal.h"
#include "plist/plist.h"
#include "plist/xml_quick_reader.h"
#include "plist/xml_scanner.h"
#include "plist/xml_values.h"

namespace tarvo::plist {

using namespace std::string_view_literals;

namespace {

using detail::allXmlSpace;
using detail::quoted;

constexpr std::string_view xmlError = "XML property list: ";
constexpr std::string_view binaryMagic = "bplist";

// The reader makes one pass over the text and builds the values as it goes,
// with no element tree in between: the scanner's explicit stack of the open
// elements (deep nesting cannot overflow the call stack), each marked with its
// role, and a stack of the containers being filled.
//
// Errors are ranked in the order a reader of a whole document meets them:
// the characters of the whole text, then XML syntax anywhere in it, then the
// nodes outside <plist>, then the nodes directly in <plist>, then the values.
// The pass keeps the first error of each rank and, after one that is not a
// syntax error, goes on checking the syntax (and the higher ranks), so the
// error reported for a text does not depend on where in it the faults sit.
class XmlReader {
 public:
  // The first `told` root elements are not told to the observer again.
  XmlReader(std::string_view input, const ReadObservers* observers, std::size_t told = 0)
      : input_(input), observers_(observers), toldBefore_(told) {}

  Result<Value> read() {
    Scanner scanner(input_, *this,
                    observers_ != nullptr && observers_->passed ? &observers_->passed : nullptr);
    try {
      if (scanner.scan() && !rootSeen_) note(outsideText, noOffset, "no <plist> element");
    } catch (const std::bad_alloc&) {
      return Error{std::string(xmlError) + std::string(detail::outOfMemoryText)};
    }
    for (const std::optional<std::string>& e : errors_) {
      if (e) return Error{std::string(xmlError) + *e};
    }
    return std::move(root_);
  }

 private:
  // The scanner's errors (characters and syntax) come first; it stops at its first.
  enum Rank { syntaxText, outsideText, inPlist, valueText, ranksText };
  static constexpr std::size_t noOffset = static_cast<std::size_t>(-1);

  // What an open element is to the values being built.
  enum class Role : std::uint8_t {
    none,
    plist,
    array,
    dict,
    string,
    key,
    integer,
    real,
    date,
    data,
    yes,
    no
  };

  using Scanner = detail::XmlScanner<XmlReader, Role>;
  using Tag = detail::XmlElement<Role>;  // its mark is its role
  friend Scanner;

  // Kept for reuse when closed, so that their buffers are allocated once per
  // depth; a closed container's value gets a vector of the exact size.
  struct Container {
    bool isDict = false;
    int depth = 0;
    std::size_t offset = 0;
    Array array;
    Dictionary::Entries entries;
    bool pendingKey = false;
    std::size_t keyOffset = 0;
  };

  // ------------------------------------------------------------ errors

  // Offsets are of the whole text, as the scanner gives them.
  void note(Rank rank, std::size_t offset, std::string reason) {
    building_ = false;
    if (errors_[rank]) return;
    if (offset != noOffset) reason += " at byte " + std::to_string(offset);
    errors_[rank] = std::move(reason);
  }
  bool failValue(std::size_t offset, std::string reason) {
    note(valueText, offset, std::move(reason));
    return false;
  }
  void syntaxError(std::string_view description, std::size_t offset) {
    errors_[syntaxText] = std::string(description) + " at byte " + std::to_string(offset);
  }

  // ------------------------------------------------------------ structure

  // The XML declaration, at the offset of its target.
  void declaration(std::size_t offset, const std::optional<std::string>& encoding) {
    if (topNodes_ > 0) {
      note(outsideText, offset, "XML declaration not at the start");
    } else if (encoding && !encoding->empty() && strcasecmp(encoding->c_str(), "UTF-8") != 0) {
      note(outsideText, offset, "unsupported encoding " + quoted(*encoding));
    }
    ++topNodes_;
  }

  void doctype(std::string_view content, std::size_t offset) {
    if (seenDoctype_ || rootSeen_) {
      note(outsideText, offset, "misplaced DOCTYPE");
    } else if (content.find('[') != std::string_view::npos) {
      note(outsideText, offset, "DOCTYPE with an internal subset");
    }
    seenDoctype_ = true;
    ++topNodes_;
  }

  Role elementOpened(std::string_view name, std::size_t offset, const Tag* parent) {
    Role role = Role::none;
    if (parent == nullptr) {
      if (rootSeen_) {
        note(outsideText, offset, "content after </plist>");
      } else if (name != "plist") {
        note(outsideText, offset, "root element <" + std::string(name) + "> is not <plist>");
      } else {
        role = Role::plist;
      }
      rootSeen_ = true;
      ++topNodes_;
    } else if (parent->mark == Role::plist) {
      if (plistHasValue_) {
        note(inPlist, offset, "more than one value in <plist>");
      } else {
        plistHasValue_ = true;
        if (building_) role = startValue(name, offset, 1);
      }
    } else if (building_ && parent->mark != Role::none) {
      role = childElement(*parent, name, offset);
    }
    return role;
  }

  Role childElement(const Tag& parent, std::string_view name, std::size_t offset) {
    switch (parent.mark) {
      case Role::array:
        return startValue(name, offset, containers_[open_ - 1].depth + 1);
      case Role::dict: {
        Container& c = containers_[open_ - 1];
        if (!c.pendingKey) {
          if (name != "key") {
            failValue(offset, "<" + std::string(name) + "> where <dict> expects a <key>");
            return Role::none;
          }
          beginLeaf();
          return Role::key;
        }
        if (name == "key") {
          failValue(c.keyOffset,
                    "dictionary key " + quoted(c.entries.back().key) + " has no value");
          return Role::none;
        }
        return startValue(name, offset, c.depth + 1);
      }
      case Role::yes:
      case Role::no:
        failValue(parent.offset, "content in <" + std::string(parent.name) + ">");
        return Role::none;
      default:
        failValue(offset,
                  "element <" + std::string(name) + "> inside <" + std::string(parent.name) + ">");
        return Role::none;
    }
  }

  Role startValue(std::string_view name, std::size_t offset, int depth) {
    bool isDict = name == "dict";
    // Only containers count towards the limit, as in binary files: a scalar
    // inside the deepest container the limit allows is read.
    if ((isDict || name == "array") && depth > detail::maxDepth) {
      failValue(offset, "nesting deeper than " + std::to_string(detail::maxDepth));
      return Role::none;
    }
    // Told apart by length first: one comparison for each name read.
    Role role = Role::none;
    switch (name.size()) {
      case 4:
        if (isDict) {
          role = Role::dict;
        } else if (name == "date") {
          role = Role::date;
        } else if (name == "true") {
          role = Role::yes;
        } else if (name == "real") {
          role = Role::real;
        } else if (name == "data") {
          role = Role::data;
        }
        break;
      case 5:
        if (name == "array") {
          role = Role::array;
        } else if (name == "false") {
          role = Role::no;
        }
        break;
      case 6:
        if (name == "string") role = Role::string;
        break;
      case 7:
        if (name == "integer") role = Role::integer;
        break;
      default:
        break;
    }
    if (role == Role::none) {
      failValue(offset, "unknown element <" + std::string(name) + ">");
      return Role::none;
    }
    if (role == Role::dict || role == Role::array) {
      if (open_ == containers_.size()) containers_.emplace_back();
      Container& c = containers_[open_++];
      c.isDict = isDict;
      c.depth = depth;
      c.offset = offset;
      c.pendingKey = false;
      c.array.clear();
      c.entries.clear();
    } else {
      beginLeaf();
    }
    return role;
  }

  void elementClosed(const Tag& tag) {
    if (tag.mark == Role::plist) {
      if (!plistHasValue_) note(inPlist, tag.offset, "empty <plist>");
      return;
    }
    if (!building_ || tag.mark == Role::none) return;
    Value v;
    switch (tag.mark) {
      case Role::array: {
        Container& c = containers_[--open_];
        Array array;
        array.reserve(c.array.size());
        std::move(c.array.begin(), c.array.end(), std::back_inserter(array));
        c.array.clear();
        v = std::move(array);
        break;
      }
      case Role::dict: {
        Container& c = containers_[--open_];
        if (c.pendingKey) {
          failValue(c.keyOffset,
                    "dictionary key " + quoted(c.entries.back().key) + " has no value");
          return;
        }
        Dictionary dictionary =
            Dictionary::fromEntriesKeepingLast(c.entries.data(), c.entries.size());
        c.entries.clear();
        if (std::optional<Uid> uid = detail::uidOf(dictionary)) {
          v = *uid;
        } else {
          v = std::move(dictionary);
        }
        break;
      }
      case Role::key: {
        Container& c = containers_[open_ - 1];
        c.entries.emplace_back();
        c.entries.back().key = Key(leafText());
        c.pendingKey = true;
        c.keyOffset = tag.offset;
        return;
      }
      case Role::string:
        v = Value(leafText());
        break;
      case Role::yes:
        v = true;
        break;
      case Role::no:
        v = false;
        break;
      case Role::integer:
      case Role::real:
      case Role::date:
      case Role::data:
        if (!readScalar(tag, v)) return;
        break;
      case Role::none:
      case Role::plist:
        return;
    }
    deliver(std::move(v));
  }

  // The value of an <integer>, <real>, <date> or <data> element.
  bool readScalar(const Tag& tag, Value& out) {
    std::string reason;
    const std::string_view text = leafText();
    bool read = false;
    if (tag.mark == Role::integer) {
      Integer i;
      if ((read = detail::readInteger(text, i, &reason))) out = i;
    } else if (tag.mark == Role::real) {
      Real r;
      if ((read = detail::readReal(text, r, &reason))) out = r;
    } else if (tag.mark == Role::date) {
      Date d;
      if ((read = detail::readDate(text, d, &reason))) out = d;
    } else {
      read = detail::readData(text, out, &reason);
    }
    return read || failValue(tag.offset, std::move(reason));
  }

  void deliver(Value&& v) {
    if (open_ == 0) {
      root_ = std::move(v);
      return;
    }
    Container& c = containers_[open_ - 1];
    if (!c.isDict) {
      if (open_ == 1 && observers_ != nullptr && observers_->rootElement) {
        if (toldBefore_ > 0) {
          --toldBefore_;
        } else {
          observers_->rootElement(v);
        }
      }
      c.array.push_back(std::move(v));
    } else {
      c.entries.back().value = std::move(v);
      c.pendingKey = false;
    }
  }

  // Text between markup, raw.
  void text(std::string_view run, std::size_t from, const Tag* parent) {
    if (parent == nullptr) {
      if (!allXmlSpace(run)) note(outsideText, from, "text outside the plist element");
      ++topNodes_;
      return;
    }
    const Tag& tag = *parent;
    if (tag.mark == Role::plist) {
      if (!allXmlSpace(run)) note(inPlist, from, "text in <plist>");
      return;
    }
    if (!building_ || tag.mark == Role::none) return;
    switch (tag.mark) {
      case Role::array:
      case Role::dict:
        if (!allXmlSpace(run)) failValue(from, "text in <" + std::string(tag.name) + ">");
        return;
      case Role::yes:
      case Role::no:
        if (!allXmlSpace(run)) failValue(tag.offset, "content in <" + std::string(tag.name) + ">");
        return;
      default:
        appendText(run, from);
        return;
    }
  }

  // A CDATA section's content.
  void cdata(std::string_view content, std::size_t from, const Tag* parent) {
    if (parent == nullptr) {
      note(outsideText, from, "text outside the plist element");
      ++topNodes_;
      return;
    }
    const Tag& tag = *parent;
    if (tag.mark == Role::plist) {
      note(inPlist, from, "text in <plist>");
      return;
    }
    if (!building_ || tag.mark == Role::none) return;
    switch (tag.mark) {
      case Role::array:
      case Role::dict:
        failValue(from, "text in <" + std::string(tag.name) + ">");
        return;
      case Role::yes:
      case Role::no:
        failValue(tag.offset, "content in <" + std::string(tag.name) + ">");
        return;
      default:
        toBuffer();
        leafBuf_ += content;
        return;
    }
  }

  // ------------------------------------------------------------ leaf text

  // A leaf's text is nearly always one run without references: it is then
  // used in place, else gathered in leafBuf_.
  void beginLeaf() {
    leafView_ = {};
    leafBuf_.clear();
    leafInBuf_ = false;
  }
  std::string_view leafText() const { return leafInBuf_ ? std::string_view(leafBuf_) : leafView_; }
  void toBuffer() {
    if (!leafInBuf_) {
      leafBuf_.assign(leafView_);
      leafInBuf_ = true;
    }
  }

  void appendText(std::string_view run, std::size_t at) {
    bool plain = std::memchr(run.data(), '&', run.size()) == nullptr;
    if (plain && !leafInBuf_ && leafView_.empty()) {
      leafView_ = run;
      return;
    }
    toBuffer();
    if (plain) {
      leafBuf_ += run;
      return;
    }
    std::string reason;
    if (!detail::appendDecoded(run, leafBuf_, &reason)) failValue(at, std::move(reason));
  }

  std::string_view input_;
  const ReadObservers* observers_;
  std::size_t toldBefore_;
  std::array<std::optional<std::string>, ranksText> errors_;
  bool building_ = true;  // no error yet but in the syntax
  bool rootSeen_ = false;
  bool seenDoctype_ = false;
  bool plistHasValue_ = false;
  std::size_t topNodes_ = 0;  // nodes outside any element, but comments and processing instructions
  std::vector<Container> containers_;
  std::size_t open_ = 0;  // containers_ in use
  std::string_view leafView_;
  std::string leafBuf_;
  bool leafInBuf_ = false;
  Value root_;
};

// The usual text is read by the quick reader; any other, and every fault,
// by the full one.
Result<Value> readXml(std::string_view bytes, const ReadObservers* observers) {
  std::size_t told = 0;
  if (std::optional<Value> value = detail::readUsualXml(bytes, observers, told)) {
    return std::move(*value);
  }
  return XmlReader(bytes, observers, told).read();
}

}  // namespace

Result<Value> detail::parseXmlInFull(std::string_view text) {
  return XmlReader(text, nullptr).read();
}

Result<Value> parseXml(std::string_view bytes) { return readXml(bytes, nullptr); }

Result<Parsed> parse(std::string_view bytes) { return parse(bytes, ReadObservers()); }

Result<Parsed> parse(std::string_view bytes, const ReadObservers& observers) {
  if (bytes.substr(0, binaryMagic.size()) == binaryMagic) {
    Result<Value> root = parseBinary(bytes);
    if (!root) return root.error();
    return Parsed{std::move(root).value(), Format::binary};
  }
  Result<Value> root = readXml(bytes, &observers);
  if (!root) return root.error();
  return Parsed{std::move(root).value(), Format::xml};
}

}  // namespace tarvo::plist
