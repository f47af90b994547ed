// Readable descriptions of values for the log.
//
// Layout: containers open on the current line and hold one element per line,
// indented four blanks deeper than the container's closing bracket. Strings
// stand bare when they are made only of letters, digits and "_.$/:", and are
// quoted otherwise, with '"', '\' and controls (C0 and C1) escaped, so that
// the text of one element can never be mistaken for two nor reach a terminal
// as a command. Reals use the shortest text that
// reads back as the same number, booleans are 1 and 0, dates are
// "YYYY-MM-DD HH:MM:SS +0000", data shows its length and (up to 24) bytes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "plist/internal.h"
#include "plist/plist.h"

namespace tarvo::plist {

using namespace std::string_view_literals;

namespace {

constexpr std::size_t dataBytesShown = 24;

bool bare(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.' || c == '$' || c == '/' || c == ':';
    if (!ok) return false;
  }
  return true;
}

void appendString(std::string& out, std::string_view s) {
  if (bare(s)) {
    out += s;
    return;
  }
  out += '"';
  // Runs that need no escape are appended whole.
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      // A character beyond ASCII stands as it is, but for the C1 controls
      // (which a terminal obeys) and a surrogate without its partner (see
      // detail::Surrogates, no UTF-8 of its own): those are shown by their
      // code point, like the C0 controls. A byte that is not text (only in
      // values built by code) is shown as "\xHH".
      std::size_t next = i;
      const std::optional<char32_t> cp = detail::decodeUtf8(s, next, detail::Surrogates::accepted);
      if (cp && *cp >= 0xA0 && !(*cp >= 0xD800 && *cp <= 0xDFFF)) {
        i = next - 1;
        continue;
      }
      out.append(s.data() + start, i - start);
      char buf[12];
      if (cp) {
        std::snprintf(buf, sizeof buf, "\\U%04x", static_cast<unsigned>(*cp));
        i = next - 1;
      } else {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(u));
      }
      out += buf;
      start = i + 1;
      continue;
    }
    if (c != '"' && c != '\\' && u >= 0x20 && u != 0x7F) continue;
    out.append(s.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"':
        out += "\\\""sv;
        break;
      case '\\':
        out += "\\\\"sv;
        break;
      case '\n':
        out += "\\n"sv;
        break;
      case '\t':
        out += "\\t"sv;
        break;
      case '\r':
        out += "\\r"sv;
        break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\U%04x", static_cast<unsigned>(u));
        out += buf;
      }
    }
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

void appendReal(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan"sv;
  } else if (std::isinf(d)) {
    out += d > 0 ? "inf" : "-inf";
  } else {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, r.ptr);
  }
}

void appendDate(std::string& out, double seconds) {
  std::optional<std::int64_t> unixSeconds = detail::unixSecondsOfDate(seconds);
  if (!unixSeconds) {
    out += "date "sv;
    appendReal(out, seconds);
    return;
  }
  // Digit by digit: a printf call per date was a tenth of describing a large
  // index. The year is 0000 to 9999 here (unixSecondsOfDate).
  detail::CivilTime c = detail::civilFromUnixSeconds(*unixSeconds);
  char text[] = "YYYY-MM-DD HH:MM:SS +0000";
  auto put = [&](std::size_t at, unsigned value, std::size_t digits) {
    for (std::size_t k = digits; k-- > 0; value /= 10)
      text[at + k] = static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<unsigned>(c.year), 4);
  put(5, c.month, 2);
  put(8, c.day, 2);
  put(11, c.hour, 2);
  put(14, c.minute, 2);
  put(17, c.second, 2);
  out.append(text, sizeof text - 1);
}

void appendData(std::string& out, const std::string& bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "{length = " + std::to_string(bytes.size()) + ", bytes = 0x";
  std::size_t shown = std::min(bytes.size(), dataBytesShown);
  for (std::size_t i = 0; i < shown; ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  if (shown < bytes.size()) out += "..."sv;
  out += '}';
}

void appendValue(std::string& out, const Value& v, int level);

void appendIndent(std::string& out, int level) {
  out.append(static_cast<std::size_t>(level) * 4, ' ');
}

constexpr std::size_t pieceSize = detail::textPieceSize;

// With a sink, full pieces of `out` are handed over (and `out` cleared)
// between elements; false when the sink refused one.
bool appendElements(std::string& out, const Array& elements, int level, std::string_view open,
                    std::string_view close, const TextSink* sink = nullptr) {
  out += open;
  out += '\n';
  for (std::size_t i = 0; i < elements.size(); ++i) {
    appendIndent(out, level + 1);
    appendValue(out, elements[i], level + 1);
    if (i + 1 < elements.size()) out += ',';
    out += '\n';
    if (sink != nullptr && out.size() >= pieceSize) {
      if (!(*sink)(out)) return false;
      out.clear();
    }
  }
  appendIndent(out, level);
  out += close;
  return true;
}

void appendValue(std::string& out, const Value& v, int level) {
  switch (v.kind()) {
    case Kind::string:
      appendString(out, *v.asString());
      return;
    case Kind::integer:
      out += v.asInteger()->toString();
      return;
    case Kind::real:
      appendReal(out, v.asReal()->value);
      return;
    case Kind::boolean:
      out += *v.asBoolean() ? '1' : '0';
      return;
    case Kind::date:
      appendDate(out, v.asDate()->secondsSinceReferenceDate);
      return;
    case Kind::data:
      appendData(out, v.asData()->bytes);
      return;
    case Kind::array:
      appendElements(out, *v.asArray(), level, "(", ")");
      return;
    case Kind::dictionary:
      out += "{\n"sv;
      for (const DictionaryEntry& e : *v.asDictionary()) {
        appendIndent(out, level + 1);
        appendString(out, e.key);
        out += " = "sv;
        appendValue(out, e.value, level + 1);
        out += ";\n"sv;
      }
      appendIndent(out, level);
      out += '}';
      return;
    case Kind::uid:
      out += "UID(" + std::to_string(v.asUid()->value) + ")";
      return;
  }
}

}  // namespace

std::string describe(const Value& value) {
  std::string out;
  appendValue(out, value, 0);
  return out;
}

std::string describeOrderedSet(const Array& elements) {
  std::string out;
  appendElements(out, elements, 0, "{(", ")}");
  return out;
}

bool describeOrderedSet(const Array& elements, const TextSink& put) {
  std::string out;
  out.reserve(pieceSize + pieceSize / 4);
  return appendElements(out, elements, 0, "{(", ")}", &put) && put(out);
}

}  // namespace tarvo::plist
