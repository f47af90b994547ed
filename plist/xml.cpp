// The XML property-list format: a strict one-pass reader and the writer.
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
// Choices the writer makes (the reader undoes each of them exactly):
// - Only '&', '<' and '>' are escaped, as the platform's writer does; every
//   other character, controls and carriage returns included, is written
//   as itself. A surrogate without its partner has no UTF-8 and is written
//   as a character reference.
// - Reals are written with 17 significant digits ("%.17g"), which always
//   reads back as the same double; "+infinity", "-infinity" and "nan".
// - Dates are written in whole seconds, rounded down, as the platform's
//   writer does: the format has no fractions. A date outside the years 0000
//   to 9999 or not finite has no text at all; it is written as its real
//   number of seconds, which the reader refuses (writtenForm reports it
//   before anything is written).
// - Bytes that are not text (only possible in values built by code) are
//   written unchanged, so the text does not read back.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "plist/plist.h"
#include "plist/internal.h"

namespace tarvo::plist {

using namespace std::string_view_literals;

namespace {

constexpr std::string_view xmlError = "XML property list: ";
constexpr std::string_view binaryMagic = "bplist";
constexpr std::string_view xmlHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view xmlFooter = "</plist>\n";
constexpr std::string_view uidKey = "CF$UID";

// ---------------------------------------------------------------- reading

// A value for an error text: quoted, at most 40 bytes, controls shown as '?',
// so that the error stays one line.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t n = std::min<std::size_t>(s.size(), 40);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
  }
  if (n < s.size()) out += "..."sv;
  out += "\""sv;
  return out;
}

// A short piece of the input for an error text, with controls (line breaks
// above all) shown as '?', so that the error stays one line.
std::string shown(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The reader makes one pass over the text and builds the values as it goes,
// with no element tree in between: an explicit stack of the open elements
// (deep nesting cannot overflow the call stack) and a stack of the containers
// being filled.
//
// Errors are ranked in the order a reader of a whole document meets them:
// the characters of the whole text, then XML syntax anywhere in it, then the
// nodes outside <plist>, then the nodes directly in <plist>, then the values.
// The pass keeps the first error of each rank and, after one that is not a
// syntax error, goes on checking the syntax (and the higher ranks), so the
// error reported for a text does not depend on where in it the faults sit.
class XmlReader {
 public:
  explicit XmlReader(std::string_view input) : input_(input) {}

  Result<Value> read() {
    if (input_.substr(0, 3) == "\xEF\xBB\xBF") {
      input_.remove_prefix(3);
      bomSize_ = 3;
    }
    if (!checkCharacters()) return Error{std::string(xmlError) + charError_};
    try {
      scan();
    } catch (const std::bad_alloc&) {
      return Error{std::string(xmlError) + std::string(detail::outOfMemoryText)};
    }
    for (const std::optional<std::string>& e : errors_) {
      if (e) return Error{std::string(xmlError) + *e};
    }
    return std::move(root_);
  }

 private:
  // What the XML syntax allows; the texts of these errors are long settled.
  static constexpr std::string_view unrecognizedTag = "Could not determine tag type";
  static constexpr std::string_view badPi = "Error parsing document declaration/processing instruction";
  static constexpr std::string_view badComment = "Error parsing comment";
  static constexpr std::string_view badCdata = "Error parsing CDATA section";
  static constexpr std::string_view badDoctype = "Error parsing document type declaration";
  static constexpr std::string_view badStartTag = "Error parsing start element tag";
  static constexpr std::string_view badAttribute = "Error parsing element attribute";
  static constexpr std::string_view badEndTag = "Error parsing end element tag";
  static constexpr std::string_view tagMismatch = "Start-end tags mismatch";

  enum Rank { syntaxText, outsideText, inPlist, valueText, ranksText };
  static constexpr std::size_t noOffset = static_cast<std::size_t>(-1);

  // What an open element is to the values being built.
  enum class Role : std::uint8_t { none, plist, array, dict, string, key, integer, real, date, data, yes, no };

  struct Tag {
    std::string_view name;
    std::size_t offset;  // of the name, as errors show it
    Role role;
  };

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

  // ------------------------------------------------------------ characters

  // The text is UTF-8. Control characters are read as themselves, as the
  // platform's reader does (its writer puts them in raw).
  bool checkCharacters() {
    const auto* bytes = reinterpret_cast<const unsigned char*>(input_.data());
    const std::size_t n = input_.size();
    std::size_t i = 0;
    while (i < n) {
      i = asciiPrefixEnd(bytes, i, n);
      while (i < n && bytes[i] < 0x80) ++i;
      if (i == n) break;
      if (!detail::decodeUtf8(input_, i)) {
        charError_ = "invalid UTF-8 at byte " + std::to_string(i + bomSize_);
        return false;
      }
    }
    return true;
  }

  // From `i`, the end of the longest run of whole 16-byte blocks of ASCII:
  // sixteen bytes are checked at once where the processor allows it, and the
  // caller looks at the rest byte by byte.
  static std::size_t asciiPrefixEnd(const unsigned char* bytes, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      if (_mm_movemask_epi8(c) != 0) break;
    }
#else
    (void)bytes;
    (void)n;
#endif
    return i;
  }

  // ------------------------------------------------------------ errors

  void note(Rank rank, std::size_t offset, std::string reason) {
    building_ = false;
    if (errors_[rank]) return;
    if (offset != noOffset) reason += " at byte " + std::to_string(offset + bomSize_);
    errors_[rank] = std::move(reason);
  }
  bool failValue(std::size_t offset, std::string reason) {
    note(valueText, offset, std::move(reason));
    return false;
  }
  // An error met at the end of the text is shown at its last byte.
  bool syntax(std::string_view description, std::size_t offset, bool clamp = true) {
    if (clamp && offset >= input_.size()) offset = input_.empty() ? 0 : input_.size() - 1;
    errors_[syntaxText] = std::string(description) + " at byte " + std::to_string(offset + bomSize_);
    return false;
  }

  // ------------------------------------------------------------ syntax

  // Bytes that may start (1) or continue (1 or 2) a name: ASCII letters,
  // '_', ':' and every byte of a multi-byte character start one; digits,
  // '-' and '.' only continue one. A table: names are read for every tag.
  static constexpr std::array<std::uint8_t, 256> nameBytes = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = 1;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = 1;
    for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = 1;
    t['_'] = t[':'] = 1;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = 2;
    t['-'] = t['.'] = 2;
    return t;
  }();
  static bool isNameStart(char c) { return nameBytes[static_cast<unsigned char>(c)] == 1; }
  static bool isNameChar(char c) { return nameBytes[static_cast<unsigned char>(c)] != 0; }

  static bool allSpaceIn(std::string_view s) {
    for (char c : s) {
      if (!isXmlSpace(c)) return false;
    }
    return true;
  }

  void scan() {
    const char* s = input_.data();
    const std::size_t n = input_.size();
    std::size_t p = 0;
    while (p < n) {
      if (s[p] != '<') {
        // Most runs between tags are a line break and a few tabs: looked at
        // directly, without the cost of a call.
        std::size_t q = p + 1;
        const std::size_t near = std::min(n, p + 16);
        while (q < near && s[q] != '<') ++q;
        if (q == near && q < n) {
          const void* lt = std::memchr(s + q, '<', n - q);
          q = lt != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lt) - s) : n;
        }
        std::size_t from = p;
        onText(p, q);
        p = q;
        // A '<' that ends the text right after text is no markup: the text
        // ends there. Text of white space only counts only where the text
        // holds a comment, a CDATA section or a processing instruction
        // after its start, as ever.
        if (p + 1 == n && (!allSpaceIn(input_.substr(from, q - from)) || !plainMarkup())) break;
        continue;
      }
      if (!markup(p)) return;
    }
    if (!tags_.empty()) {
      syntax(tagMismatch, n);
      return;
    }
    if (!rootSeen_) note(outsideText, noOffset, "no <plist> element");
  }

  // Whether the text holds "<!-", "<![" or "<?" after its start.
  bool plainMarkup() const {
    for (std::size_t i = input_.find('<'); i != std::string_view::npos; i = input_.find('<', i + 1)) {
      std::string_view next = input_.substr(i + 1, 2);
      if ((next.size() == 2 && next[0] == '!' && (next[1] == '-' || next[1] == '[')) ||
          (!next.empty() && next[0] == '?' && i > 0)) {
        return false;
      }
    }
    return true;
  }

  bool markup(std::size_t& p) {
    const std::size_t n = input_.size();
    if (p + 1 >= n) return syntax(unrecognizedTag, p + 1);
    char c = input_[p + 1];
    if (c == '/') return endTag(p);
    if (c == '?') return question(p);
    if (c == '!') return exclamation(p);
    if (isNameStart(c)) return startTag(p);
    return syntax(unrecognizedTag, p + 1);
  }

  void skipSpace(std::string_view text, std::size_t& q) {
    while (q < text.size() && isXmlSpace(text[q])) ++q;
  }

  // Attributes up to and including the end of a tag ("/>" or ">") from `q`.
  // The byte at `slash` reads as '/': an XML declaration's content reads as
  // the attributes of an empty element, its "?>" as "/>". The value of the
  // first "encoding" attribute goes to `encoding` when given.
  bool attributes(std::size_t& q, bool& selfClosing, std::size_t slash = noOffset,
                  std::optional<std::string>* encoding = nullptr) {
    const std::string_view text = input_;
    for (;;) {
      skipSpace(text, q);
      if (q >= text.size()) return syntax(badStartTag, q);
      char c = q == slash ? '/' : text[q];
      if (c == '>') {
        ++q;
        selfClosing = false;
        return true;
      }
      if (c == '/') {
        if (q + 1 < text.size() && text[q + 1] == '>') {
          q += 2;
          selfClosing = true;
          return true;
        }
        return syntax(badStartTag, q + 1);
      }
      if (!isNameStart(c)) return syntax(badStartTag, q);
      std::size_t nameStart = q;
      while (q < text.size() && isNameChar(text[q])) ++q;
      std::string_view name = text.substr(nameStart, q - nameStart);
      skipSpace(text, q);
      if (q >= text.size()) return syntax(badAttribute, text.size() + 1, false);
      if (text[q] != '=') return syntax(badAttribute, q + 1);
      ++q;
      skipSpace(text, q);
      if (q >= text.size() || (text[q] != '"' && text[q] != '\'')) return syntax(badAttribute, q);
      std::size_t close = text.find(text[q], q + 1);
      if (close == std::string_view::npos) return syntax(badAttribute, q + 1);
      if (encoding != nullptr && !*encoding && name == "encoding") {
        encoding->emplace();
        appendLines(text.substr(q + 1, close - q - 1), **encoding);
      }
      q = close + 1;
      if (q < text.size() && q != slash && isNameStart(text[q])) return syntax(badAttribute, q);
    }
  }

  bool startTag(std::size_t& p) {
    const std::size_t n = input_.size();
    std::size_t nameStart = p + 1;
    std::size_t q = nameStart;
    while (q < n && isNameChar(input_[q])) ++q;
    std::string_view name = input_.substr(nameStart, q - nameStart);
    if (q >= n || (!isXmlSpace(input_[q]) && input_[q] != '/' && input_[q] != '>')) {
      return syntax(badStartTag, q + 1);
    }
    bool selfClosing = false;
    if (!attributes(q, selfClosing)) return false;
    openElement(name, nameStart);
    if (selfClosing) closeElement();
    p = q;
    return true;
  }

  bool endTag(std::size_t& p) {
    const std::size_t n = input_.size();
    std::size_t q = p + 2;
    std::string_view open = tags_.empty() ? std::string_view() : tags_.back().name;
    std::size_t k = 0;
    while (q < n && isNameChar(input_[q])) {
      if (k >= open.size() || input_[q] != open[k]) return syntax(tagMismatch, p + 2);
      ++q;
      ++k;
    }
    if (tags_.empty() || k != open.size()) return syntax(tagMismatch, p + 2);
    skipSpace(input_, q);
    if (q >= n || input_[q] != '>') return syntax(badEndTag, q);
    closeElement();
    p = q + 1;
    return true;
  }

  // "<?": a processing instruction (skipped) or the XML declaration.
  bool question(std::size_t& p) {
    const std::size_t n = input_.size();
    std::size_t target = p + 2;
    if (target >= n || !isNameStart(input_[target])) return syntax(badPi, target);
    std::size_t q = target;
    while (q < n && isNameChar(input_[q])) ++q;
    bool declaration = q - target == 3 && (input_[target] | 0x20) == 'x' && (input_[target + 1] | 0x20) == 'm' &&
                       (input_[target + 2] | 0x20) == 'l';
    if (declaration && !tags_.empty()) return syntax(badPi, q);
    if (!declaration) {
      // Skipped whole: nothing in it matters but its end.
      std::size_t end = input_.find("?>", q);
      if (end == std::string_view::npos) return syntax(badPi, n);
      p = end + 2;
      return true;
    }
    if (q >= n) return syntax(badPi, q);
    bool selfClosing = true;
    std::optional<std::string> encoding;
    if (input_[q] == '?') {
      if (q + 1 >= n || input_[q + 1] != '>') return syntax(badPi, q + 1);
      p = q + 2;
    } else if (isXmlSpace(input_[q])) {
      skipSpace(input_, q);
      std::size_t end = input_.find("?>", q);
      if (end == std::string_view::npos) return syntax(badPi, n);
      // A quoted value may run past the "?>" found: the tag then ends
      // further on, and if with ">" the declaration is an open element.
      if (!attributes(q, selfClosing, end, &encoding)) return false;
      p = q;
      // The tag ended before that "?>": its '?' reads as '/' from now on.
      if (q <= end) {
        if (owned_.empty()) {
          owned_.assign(input_);
          input_ = owned_;
        }
        owned_[end] = '/';
      }
    } else {
      return syntax(badPi, q + 1);
    }
    if (!selfClosing) tags_.push_back(Tag{input_.substr(target, 3), target, Role::none});
    if (topNodes_ > 0) {
      note(outsideText, target, "XML declaration not at the start");
    } else if (encoding && !encoding->empty() && strcasecmp(encoding->c_str(), "UTF-8") != 0) {
      note(outsideText, target, "unsupported encoding " + quoted(*encoding));
    }
    ++topNodes_;
    return true;
  }

  // "<!": a comment (skipped), a CDATA section or a DOCTYPE.
  bool exclamation(std::size_t& p) {
    const std::size_t n = input_.size();
    std::size_t q = p + 2;
    if (q < n && input_[q] == '-') {
      if (q + 1 >= n || input_[q + 1] != '-') return syntax(badComment, q + 1);
      std::size_t end = input_.find("-->", q + 2);
      if (end == std::string_view::npos) return syntax(badComment, n);
      p = end + 3;
      return true;
    }
    if (q < n && input_[q] == '[') {
      constexpr std::string_view openText = "[CDATA[";
      for (std::size_t k = 1; k < openText.size(); ++k) {
        if (q + k >= n || input_[q + k] != openText[k]) return syntax(badCdata, q + k);
      }
      std::size_t start = q + 7;
      std::size_t end = input_.find("]]>", start);
      if (end == std::string_view::npos) return syntax(badCdata, start);
      onCdata(start, end);
      p = end + 3;
      return true;
    }
    if (input_.substr(q, 7) == "DOCTYPE") {
      if (!tags_.empty()) return syntax(badDoctype, p);
      std::size_t valueStart = q + 7;
      skipSpace(input_, valueStart);
      std::size_t end = 0;
      if (!doctypeEnd(valueStart, end)) return errors_[syntaxText] ? false : syntax(badDoctype, n);
      onDoctype(valueStart, end);
      p = end + 1;
      return true;
    }
    return syntax(unrecognizedTag, q);
  }

  // The '>' that closes a DOCTYPE, past quoted strings, comments, processing
  // instructions and the declarations of an internal subset.
  bool doctypeEnd(std::size_t i, std::size_t& end) {
    const std::size_t n = input_.size();
    std::size_t depth = 0;
    while (i < n) {
      char c = input_[i];
      if (c == '"' || c == '\'') {
        std::size_t close = input_.find(c, i + 1);
        if (close == std::string_view::npos) return false;
        i = close + 1;
      } else if (c == '<' && input_.substr(i, 2) == "<?") {
        std::size_t close = input_.find("?>", i + 2);
        if (close == std::string_view::npos) return false;
        i = close + 2;
      } else if (c == '<' && input_.substr(i, 4) == "<!--") {
        std::size_t close = input_.find("-->", i + 4);
        if (close == std::string_view::npos) return false;
        i = close + 3;
      } else if (c == '<' && input_.substr(i, 3) == "<!-") {
        return syntax(badDoctype, i);
      } else if (c == '<' && input_.substr(i, 3) == "<![") {
        // A conditional section, skipped with those nested in it.
        std::size_t nested = 1;
        i += 3;
        while (i < n && nested > 0) {
          if (input_.substr(i, 3) == "<![") {
            ++nested;
            i += 3;
          } else if (input_.substr(i, 3) == "]]>") {
            --nested;
            i += 3;
          } else {
            ++i;
          }
        }
        if (nested > 0) return false;
      } else if (c == '<' && input_.substr(i, 2) == "<!") {
        ++depth;
        i += 2;
      } else if (c == '<') {
        return syntax(badDoctype, i);
      } else if (c == '>') {
        if (depth == 0) {
          end = i;
          return true;
        }
        --depth;
        ++i;
      } else {
        ++i;
      }
    }
    return false;
  }

  // ------------------------------------------------------------ structure

  void onDoctype(std::size_t valueStart, std::size_t end) {
    if (seenDoctype_ || rootSeen_) {
      note(outsideText, valueStart, "misplaced DOCTYPE");
    } else if (input_.substr(valueStart, end - valueStart).find('[') != std::string_view::npos) {
      note(outsideText, valueStart, "DOCTYPE with an internal subset");
    }
    seenDoctype_ = true;
    ++topNodes_;
  }

  void openElement(std::string_view name, std::size_t offset) {
    Role role = Role::none;
    if (tags_.empty()) {
      if (rootSeen_) {
        note(outsideText, offset, "content after </plist>");
      } else if (name != "plist") {
        note(outsideText, offset, "root element <" + std::string(name) + "> is not <plist>");
      } else {
        role = Role::plist;
      }
      rootSeen_ = true;
      ++topNodes_;
    } else {
      const Tag& parent = tags_.back();
      if (parent.role == Role::plist) {
        if (plistHasValue_) {
          note(inPlist, offset, "more than one value in <plist>");
        } else {
          plistHasValue_ = true;
          if (building_) role = startValue(name, offset, 1);
        }
      } else if (building_ && parent.role != Role::none) {
        role = childElement(parent, name, offset);
      }
    }
    tags_.push_back(Tag{name, offset, role});
  }

  Role childElement(const Tag& parent, std::string_view name, std::size_t offset) {
    switch (parent.role) {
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
          failValue(c.keyOffset, "dictionary key " + quoted(c.entries.back().key) + " has no value");
          return Role::none;
        }
        return startValue(name, offset, c.depth + 1);
      }
      case Role::yes:
      case Role::no:
        failValue(parent.offset, "content in <" + std::string(parent.name) + ">");
        return Role::none;
      default:
        failValue(offset, "element <" + std::string(name) + "> inside <" + std::string(parent.name) + ">");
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
    Role role;
    if (name == "string") {
      role = Role::string;
    } else if (isDict) {
      role = Role::dict;
    } else if (name == "integer") {
      role = Role::integer;
    } else if (name == "array") {
      role = Role::array;
    } else if (name == "real") {
      role = Role::real;
    } else if (name == "true") {
      role = Role::yes;
    } else if (name == "false") {
      role = Role::no;
    } else if (name == "date") {
      role = Role::date;
    } else if (name == "data") {
      role = Role::data;
    } else {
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

  void closeElement() {
    Tag tag = tags_.back();
    tags_.pop_back();
    if (tag.role == Role::plist) {
      if (!plistHasValue_) note(inPlist, tag.offset, "empty <plist>");
      return;
    }
    if (!building_ || tag.role == Role::none) return;
    Value v;
    switch (tag.role) {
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
          failValue(c.keyOffset, "dictionary key " + quoted(c.entries.back().key) + " has no value");
          return;
        }
        Dictionary dictionary = Dictionary::fromEntriesKeepingLast(c.entries.data(), c.entries.size());
        c.entries.clear();
        if (std::optional<Uid> uid = uidOf(dictionary)) {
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
        if (!readInteger(leafText(), tag.offset, v)) return;
        break;
      case Role::real:
        if (!readReal(leafText(), tag.offset, v)) return;
        break;
      case Role::date:
        if (!readDate(leafText(), tag.offset, v)) return;
        break;
      case Role::data:
        if (!readData(leafText(), tag.offset, v)) return;
        break;
      case Role::none:
      case Role::plist:
        return;
    }
    deliver(std::move(v));
  }

  // The UID that a dictionary holding only "CF$UID" with an integer of 0 or
  // more stands for: the form the writer gives a UID.
  static std::optional<Uid> uidOf(const Dictionary& d) {
    if (d.size() != 1 || d.begin()->key != uidKey) return std::nullopt;
    const Integer* n = d.begin()->value.asInteger();
    if (n == nullptr || n->isNegative()) return std::nullopt;
    return Uid{*n->asUint64()};
  }

  void deliver(Value&& v) {
    if (open_ == 0) {
      root_ = std::move(v);
      return;
    }
    Container& c = containers_[open_ - 1];
    if (!c.isDict) {
      c.array.push_back(std::move(v));
    } else {
      c.entries.back().value = std::move(v);
      c.pendingKey = false;
    }
  }

  // Text between markup, raw, at [from, to).
  void onText(std::size_t from, std::size_t to) {
    std::string_view run = input_.substr(from, to - from);
    if (tags_.empty()) {
      if (!allSpaceIn(run)) note(outsideText, from, "text outside the plist element");
      ++topNodes_;
      return;
    }
    const Tag& tag = tags_.back();
    if (tag.role == Role::plist) {
      if (!allSpaceIn(run)) note(inPlist, from, "text in <plist>");
      return;
    }
    if (!building_ || tag.role == Role::none) return;
    switch (tag.role) {
      case Role::array:
      case Role::dict:
        if (!allSpaceIn(run)) failValue(from, "text in <" + std::string(tag.name) + ">");
        return;
      case Role::yes:
      case Role::no:
        if (!allSpaceIn(run)) failValue(tag.offset, "content in <" + std::string(tag.name) + ">");
        return;
      default:
        appendText(run, from);
        return;
    }
  }

  // A CDATA section's content at [from, to).
  void onCdata(std::size_t from, std::size_t to) {
    if (tags_.empty()) {
      note(outsideText, from, "text outside the plist element");
      ++topNodes_;
      return;
    }
    const Tag& tag = tags_.back();
    if (tag.role == Role::plist) {
      note(inPlist, from, "text in <plist>");
      return;
    }
    if (!building_ || tag.role == Role::none) return;
    switch (tag.role) {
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
        leafBuf_ += input_.substr(from, to - from);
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

  // Line ends as XML reads them: CR LF and a lone CR are a line feed. Used
  // for attribute values only: text keeps its carriage returns, as the
  // platform's reader keeps them.
  static void appendLines(std::string_view s, std::string& out) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '\r') continue;
      out.append(s.data() + start, i - start);
      out.push_back('\n');
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      start = i + 1;
    }
    out.append(s.data() + start, s.size() - start);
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
    appendDecoded(run, at, leafBuf_);
  }

  // The end of the name of a reference that starts at `from` (just past the
  // '&'): letters, digits and '#'. Bounded by the name, not by a length, so
  // that "&#0000000000065;" is read and looking for ends stays linear.
  static std::size_t referenceEnd(std::string_view text, std::size_t from) {
    while (from < text.size() && (std::isalnum(static_cast<unsigned char>(text[from])) || text[from] == '#')) {
      ++from;
    }
    return from;
  }

  // Appends text with its references decoded; `at` is the text's offset.
  bool appendDecoded(std::string_view text, std::size_t at, std::string& out) {
    std::size_t amp = text.find('&');
    std::size_t from = 0;
    while (amp != std::string_view::npos) {
      out.append(text.data() + from, amp - from);
      std::size_t semi = referenceEnd(text, amp + 1);
      if (semi == text.size() || text[semi] != ';') return failValue(at, "unterminated reference");
      std::string_view ref = text.substr(amp + 1, semi - amp - 1);
      if (ref == "amp") {
        out.push_back('&');
      } else if (ref == "lt") {
        out.push_back('<');
      } else if (ref == "gt") {
        out.push_back('>');
      } else if (ref == "quot") {
        out.push_back('"');
      } else if (ref == "apos") {
        out.push_back('\'');
      } else if (ref.size() >= 2 && ref[0] == '#') {
        bool hex = ref[1] == 'x';
        std::string_view digits = ref.substr(hex ? 2 : 1);
        std::uint32_t cp = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        if (digits.empty() || r.ptr != digits.data() + digits.size()) {
          return failValue(at, "invalid character reference &" + shown(ref) + ";");
        }
        if (r.ec != std::errc() || cp > 0x10FFFF) {
          return failValue(at, "character reference &" + shown(ref) + "; is not a character");
        }
        // NUL and surrogates name UTF-16 code units, as the platform reads them.
        detail::appendUtf16Unit(out, cp);
      } else {
        return failValue(at, "unknown entity &" + shown(ref) + ";");
      }
      from = semi + 1;
      amp = text.find('&', from);
    }
    out.append(text.data() + from, text.size() - from);
    return true;
  }

  // ------------------------------------------------------------ scalars
  bool readInteger(std::string_view text, std::size_t el, Value& out) {
    std::string_view s = trimmed(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
      negative = s[0] == '-';
      s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      s.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (s.empty() || r.ptr != s.data() + s.size()) return failValue(el, "invalid integer " + quoted(text));
    if (r.ec == std::errc::result_out_of_range) return failValue(el, "integer out of range " + quoted(text));
    if (!negative) {
      out = Integer::fromUnsigned(magnitude);
    } else {
      if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        return failValue(el, "integer out of range " + quoted(text));
      }
      out = Integer::fromSigned(static_cast<std::int64_t>(0 - magnitude));
    }
    return true;
  }

  bool readReal(std::string_view text, std::size_t el, Value& out) {
    std::string_view s = trimmed(text);
    bool negative = false;
    std::string_view body = s;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
      negative = body[0] == '-';
      body.remove_prefix(1);
    }
    double d = 0;
    auto lower = [](std::string_view v) {
      std::string l(v);
      for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return l;
    };
    std::string word = lower(body);
    if (word == "inf" || word == "infinity") {
      d = std::numeric_limits<double>::infinity();
    } else if (word == "nan") {
      d = std::numeric_limits<double>::quiet_NaN();
    } else {
      // from_chars reads the C decimal notations (and no hexadecimal form, no
      // sign, no words, which are handled above).
      if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body[0])) || body[0] == '.')) {
        return failValue(el, "invalid real " + quoted(text));
      }
      auto r = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
      if (r.ptr != body.data() + body.size()) return failValue(el, "invalid real " + quoted(text));
      if (r.ec == std::errc::result_out_of_range) {
        // Overflow is infinity and underflow zero, as strtod gives; from_chars leaves d unset.
        d = parseOutOfRange(body);
      } else if (r.ec != std::errc()) {
        return failValue(el, "invalid real " + quoted(text));
      }
    }
    out = Real{negative ? -d : d};
    return true;
  }

  static double parseOutOfRange(std::string_view body) {
    // The exponent's sign tells overflow from underflow.
    std::size_t e = body.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    return tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }

  bool readDate(std::string_view text, std::size_t el, Value& out) {
    std::string_view s = trimmed(text);
    // YYYY-MM-DDTHH:MM:SSZ
    auto digits = [&](std::size_t at, std::size_t n, unsigned& v) {
      v = 0;
      for (std::size_t k = at; k < at + n; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
        v = v * 10 + static_cast<unsigned>(s[k] - '0');
      }
      return true;
    };
    unsigned year, month, day, hour, minute, second;
    bool shape = s.size() == 20 && s[4] == '-' && s[7] == '-' && s[10] == 'T' && s[13] == ':' && s[16] == ':' &&
                 s[19] == 'Z' && digits(0, 4, year) && digits(5, 2, month) && digits(8, 2, day) &&
                 digits(11, 2, hour) && digits(14, 2, minute) && digits(17, 2, second);
    if (!shape) return failValue(el, "invalid date " + quoted(text));
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    bool valid = month >= 1 && month <= 12 && day >= 1 &&
                 day <= days[month >= 1 && month <= 12 ? month - 1 : 0] + (month == 2 && leap ? 1 : 0) &&
                 hour < 24 && minute < 60 && second < 60;
    if (!valid) return failValue(el, "invalid date " + quoted(text));
    std::int64_t unixSeconds = detail::daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    out = Date{static_cast<double>(unixSeconds - detail::referenceDateUnixSeconds)};
    return true;
  }

  bool readData(std::string_view text, std::size_t el, Value& out) {
    static constexpr auto tableText = [] {
      std::array<signed char, 256> t{};
      t.fill(-1);
      for (int i = 0; i < 26; ++i) t['A' + i] = static_cast<signed char>(i), t['a' + i] = static_cast<signed char>(26 + i);
      for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<signed char>(52 + i);
      t['+'] = 62;
      t['/'] = 63;
      return t;
    }();
    Data data;
    data.bytes.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t symbols = 0;
    std::size_t padding = 0;
    for (char ch : text) {
      if (isXmlSpace(ch)) continue;
      if (ch == '=') {
        ++padding;
        continue;
      }
      signed char v = tableText[static_cast<unsigned char>(ch)];
      if (v < 0 || padding > 0) return failValue(el, "invalid base64 in <data>");
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
      bits += 6;
      ++symbols;
      if (bits >= 8) {
        bits -= 8;
        data.bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
      }
    }
    // Complete groups of four, padding optional but never more than needed;
    // the bits left over must be zero, or the text is not what a writer made.
    std::size_t rest = symbols % 4;
    bool ok = rest != 1 && padding <= 2 && (padding == 0 || (symbols + padding) % 4 == 0) &&
              (acc & ((1u << bits) - 1)) == 0;
    if (!ok) return failValue(el, "invalid base64 in <data>");
    out = std::move(data);
    return true;
  }


  std::string_view input_;
  std::string owned_;  // a copy of the input, once a byte of it reads otherwise
  std::size_t bomSize_ = 0;
  std::string charError_;
  std::array<std::optional<std::string>, ranksText> errors_;
  bool building_ = true;  // no error yet but in the syntax
  bool rootSeen_ = false;
  bool seenDoctype_ = false;
  bool plistHasValue_ = false;
  std::size_t topNodes_ = 0;  // nodes outside any element, but comments and processing instructions
  std::vector<Tag> tags_;
  std::vector<Container> containers_;
  std::size_t open_ = 0;  // containers_ in use
  std::string_view leafView_;
  std::string leafBuf_;
  bool leafInBuf_ = false;
  Value root_;
};


// ---------------------------------------------------------------- writing

class XmlWriter {
 public:
  // With a sink, the text is handed over in pieces as it grows; without,
  // it is kept whole for take().
  explicit XmlWriter(const TextSink* sink = nullptr) : sink_(sink) {}

  std::string take() { return std::move(out_); }

  // False when the sink refused a piece (the rest was then not made).
  bool write(const Value& root) {
    out_.reserve(sink_ != nullptr ? pieceSize + pieceSize / 4 : 4096);
    out_ += xmlHeader;
    value(root, 0);
    out_ += xmlFooter;
    if (sink_ != nullptr) handOver();
    return !stopped_;
  }

 private:
  static constexpr std::size_t pieceSize = detail::textPieceSize;

  void handOver() {
    if (!stopped_ && !out_.empty() && !(*sink_)(out_)) stopped_ = true;
    out_.clear();
  }
  // Between elements of a container: hands over a full piece.
  bool keepGoing() {
    if (sink_ != nullptr && out_.size() >= pieceSize) handOver();
    return !stopped_;
  }

  void indent(int level) { out_.append(static_cast<std::size_t>(level), '\t'); }

  // '&', '<' and '>' as entities, a surrogate without its partner (ED A0 80
  // to ED BF BF, see detail::Surrogates) as a character reference, all else
  // as it is.
  void escaped(std::string_view s) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c != '&' && c != '<' && c != '>' && c != 0xED) continue;
      std::string_view replacement;
      char ref[12];
      std::size_t length = 1;
      switch (c) {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        default: {
          if (i + 2 >= s.size() || static_cast<unsigned char>(s[i + 1]) < 0xA0) continue;
          const unsigned unit = 0xD000 | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                                (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
          replacement = std::string_view(
              ref, static_cast<std::size_t>(std::snprintf(ref, sizeof ref, "&#%u;", unit)));
          length = 3;
        }
      }
      out_.append(s.data() + start, i - start);
      out_ += replacement;
      start = i + length;
      i += length - 1;
    }
    out_.append(s.data() + start, s.size() - start);
  }

  void element(std::string_view tag, std::string_view text, int level) {
    indent(level);
    out_ += '<';
    out_ += tag;
    out_ += '>';
    out_ += text;
    out_ += "</"sv;
    out_ += tag;
    out_ += ">\n"sv;
  }

  static std::string realText(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
    return detail::realText17(d);
  }

  // "YYYY-MM-DDTHH:MM:SSZ", digit by digit: a printf call per date was a
  // tenth of the time of writing a large index.
  void date(double seconds, int level) {
    std::optional<std::int64_t> unixSeconds = detail::unixSecondsOfDate(seconds);
    if (!unixSeconds) {
      element("date", realText(seconds), level);
      return;
    }
    detail::CivilTime c = detail::civilFromUnixSeconds(*unixSeconds);
    char text[20];
    auto put = [&](std::size_t at, unsigned value, std::size_t digits) {
      for (std::size_t k = digits; k-- > 0; value /= 10) text[at + k] = static_cast<char>('0' + value % 10);
    };
    put(0, static_cast<unsigned>(c.year), 4);
    text[4] = '-';
    put(5, c.month, 2);
    text[7] = '-';
    put(8, c.day, 2);
    text[10] = 'T';
    put(11, c.hour, 2);
    text[13] = ':';
    put(14, c.minute, 2);
    text[16] = ':';
    put(17, c.second, 2);
    text[19] = 'Z';
    element("date", std::string_view(text, sizeof text), level);
  }

  void data(const std::string& bytes, int level) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    indent(level);
    out_ += "<data>\n"sv;
    // Lines of 76 columns, a tab counting as 8, never narrower than 16 characters.
    std::size_t width = static_cast<std::size_t>(std::max(16, (76 - 8 * level) / 4 * 4));
    std::size_t column = 0;
    auto put = [&](char c) {
      if (column == 0) indent(level);
      out_ += c;
      if (++column == width) {
        out_ += '\n';
        column = 0;
      }
    };
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
      std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
      put(alphabet[v >> 18]), put(alphabet[(v >> 12) & 63]), put(alphabet[(v >> 6) & 63]), put(alphabet[v & 63]);
    }
    if (n - i == 1) {
      std::uint32_t v = b[i] << 16;
      put(alphabet[v >> 18]), put(alphabet[(v >> 12) & 63]), put('='), put('=');
    } else if (n - i == 2) {
      std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8);
      put(alphabet[v >> 18]), put(alphabet[(v >> 12) & 63]), put(alphabet[(v >> 6) & 63]), put('=');
    }
    if (column != 0) out_ += '\n';
    indent(level);
    out_ += "</data>\n"sv;
  }

  // Keys in UTF-16 code-unit order. The dictionary keeps them in UTF-8 byte
  // (code point) order, which differs only where a key holds a character
  // above U+FFFF (a surrogate pair, D800-DFFF) and another one in
  // U+E000-U+FFFF at the same place; only then are they re-sorted.
  static bool needsUtf16Order(const Dictionary& d) {
    for (const DictionaryEntry& e : d) {
      for (char c : e.key) {
        if (static_cast<unsigned char>(c) >= 0xF0) return true;
      }
    }
    return false;
  }

  void entry(std::string_view key, const Value& v, int level) {
    indent(level);
    out_ += "<key>"sv;
    escaped(key);
    out_ += "</key>\n"sv;
    value(v, level);
  }

  void dictionary(const Dictionary& d, int level) {
    if (d.empty()) {
      indent(level);
      out_ += "<dict/>\n"sv;
      return;
    }
    indent(level);
    out_ += "<dict>\n"sv;
    if (!needsUtf16Order(d)) {
      for (const DictionaryEntry& e : d) {
        if (!keepGoing()) return;
        entry(e.key, e.value, level + 1);
      }
    } else {
      std::vector<std::pair<std::u16string, const DictionaryEntry*>> order;
      for (const DictionaryEntry& e : d) order.emplace_back(detail::utf16Units(e.key), &e);
      std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [units, e] : order) entry(e->key, e->value, level + 1);
    }
    indent(level);
    out_ += "</dict>\n"sv;
  }

  void value(const Value& v, int level) {
    switch (v.kind()) {
      case Kind::string:
        indent(level);
        out_ += "<string>"sv;
        escaped(*v.asString());
        out_ += "</string>\n"sv;
        return;
      case Kind::integer:
        element("integer", v.asInteger()->toString(), level);
        return;
      case Kind::real:
        element("real", realText(v.asReal()->value), level);
        return;
      case Kind::boolean:
        indent(level);
        out_ += *v.asBoolean() ? "<true/>\n"sv : "<false/>\n"sv;
        return;
      case Kind::date:
        date(v.asDate()->secondsSinceReferenceDate, level);
        return;
      case Kind::data:
        data(v.asData()->bytes, level);
        return;
      case Kind::array: {
        const Array& a = *v.asArray();
        indent(level);
        if (a.empty()) {
          out_ += "<array/>\n"sv;
          return;
        }
        out_ += "<array>\n"sv;
        for (const Value& e : a) {
          if (!keepGoing()) return;
          value(e, level + 1);
        }
        indent(level);
        out_ += "</array>\n"sv;
        return;
      }
      case Kind::dictionary:
        dictionary(*v.asDictionary(), level);
        return;
      case Kind::uid:
        indent(level);
        out_ += "<dict>\n"sv;
        indent(level + 1);
        out_ += "<key>CF$UID</key>\n"sv;
        element("integer", std::to_string(v.asUid()->value), level + 1);
        indent(level);
        out_ += "</dict>\n"sv;
        return;
    }
  }

  const TextSink* sink_;
  bool stopped_ = false;
  std::string out_;
};

}  // namespace

Result<Value> parseXml(std::string_view bytes) { return XmlReader(bytes).read(); }

Result<Parsed> parse(std::string_view bytes) {
  if (bytes.substr(0, binaryMagic.size()) == binaryMagic) {
    Result<Value> root = parseBinary(bytes);
    if (!root) return root.error();
    return Parsed{std::move(root).value(), Format::binary};
  }
  Result<Value> root = parseXml(bytes);
  if (!root) return root.error();
  return Parsed{std::move(root).value(), Format::xml};
}

std::string writeXml(const Value& root) {
  XmlWriter writer;
  writer.write(root);
  return writer.take();
}

bool writeXml(const Value& root, const TextSink& put) {
  XmlWriter writer(&put);
  return writer.write(root);
}

}  // namespace tarvo::plist
