// The XML property-list writer.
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
//   number of seconds, which the reader refuses (toWrittenForm reports it
//   before anything is written).
// - Bytes that are not text (only possible in values built by code) are
//   written unchanged, so the text does not read back.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plist/internal.h"
#include "plist/plist.h"

namespace tarvo::plist {

using namespace std::string_view_literals;

namespace {

constexpr std::string_view xmlHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view xmlFooter = "</plist>\n";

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
        case '&':
          replacement = "&amp;";
          break;
        case '<':
          replacement = "&lt;";
          break;
        case '>':
          replacement = "&gt;";
          break;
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
      for (std::size_t k = digits; k-- > 0; value /= 10)
        text[at + k] = static_cast<char>('0' + value % 10);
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
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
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
      put(alphabet[v >> 18]), put(alphabet[(v >> 12) & 63]), put(alphabet[(v >> 6) & 63]),
          put(alphabet[v & 63]);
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
      std::stable_sort(order.begin(), order.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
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
