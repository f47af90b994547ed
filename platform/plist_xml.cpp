// The XML property-list format: a strict reader on pugixml and the writer.
//
// pugixml builds the element tree; everything XML leaves to the application
// is checked here. Character and entity references are decoded here rather
// than by pugixml, because pugixml's strings end at a NUL and would silently
// cut a value at "&#0;"; only the five predefined entities and character
// references exist, since a DOCTYPE with an internal subset is refused.
//
// Choices the writer makes (the reader undoes each of them exactly):
// - Reals are written with 17 significant digits ("%.17g"), which always
//   reads back as the same double; "+infinity", "-infinity" and "nan".
// - A carriage return and the control characters XML cannot hold raw are
//   written as character references ("&#13;"), because a raw CR would come
//   back as a line feed. The reader accepts references to controls 1 to 31
//   but refuses "&#0;": a string holding NUL can be written (the writer is
//   total) but that text does not read back, rather than reading back as a
//   different string.
// - Dates are written in whole seconds (the format has no fractions); a date
//   outside the years 0000 to 9999 or not finite is written as its real
//   number of seconds, which the reader refuses.
// - Bytes that are not UTF-8 (only possible in values built by code) are
//   written unchanged, so the text does not read back.
#include <pugixml.hpp>

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/plist.h"
#include "platform/plist_internal.h"

namespace tarvo::plist {

namespace {

constexpr std::string_view kXmlError = "XML property list: ";
constexpr std::string_view kBinaryMagic = "bplist";
constexpr std::string_view kXmlHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kXmlFooter = "</plist>\n";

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
  if (n < s.size()) out += "...";
  out += "\"";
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

bool allSpace(const char* s) {
  for (; *s != '\0'; ++s) {
    if (!isXmlSpace(*s)) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

class XmlReader {
 public:
  explicit XmlReader(std::string_view input) : input_(input) {}

  Result<Value> read() {
    Value root;
    if (!readDocument(root)) return Error{std::string(kXmlError) + error_};
    return root;
  }

 private:
  bool fail(std::string reason) {
    error_ = std::move(reason);
    return false;
  }
  bool failAt(pugi::xml_node node, std::string reason) {
    std::ptrdiff_t offset = node.offset_debug();
    if (offset >= 0) reason += " at byte " + std::to_string(offset + static_cast<std::ptrdiff_t>(bomSize_));
    return fail(std::move(reason));
  }

  // XML 1.0 text is UTF-8 here, and holds no control characters but tab,
  // line feed and carriage return (NUL above all: pugixml would stop there).
  bool checkCharacters() {
    // Printable ASCII, tab, line feed and carriage return need no further
    // look; a table lookup per byte keeps this pass a small part of reading.
    // '<' is looked at too: the same pass notes whether the text holds a
    // comment, a CDATA section or a processing instruction (plainMarkup_).
    static constexpr auto kPlain = [] {
      std::array<bool, 256> t{};
      for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = true;
      t['\t'] = t['\n'] = t['\r'] = true;
      t['<'] = false;
      return t;
    }();
    const auto* bytes = reinterpret_cast<const unsigned char*>(input_.data());
    const std::size_t n = input_.size();
    std::size_t i = 0;
    while (i < n) {
      while (i < n && kPlain[bytes[i]]) ++i;
      if (i == n) break;
      unsigned char c = bytes[i];
      if (c == '<') {
        // "<!-" or "<![" (a comment or a CDATA section, or text that is
        // not XML and fails later) and "<?" after the very start.
        if (i + 1 < n && ((bytes[i + 1] == '!' && i + 2 < n && (bytes[i + 2] == '-' || bytes[i + 2] == '[')) ||
                          (bytes[i + 1] == '?' && i > 0))) {
          plainMarkup_ = false;
        }
        ++i;
        continue;
      }
      if (c < 0x80) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          return fail("control character " + std::to_string(c) + " at byte " + std::to_string(i + bomSize_));
        }
        ++i;
        continue;
      }
      if (!detail::decodeUtf8(input_, i)) return fail("invalid UTF-8 at byte " + std::to_string(i + bomSize_));
    }
    return true;
  }

  bool readDocument(Value& root) {
    if (input_.substr(0, 3) == "\xEF\xBB\xBF") {
      input_.remove_prefix(3);
      bomSize_ = 3;
    }
    if (!checkCharacters()) return false;
    constexpr unsigned kOptions = pugi::parse_cdata | pugi::parse_eol | pugi::parse_doctype | pugi::parse_ws_pcdata |
                                  pugi::parse_fragment | pugi::parse_declaration;
    // Text made only of white space matters only inside a leaf element, where
    // it is the element's whole content unless a comment, a processing
    // instruction or a CDATA section stands beside it. Without those, keeping
    // just the white space that is an element's only child gives the same
    // values with a third fewer nodes: a large index reads faster and in less
    // memory.
    const unsigned options = plainMarkup_ ? (kOptions & ~pugi::parse_ws_pcdata) | pugi::parse_ws_pcdata_single : kOptions;
    pugi::xml_parse_result parsed = doc_.load_buffer(input_.data(), input_.size(), options, pugi::encoding_utf8);
    if (!parsed) {
      return fail(std::string(parsed.description()) + " at byte " + std::to_string(parsed.offset + bomSize_));
    }
    pugi::xml_node plistElement;
    bool seenDoctype = false;
    bool first = true;
    for (pugi::xml_node node = doc_.first_child(); node; node = node.next_sibling(), first = false) {
      switch (node.type()) {
        case pugi::node_declaration: {
          if (!first) return failAt(node, "XML declaration not at the start");
          const char* encoding = node.attribute("encoding").value();
          if (*encoding != '\0' && strcasecmp(encoding, "UTF-8") != 0) {
            return failAt(node, "unsupported encoding " + quoted(encoding));
          }
          break;
        }
        case pugi::node_doctype: {
          if (seenDoctype || plistElement) return failAt(node, "misplaced DOCTYPE");
          if (std::strchr(node.value(), '[') != nullptr) return failAt(node, "DOCTYPE with an internal subset");
          seenDoctype = true;
          break;
        }
        case pugi::node_pcdata:
          if (!allSpace(node.value())) return failAt(node, "text outside the plist element");
          break;
        case pugi::node_element:
          if (plistElement) return failAt(node, "content after </plist>");
          if (std::strcmp(node.name(), "plist") != 0) {
            return failAt(node, "root element <" + std::string(node.name()) + "> is not <plist>");
          }
          plistElement = node;
          break;
        case pugi::node_cdata:
          return failAt(node, "text outside the plist element");
        default:
          break;  // processing instructions and comments are not kept by pugixml
      }
    }
    if (!plistElement) return fail("no <plist> element");
    pugi::xml_node valueElement;
    for (pugi::xml_node node = plistElement.first_child(); node; node = node.next_sibling()) {
      if (node.type() == pugi::node_element) {
        if (valueElement) return failAt(node, "more than one value in <plist>");
        valueElement = node;
      } else if (!skippable(node)) {
        return failAt(node, "text in <plist>");
      }
    }
    if (!valueElement) return failAt(plistElement, "empty <plist>");
    return readValue(valueElement, 1, root);
  }

  static bool skippable(pugi::xml_node node) {
    return node.type() != pugi::node_cdata && (node.type() != pugi::node_pcdata || allSpace(node.value()));
  }

  // Appends raw text with its references decoded.
  bool appendDecoded(pugi::xml_node node, const char* text, std::string& out) {
    const char* amp = std::strchr(text, '&');
    if (amp == nullptr) {
      out += text;
      return true;
    }
    while (amp != nullptr) {
      out.append(text, amp);
      const char* semi = std::strchr(amp, ';');
      if (semi == nullptr || semi - amp > 12) return failAt(node, "unterminated reference");
      std::string_view ref(amp + 1, static_cast<std::size_t>(semi - amp - 1));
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
        if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
          return failAt(node, "invalid character reference &" + shown(ref) + ";");
        }
        if (cp == 0) return failAt(node, "character reference to NUL");
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          return failAt(node, "character reference &" + shown(ref) + "; is not a character");
        }
        detail::appendUtf8(out, cp);
      } else {
        return failAt(node, "unknown entity &" + shown(ref) + ";");
      }
      text = semi + 1;
      amp = std::strchr(text, '&');
    }
    out += text;
    return true;
  }

  // The text content of a leaf element; any child element is an error.
  bool textOf(pugi::xml_node el, std::string& out) {
    for (pugi::xml_node node = el.first_child(); node; node = node.next_sibling()) {
      switch (node.type()) {
        case pugi::node_pcdata:
          if (!appendDecoded(node, node.value(), out)) return false;
          break;
        case pugi::node_cdata:
          out += node.value();
          break;
        case pugi::node_element:
          return failAt(node, "element <" + std::string(node.name()) + "> inside <" + el.name() + ">");
        default:
          break;
      }
    }
    return true;
  }

  // The text of a leaf element, as textOf gives it. When the element holds a
  // single run of text without references (nearly always), that text is
  // returned in place; otherwise it is gathered in `scratch`.
  bool leafText(pugi::xml_node el, std::string& scratch, std::string_view& text) {
    pugi::xml_node only = el.first_child();
    if (only && only.type() == pugi::node_pcdata && !only.next_sibling()) {
      const char* value = only.value();
      if (std::strchr(value, '&') == nullptr) {
        text = value;
        return true;
      }
    }
    if (!textOf(el, scratch)) return false;
    text = scratch;
    return true;
  }

  bool readInteger(pugi::xml_node el, Value& out) {
    std::string scratch;
    std::string_view text;
    if (!leafText(el, scratch, text)) return false;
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
    if (s.empty() || r.ptr != s.data() + s.size()) return failAt(el, "invalid integer " + quoted(text));
    if (r.ec == std::errc::result_out_of_range) return failAt(el, "integer out of range " + quoted(text));
    if (!negative) {
      out = Integer::fromUnsigned(magnitude);
    } else {
      if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        return failAt(el, "integer out of range " + quoted(text));
      }
      out = Integer::fromSigned(static_cast<std::int64_t>(0 - magnitude));
    }
    return true;
  }

  bool readReal(pugi::xml_node el, Value& out) {
    std::string text;
    if (!textOf(el, text)) return false;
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
        return failAt(el, "invalid real " + quoted(text));
      }
      auto r = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
      if (r.ptr != body.data() + body.size()) return failAt(el, "invalid real " + quoted(text));
      if (r.ec == std::errc::result_out_of_range) {
        // Overflow is infinity and underflow zero, as strtod gives; from_chars leaves d unset.
        d = parseOutOfRange(body);
      } else if (r.ec != std::errc()) {
        return failAt(el, "invalid real " + quoted(text));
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

  bool readBoolean(pugi::xml_node el, bool value, Value& out) {
    for (pugi::xml_node node = el.first_child(); node; node = node.next_sibling()) {
      if (node.type() == pugi::node_element || !skippable(node)) return failAt(el, "content in <" + std::string(el.name()) + ">");
    }
    out = value;
    return true;
  }

  bool readDate(pugi::xml_node el, Value& out) {
    std::string scratch;
    std::string_view text;
    if (!leafText(el, scratch, text)) return false;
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
    if (!shape) return failAt(el, "invalid date " + quoted(text));
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    bool valid = month >= 1 && month <= 12 && day >= 1 &&
                 day <= kDays[month >= 1 && month <= 12 ? month - 1 : 0] + (month == 2 && leap ? 1 : 0) &&
                 hour < 24 && minute < 60 && second < 60;
    if (!valid) return failAt(el, "invalid date " + quoted(text));
    std::int64_t unixSeconds = detail::daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    out = Date{static_cast<double>(unixSeconds - detail::kReferenceDateUnixSeconds)};
    return true;
  }

  bool readData(pugi::xml_node el, Value& out) {
    std::string text;
    if (!textOf(el, text)) return false;
    static constexpr auto kTable = [] {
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
      signed char v = kTable[static_cast<unsigned char>(ch)];
      if (v < 0 || padding > 0) return failAt(el, "invalid base64 in <data>");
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
    if (!ok) return failAt(el, "invalid base64 in <data>");
    out = std::move(data);
    return true;
  }

  static std::size_t elementChildren(pugi::xml_node el) {
    std::size_t n = 0;
    for (pugi::xml_node node = el.first_child(); node; node = node.next_sibling()) {
      if (node.type() == pugi::node_element) ++n;
    }
    return n;
  }

  bool readArray(pugi::xml_node el, int depth, Value& out) {
    Array array;
    array.reserve(elementChildren(el));
    for (pugi::xml_node node = el.first_child(); node; node = node.next_sibling()) {
      if (node.type() != pugi::node_element) {
        if (!skippable(node)) return failAt(node, "text in <array>");
        continue;
      }
      array.emplace_back();
      if (!readValue(node, depth + 1, array.back())) return false;
    }
    out = std::move(array);
    return true;
  }

  bool readDictionary(pugi::xml_node el, int depth, Value& out) {
    Dictionary::Entries entries;
    entries.reserve((elementChildren(el) + 1) / 2);
    pugi::xml_node pendingKey;
    for (pugi::xml_node node = el.first_child(); node; node = node.next_sibling()) {
      if (node.type() != pugi::node_element) {
        if (!skippable(node)) return failAt(node, "text in <dict>");
        continue;
      }
      if (!pendingKey) {
        if (std::strcmp(node.name(), "key") != 0) {
          return failAt(node, "<" + std::string(node.name()) + "> where <dict> expects a <key>");
        }
        entries.emplace_back();
        if (!textOf(node, entries.back().key)) return false;
        pendingKey = node;
        continue;
      }
      if (std::strcmp(node.name(), "key") == 0) {
        return failAt(pendingKey, "dictionary key " + quoted(entries.back().key) + " has no value");
      }
      if (!readValue(node, depth + 1, entries.back().value)) return false;
      pendingKey = pugi::xml_node();
    }
    if (pendingKey) return failAt(pendingKey, "dictionary key " + quoted(entries.back().key) + " has no value");
    std::string duplicate;
    std::optional<Dictionary> dictionary = Dictionary::fromEntries(std::move(entries), &duplicate);
    if (!dictionary) return failAt(el, "duplicate dictionary key " + quoted(duplicate));
    out = std::move(*dictionary);
    return true;
  }

  bool readValue(pugi::xml_node el, int depth, Value& out) {
    std::string_view name = el.name();
    // Only containers count towards the limit, as in binary files: a scalar
    // inside the deepest container the limit allows is read.
    if ((name == "dict" || name == "array") && depth > detail::kMaxDepth) {
      return failAt(el, "nesting deeper than " + std::to_string(detail::kMaxDepth));
    }
    if (name == "string") {
      std::string s;
      if (!textOf(el, s)) return false;
      out = std::move(s);
      return true;
    }
    if (name == "dict") return readDictionary(el, depth, out);
    if (name == "integer") return readInteger(el, out);
    if (name == "array") return readArray(el, depth, out);
    if (name == "real") return readReal(el, out);
    if (name == "true") return readBoolean(el, true, out);
    if (name == "false") return readBoolean(el, false, out);
    if (name == "date") return readDate(el, out);
    if (name == "data") return readData(el, out);
    return failAt(el, "unknown element <" + std::string(name) + ">");
  }

  std::string_view input_;
  std::size_t bomSize_ = 0;
  bool plainMarkup_ = true;  // set by checkCharacters
  pugi::xml_document doc_;
  std::string error_;
};

// ---------------------------------------------------------------- writing

class XmlWriter {
 public:
  std::string take() { return std::move(out_); }

  void write(const Value& root) {
    out_.reserve(4096);
    out_ += kXmlHeader;
    value(root, 0);
    out_ += kXmlFooter;
  }

 private:
  void indent(int level) { out_.append(static_cast<std::size_t>(level), '\t'); }

  void escaped(std::string_view s) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      const char* replacement = nullptr;
      char ref[8];
      switch (c) {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        default:
          if (c < 0x20 && c != '\t' && c != '\n') {
            std::snprintf(ref, sizeof ref, "&#%u;", static_cast<unsigned>(c));
            replacement = ref;
          }
      }
      if (replacement == nullptr) continue;
      out_.append(s.data() + start, i - start);
      out_ += replacement;
      start = i + 1;
    }
    out_.append(s.data() + start, s.size() - start);
  }

  void element(std::string_view tag, std::string_view text, int level) {
    indent(level);
    out_ += '<';
    out_ += tag;
    out_ += '>';
    out_ += text;
    out_ += "</";
    out_ += tag;
    out_ += ">\n";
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
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    indent(level);
    out_ += "<data>\n";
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
      put(kAlphabet[v >> 18]), put(kAlphabet[(v >> 12) & 63]), put(kAlphabet[(v >> 6) & 63]), put(kAlphabet[v & 63]);
    }
    if (n - i == 1) {
      std::uint32_t v = b[i] << 16;
      put(kAlphabet[v >> 18]), put(kAlphabet[(v >> 12) & 63]), put('='), put('=');
    } else if (n - i == 2) {
      std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8);
      put(kAlphabet[v >> 18]), put(kAlphabet[(v >> 12) & 63]), put(kAlphabet[(v >> 6) & 63]), put('=');
    }
    if (column != 0) out_ += '\n';
    indent(level);
    out_ += "</data>\n";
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

  static std::u16string utf16(std::string_view s) {
    std::u16string out;
    std::size_t i = 0;
    while (i < s.size()) {
      std::optional<char32_t> cp = detail::decodeUtf8(s, i);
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

  void entry(std::string_view key, const Value& v, int level) {
    indent(level);
    out_ += "<key>";
    escaped(key);
    out_ += "</key>\n";
    value(v, level);
  }

  void dictionary(const Dictionary& d, int level) {
    if (d.empty()) {
      indent(level);
      out_ += "<dict/>\n";
      return;
    }
    indent(level);
    out_ += "<dict>\n";
    if (!needsUtf16Order(d)) {
      for (const DictionaryEntry& e : d) entry(e.key, e.value, level + 1);
    } else {
      std::vector<std::pair<std::u16string, const DictionaryEntry*>> order;
      for (const DictionaryEntry& e : d) order.emplace_back(utf16(e.key), &e);
      std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [units, e] : order) entry(e->key, e->value, level + 1);
    }
    indent(level);
    out_ += "</dict>\n";
  }

  void value(const Value& v, int level) {
    switch (v.kind()) {
      case Kind::string:
        indent(level);
        out_ += "<string>";
        escaped(*v.asString());
        out_ += "</string>\n";
        return;
      case Kind::integer:
        element("integer", v.asInteger()->toString(), level);
        return;
      case Kind::real:
        element("real", realText(v.asReal()->value), level);
        return;
      case Kind::boolean:
        indent(level);
        out_ += *v.asBoolean() ? "<true/>\n" : "<false/>\n";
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
          out_ += "<array/>\n";
          return;
        }
        out_ += "<array>\n";
        for (const Value& e : a) value(e, level + 1);
        indent(level);
        out_ += "</array>\n";
        return;
      }
      case Kind::dictionary:
        dictionary(*v.asDictionary(), level);
        return;
      case Kind::uid:
        indent(level);
        out_ += "<dict>\n";
        indent(level + 1);
        out_ += "<key>CF$UID</key>\n";
        element("integer", std::to_string(v.asUid()->value), level + 1);
        indent(level);
        out_ += "</dict>\n";
        return;
    }
  }

  std::string out_;
};

}  // namespace

Result<Value> parseXml(std::string_view bytes) { return XmlReader(bytes).read(); }

Result<Parsed> parse(std::string_view bytes) {
  if (bytes.substr(0, kBinaryMagic.size()) == kBinaryMagic) {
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

}  // namespace tarvo::plist
