// The texts of XML property-list values: numbers, dates, base64 data and
// references.
#include "plist/xml_values.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "plist/internal.h"
#include "plist/xml_scanner.h"

namespace tarvo::plist::detail {

using namespace std::string_view_literals;

namespace {

constexpr std::string_view uidKey = "CF$UID";

// False, with the reason when one is wanted.
bool fail(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
  return false;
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

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

double parseOutOfRange(std::string_view body) {
  // The exponent's sign tells overflow from underflow.
  std::size_t e = body.find_first_of("eE");
  bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
  return tiny ? 0.0 : std::numeric_limits<double>::infinity();
}

// The end of the name of a reference that starts at `from` (just past the
// '&'): letters, digits and '#'. Bounded by the name, not by a length, so
// that "&#0000000000065;" is read and looking for ends stays linear.
std::size_t referenceEnd(std::string_view text, std::size_t from) {
  while (from < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[from])) || text[from] == '#')) {
    ++from;
  }
  return from;
}

}  // namespace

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

bool readInteger(std::string_view text, Integer& out, std::string* reason) {
  if (readShortDecimal(text, out)) return true;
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
  if (s.empty() || r.ptr != s.data() + s.size()) {
    return fail(reason, "invalid integer " + quoted(text));
  }
  if (r.ec == std::errc::result_out_of_range) {
    return fail(reason, "integer out of range " + quoted(text));
  }
  if (!negative) {
    out = Integer::fromUnsigned(magnitude);
  } else {
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      return fail(reason, "integer out of range " + quoted(text));
    }
    out = Integer::fromSigned(static_cast<std::int64_t>(0 - magnitude));
  }
  return true;
}

bool readReal(std::string_view text, Real& out, std::string* reason) {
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
      return fail(reason, "invalid real " + quoted(text));
    }
    auto r = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
    if (r.ptr != body.data() + body.size()) return fail(reason, "invalid real " + quoted(text));
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow is infinity and underflow zero, as strtod gives; from_chars leaves d unset.
      d = parseOutOfRange(body);
    } else if (r.ec != std::errc()) {
      return fail(reason, "invalid real " + quoted(text));
    }
  }
  out = Real{negative ? -d : d};
  return true;
}

bool readDate(std::string_view text, Date& out, std::string* reason, LastDateDay* last) {
  // YYYY-MM-DDTHH:MM:SSZ, as writers write every date: its digits and
  // separators checked together, without a branch each.
  const std::string_view s = text.size() == 20 ? text : trimmed(text);
  if (s.size() != 20) return fail(reason, "invalid date " + quoted(text));
  const auto at = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // A digit d is in [0, 9] exactly when neither d nor 9 - d is negative,
  // and an OR of such pairs is not negative exactly when all are digits.
  const auto digit = [&at](std::size_t i) { return static_cast<int>(at(i)) - '0'; };
  const auto allDigits = [](auto... d) { return ((d | (9 - d)) | ...) >= 0; };
  if (last != nullptr && last->known && std::memcmp(s.data(), last->text, 10) == 0) {
    // The day read before, checked then: only the time of day is read. A
    // time that does not read is read again below, for its error.
    const int h0 = digit(11), h1 = digit(12), n0 = digit(14), n1 = digit(15);
    const int s0 = digit(17), s1 = digit(18);
    const int hour = h0 * 10 + h1;
    const int minute = n0 * 10 + n1;
    const int second = s0 * 10 + s1;
    if (allDigits(h0, h1, n0, n1, s0, s1) && at(10) == 'T' && at(13) == ':' && at(16) == ':' &&
        at(19) == 'Z' && hour < 24 && minute < 60 && second < 60) {
      const std::int64_t unixSeconds = last->days * 86400 + hour * 3600 + minute * 60 + second;
      out = Date{static_cast<double>(unixSeconds - referenceDateUnixSeconds)};
      return true;
    }
  }
  const int y0 = digit(0), y1 = digit(1), y2 = digit(2), y3 = digit(3);
  const int m0 = digit(5), m1 = digit(6), d0 = digit(8), d1 = digit(9);
  const int h0 = digit(11), h1 = digit(12), n0 = digit(14), n1 = digit(15);
  const int s0 = digit(17), s1 = digit(18);
  const bool digits = allDigits(y0, y1, y2, y3, m0, m1, d0, d1, h0, h1, n0, n1, s0, s1);
  const bool separators = at(4) == '-' && at(7) == '-' && at(10) == 'T' && at(13) == ':' &&
                          at(16) == ':' && at(19) == 'Z';
  if (!(digits & separators)) return fail(reason, "invalid date " + quoted(text));
  const int year = y0 * 1000 + y1 * 100 + y2 * 10 + y3;
  const int month = m0 * 10 + m1;
  const int day = d0 * 10 + d1;
  const int hour = h0 * 10 + h1;
  const int minute = n0 * 10 + n1;
  const int second = s0 * 10 + s1;
  static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const bool valid =
      month >= 1 && month <= 12 && day >= 1 &&
      day <= monthDays[month >= 1 && month <= 12 ? month - 1 : 0] + (month == 2 && leap ? 1 : 0) &&
      hour < 24 && minute < 60 && second < 60;
  if (!valid) return fail(reason, "invalid date " + quoted(text));
  const std::int64_t days =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  if (last != nullptr) {
    std::memcpy(last->text, s.data(), 10);
    last->days = days;
    last->known = true;
  }
  const std::int64_t unixSeconds = days * 86400 + hour * 3600 + minute * 60 + second;
  out = Date{static_cast<double>(unixSeconds - referenceDateUnixSeconds)};
  return true;
}

bool readData(std::string_view text, Value& out, std::string* reason) {
  static constexpr auto tableText = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 26; ++i)
      t['A' + i] = static_cast<signed char>(i), t['a' + i] = static_cast<signed char>(26 + i);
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
    if (v < 0 || padding > 0) return fail(reason, "invalid base64 in <data>");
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
  if (!ok) return fail(reason, "invalid base64 in <data>");
  out = std::move(data);
  return true;
}

bool appendDecoded(std::string_view text, std::string& out, std::string* reason) {
  std::size_t amp = text.find('&');
  std::size_t from = 0;
  while (amp != std::string_view::npos) {
    out.append(text.data() + from, amp - from);
    std::size_t semi = referenceEnd(text, amp + 1);
    if (semi == text.size() || text[semi] != ';') return fail(reason, "unterminated reference");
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
        return fail(reason, "invalid character reference &" + shown(ref) + ";");
      }
      if (r.ec != std::errc() || cp > 0x10FFFF) {
        return fail(reason, "character reference &" + shown(ref) + "; is not a character");
      }
      // NUL and surrogates name UTF-16 code units, as the platform reads them.
      appendUtf16Unit(out, cp);
    } else {
      return fail(reason, "unknown entity &" + shown(ref) + ";");
    }
    from = semi + 1;
    amp = text.find('&', from);
  }
  out.append(text.data() + from, text.size() - from);
  return true;
}

std::optional<Uid> uidOf(const Dictionary& d) {
  if (d.size() != 1 || d.begin()->key != uidKey) return std::nullopt;
  const Integer* n = d.begin()->value.asInteger();
  if (n == nullptr || n->isNegative()) return std::nullopt;
  return Uid{*n->asUint64()};
}

}  // namespace tarvo::plist::detail
