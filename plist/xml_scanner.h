// The XML syntax of a property-list text, for the XML reader; not for use
// elsewhere.
//
// XmlScanner makes one pass over the text and hands what it finds to a
// handler: elements opened and closed, text between markup, CDATA sections,
// the DOCTYPE and the XML declaration. Comments and other processing
// instructions are skipped. It builds nothing itself and keeps only the stack
// of open elements, each with the mark its handler gave it, so the handler
// knows where each piece stands without a stack of its own.
//
// The scanner is a template over its handler so that the calls per element
// and per run of text are direct ones the compiler inlines: reading a large
// index is one pass over its text, and these calls are most of it.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace tarvo::plist::detail {

inline bool isXmlSpace(char c) {
  // One test of a bit set: ' ', '\t', '\n' and '\r'.
  constexpr std::uint64_t spaces = (1ULL << ' ') | (1ULL << '\t') | (1ULL << '\n') | (1ULL << '\r');
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' && ((spaces >> u) & 1) != 0;
}

inline bool allXmlSpace(std::string_view s) {
  for (char c : s) {
    if (!isXmlSpace(c)) return false;
  }
  return true;
}

// The first '<' in [p, end), or `end`; `ampersand` is set when a '&' stands
// before it. Sixteen bytes at a time where the processor allows it: the text
// between tags is short, and this is looked for in every element, where a
// call to memchr (and another for '&') would cost more than the search.
inline const char* markupAt(const char* p, const char* end, bool& ampersand) {
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  for (; end - p >= 16; p += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto lts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, lt)));
    const auto amps = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, amp)));
    if (lts != 0) {
      const int at = std::countr_zero(lts);
      if ((amps & ((1u << at) - 1)) != 0) ampersand = true;
      return p + at;
    }
    if (amps != 0) ampersand = true;
  }
#endif
  for (; p < end; ++p) {
    if (*p == '<') return p;
    if (*p == '&') ampersand = true;
  }
  return end;
}

// The first byte in [p, end) that is not XML white space, or `end`.
// Sixteen bytes at a time where the processor allows it: a line break and a
// few tabs stand before nearly every element, and a loop of a branch per
// byte mispredicts at each run's varying end.
inline const char* spaceEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; end - p >= 16; p += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i space =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, blank), _mm_cmpeq_epi8(c, tab)),
                     _mm_or_si128(_mm_cmpeq_epi8(c, lf), _mm_cmpeq_epi8(c, cr)));
    const auto other = ~static_cast<unsigned>(_mm_movemask_epi8(space)) & 0xFFFFu;
    if (other != 0) return p + std::countr_zero(other);
  }
#endif
  while (p < end && isXmlSpace(*p)) ++p;
  return p;
}

// The offset of the first byte of `text` that does not begin a UTF-8
// character, or none. Control characters, NUL included, are characters: the
// platform's reader reads them as themselves (its writer puts them in raw).
std::optional<std::size_t> invalidUtf8At(std::string_view text);

// Whether `text` holds "<!-" or "<![" anywhere, or "<?" after its start.
bool holdsCommentCdataOrPi(std::string_view text);

// Where a DOCTYPE whose content starts at `from` ends: when `found`, `offset`
// is its closing '>', past quoted strings, comments, processing instructions
// and the declarations of an internal subset; else `offset` is the fault, the
// text's size when the DOCTYPE does not end.
struct DoctypeEnd {
  std::size_t offset;
  bool found;
};
DoctypeEnd doctypeEnd(std::string_view text, std::size_t from);

// Appends `s` with its line ends as XML reads them: CR LF and a lone CR are a
// line feed. For attribute values only: text keeps its carriage returns, as
// the platform's reader keeps them.
void appendXmlLines(std::string_view s, std::string& out);

// The characters of a text are checked a piece of this size ahead of the
// reading, and the hint of what is passed given about every few megabytes.
inline constexpr std::size_t checkPiece = std::size_t{1} << 16;
inline constexpr std::size_t passedStep = std::size_t{4} << 20;

// Checks the characters of `text` from `checkedTo` up to `end`, moving
// `checkedTo` on (a character that `end` cuts is read whole); the offset of
// the first byte that does not begin a UTF-8 character, or none. After a
// fault `checkedTo` is the text's size.
inline std::optional<std::size_t> checkCharacters(std::string_view text, std::size_t& checkedTo,
                                                  std::size_t end) {
  while (checkedTo < end) {
    std::optional<std::size_t> bad = invalidUtf8At(text.substr(checkedTo, end - checkedTo));
    if (!bad) {
      checkedTo = end;
      return std::nullopt;
    }
    const std::size_t at = checkedTo + *bad;
    if (end < text.size() && end - at < 4) {
      std::size_t next = at;
      if (decodeUtf8(text, next)) {
        checkedTo = next;
        end = std::max(end, next);
        continue;
      }
    }
    checkedTo = text.size();
    return at;
  }
  return std::nullopt;
}

// Bytes that may start (1) or continue (1 or 2) a name: ASCII letters, '_',
// ':' and every byte of a multi-byte character start one; digits, '-' and '.'
// only continue one. A table: names are read for every tag.
inline constexpr std::array<std::uint8_t, 256> xmlNameBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = 1;
  t['_'] = t[':'] = 1;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = 2;
  t['-'] = t['.'] = 2;
  return t;
}();
inline bool isXmlNameStart(char c) { return xmlNameBytes[static_cast<unsigned char>(c)] == 1; }
inline bool isXmlNameChar(char c) { return xmlNameBytes[static_cast<unsigned char>(c)] != 0; }

// An element opened and not yet closed.
template <class Mark>
struct XmlElement {
  std::string_view name;
  std::size_t offset;  // of the name
  Mark mark;           // from the handler; Mark{} for an XML declaration read as an element
};

// A UTF-8 byte order mark at the start is skipped. Offsets given to the
// handler are of the whole text, the byte order mark included, as errors
// show them. The handler provides, with `Element` for
// XmlElement<Mark> and `parent` the innermost open element (null outside
// them all):
//
//   Mark elementOpened(std::string_view name, std::size_t offset, const Element* parent);
//       the start tag read ("<name .../>" is then closed at once); the mark is kept with it
//   void elementClosed(const Element& element);
//   void text(std::string_view run, std::size_t offset, const Element* parent);
//       raw text between markup, references and all
//   void cdata(std::string_view content, std::size_t offset, const Element* parent);
//   void doctype(std::string_view content, std::size_t offset);
//       content: from past "<!DOCTYPE" and white space up to the closing '>'
//   void declaration(std::size_t offset, const std::optional<std::string>& encoding);
//       the XML declaration; encoding: its first "encoding" attribute
//   void syntaxError(std::string_view description, std::size_t offset);
//       the text is not well formed there; the scan stops
//
// An XML declaration whose content runs on to a '>' reads as an element
// named by its target: the scanner opens it (with Mark{}) without telling
// the handler, and reports its end tag as elementClosed.
//
// The text must outlive the scanner; the views handed over point into it or
// into the scanner's own copy, and stay valid while the scanner lives.
template <class Handler, class Mark>
class XmlScanner {
 public:
  using Element = XmlElement<Mark>;

  // `passed`, when given, hears now and then an offset (of the whole text)
  // before which the scan will seldom look again: only the names of the
  // elements still open stand there. A hint for a caller that holds the text
  // in pages it can let go of; the bytes must stay readable.
  XmlScanner(std::string_view text, Handler& handler,
             const std::function<void(std::size_t)>* passed = nullptr)
      : input_(text), handler_(handler), passed_(passed) {
    if (input_.substr(0, 3) == "\xEF\xBB\xBF") {
      input_.remove_prefix(3);
      bomSize_ = 3;
    }
  }

  // Scans the whole text; false (after syntaxError) when it is not well formed
  // or not UTF-8. Invalid UTF-8 anywhere is the error, wherever a syntax
  // error stands: the characters are checked a piece ahead of the scan (one
  // pass over the text, each piece while it is in the cache), and the rest
  // once the scan stops.
  bool scan() {
    const bool scanned = scanChecked();
    if (!checkCharactersUpTo(input_.size())) return false;
    return scanned;
  }

 private:
  bool scanChecked() {
    const char* s = input_.data();
    const std::size_t n = input_.size();
    std::size_t p = 0;
    while (p < n) {
      if (p >= checkedTo_) {
        if (!checkCharactersUpTo(std::min(n, p + checkPiece))) return false;
        if (passed_ != nullptr && p >= passedMark_ + passedStep) {
          passedMark_ = p - p % passedStep;
          (*passed_)(passedMark_ + bomSize_);
        }
      }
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
        handler_.text(input_.substr(from, q - from), from + bomSize_, innermost());
        p = q;
        // A '<' that ends the text right after text is no markup: the text
        // ends there. Text of white space only counts only where the text
        // holds a comment, a CDATA section or a processing instruction
        // after its start, as ever.
        if (p + 1 == n &&
            (!allXmlSpace(input_.substr(from, q - from)) || holdsCommentCdataOrPi(input_))) {
          break;
        }
        continue;
      }
      if (!markup(p)) return false;
    }
    if (!tags_.empty()) return syntax(tagMismatch, n);
    return true;
  }

  // Checks the characters from checkedTo_ to `end`; false (after
  // syntaxError) when they are not UTF-8.
  bool checkCharactersUpTo(std::size_t end) {
    if (std::optional<std::size_t> bad = checkCharacters(input_, checkedTo_, end)) {
      handler_.syntaxError(invalidUtf8, *bad + bomSize_);
      return false;
    }
    return true;
  }

  // What the XML syntax allows; the texts of these errors are long settled.
  static constexpr std::string_view invalidUtf8 = "invalid UTF-8";
  static constexpr std::string_view unrecognizedTag = "Could not determine tag type";
  static constexpr std::string_view badPi =
      "Error parsing document declaration/processing instruction";
  static constexpr std::string_view badComment = "Error parsing comment";
  static constexpr std::string_view badCdata = "Error parsing CDATA section";
  static constexpr std::string_view badDoctype = "Error parsing document type declaration";
  static constexpr std::string_view badStartTag = "Error parsing start element tag";
  static constexpr std::string_view badAttribute = "Error parsing element attribute";
  static constexpr std::string_view badEndTag = "Error parsing end element tag";
  static constexpr std::string_view tagMismatch = "Start-end tags mismatch";

  static constexpr std::size_t noOffset = static_cast<std::size_t>(-1);

  const Element* innermost() const { return tags_.empty() ? nullptr : &tags_.back(); }

  // An error met at the end of the text is shown at its last byte.
  bool syntax(std::string_view description, std::size_t offset, bool clamp = true) {
    if (clamp && offset >= input_.size()) offset = input_.empty() ? 0 : input_.size() - 1;
    handler_.syntaxError(description, offset + bomSize_);
    return false;
  }

  bool markup(std::size_t& p) {
    const std::size_t n = input_.size();
    if (p + 1 >= n) return syntax(unrecognizedTag, p + 1);
    char c = input_[p + 1];
    if (c == '/') return endTag(p);
    if (c == '?') return question(p);
    if (c == '!') return exclamation(p);
    if (isXmlNameStart(c)) return startTag(p);
    return syntax(unrecognizedTag, p + 1);
  }

  static void skipSpace(std::string_view text, std::size_t& q) {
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
      if (!isXmlNameStart(c)) return syntax(badStartTag, q);
      std::size_t nameStart = q;
      while (q < text.size() && isXmlNameChar(text[q])) ++q;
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
        appendXmlLines(text.substr(q + 1, close - q - 1), **encoding);
      }
      q = close + 1;
      if (q < text.size() && q != slash && isXmlNameStart(text[q])) {
        return syntax(badAttribute, q);
      }
    }
  }

  bool startTag(std::size_t& p) {
    const std::size_t n = input_.size();
    std::size_t nameStart = p + 1;
    std::size_t q = nameStart;
    while (q < n && isXmlNameChar(input_[q])) ++q;
    std::string_view name = input_.substr(nameStart, q - nameStart);
    if (q >= n || (!isXmlSpace(input_[q]) && input_[q] != '/' && input_[q] != '>')) {
      return syntax(badStartTag, q + 1);
    }
    bool selfClosing = false;
    if (input_[q] == '>') {
      ++q;  // no attributes, as nearly every tag of a property list: nothing more to read
      if (leaf(name, nameStart, q, p)) return true;
    } else if (!attributes(q, selfClosing)) {
      return false;
    }
    const std::size_t offset = nameStart + bomSize_;
    Mark mark = handler_.elementOpened(name, offset, innermost());
    tags_.push_back(Element{name, offset, mark});
    if (selfClosing) closeElement();
    p = q;
    return true;
  }

  // The commonest element, "<name>text</name>" with nothing else inside,
  // from just past its start tag at `q`: handed over as the general path
  // would (opened, its text as one run, closed), without keeping it on the
  // stack. False, having done nothing, for any other element.
  bool leaf(std::string_view name, std::size_t nameStart, std::size_t q, std::size_t& p) {
    const std::size_t n = input_.size();
    const char* s = input_.data();
    bool ampersand = false;
    const char* found = markupAt(s + q, s + n, ampersand);
    if (found == s + n) return false;
    const auto lt = static_cast<std::size_t>(found - s);
    const std::size_t k = name.size();
    if (n - lt < k + 3 || s[lt + 1] != '/' || std::memcmp(s + lt + 2, name.data(), k) != 0 ||
        s[lt + 2 + k] != '>') {
      return false;
    }
    Element element{name, nameStart + bomSize_, Mark{}};
    element.mark = handler_.elementOpened(name, element.offset, innermost());
    if (lt > q) handler_.text(input_.substr(q, lt - q), q + bomSize_, &element);
    handler_.elementClosed(element);
    p = lt + k + 3;
    return true;
  }

  void closeElement() {
    const Element element = tags_.back();
    tags_.pop_back();
    handler_.elementClosed(element);
  }

  bool endTag(std::size_t& p) {
    const std::size_t n = input_.size();
    std::size_t q = p + 2;
    std::string_view open = tags_.empty() ? std::string_view() : tags_.back().name;
    // The open element's name, then no more of a name: compared at once.
    const std::size_t k = open.size();
    if (tags_.empty() || k == 0 || n - q < k ||
        std::memcmp(input_.data() + q, open.data(), k) != 0 ||
        (q + k < n && isXmlNameChar(input_[q + k]))) {
      return syntax(tagMismatch, p + 2);
    }
    q += k;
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
    if (target >= n || !isXmlNameStart(input_[target])) return syntax(badPi, target);
    std::size_t q = target;
    while (q < n && isXmlNameChar(input_[q])) ++q;
    bool declaration = q - target == 3 && (input_[target] | 0x20) == 'x' &&
                       (input_[target + 1] | 0x20) == 'm' && (input_[target + 2] | 0x20) == 'l';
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
    const std::size_t offset = target + bomSize_;
    if (!selfClosing) tags_.push_back(Element{input_.substr(target, 3), offset, Mark{}});
    handler_.declaration(offset, encoding);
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
      handler_.cdata(input_.substr(start, end - start), start + bomSize_, innermost());
      p = end + 3;
      return true;
    }
    if (input_.substr(q, 7) == "DOCTYPE") {
      if (!tags_.empty()) return syntax(badDoctype, p);
      std::size_t valueStart = q + 7;
      skipSpace(input_, valueStart);
      DoctypeEnd end = doctypeEnd(input_, valueStart);
      if (!end.found) return syntax(badDoctype, end.offset);
      handler_.doctype(input_.substr(valueStart, end.offset - valueStart), valueStart + bomSize_);
      p = end.offset + 1;
      return true;
    }
    return syntax(unrecognizedTag, q);
  }

  std::string_view input_;
  std::string owned_;  // a copy of the input, once a byte of it reads otherwise
  std::size_t bomSize_ = 0;
  Handler& handler_;
  const std::function<void(std::size_t)>* passed_;
  std::size_t passedMark_ = 0;
  std::size_t checkedTo_ = 0;  // the characters before it are UTF-8
  std::vector<Element> tags_;
};

}  // namespace tarvo::plist::detail
