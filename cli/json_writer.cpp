#include "cli/json_writer.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace tarvo {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr double referenceDateUnixSeconds = 978307200.0;  // 2001-01-01T00:00:00Z

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8SequenceLength(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return 0;  // overlong
  if (code >= 0xD800 && code <= 0xDFFF) return 0;                                  // surrogate
  if (code > 0x10FFFF) return 0;
  return length;
}

std::string base64(std::string_view bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(digits[(chunk >> 18) & 63]);
    out.push_back(digits[(chunk >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? digits[(chunk >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? digits[chunk & 63] : '=');
  }
  return out;
}

// The civil date of a day counted from 1970-01-01 (proleptic Gregorian
// calendar, year 0 included, as ISO 8601 counts), exact for every day here.
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;  // from 0000-03-01, so that leap days end a year
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::optional<std::string> isoDate(double secondsSinceReferenceDate) {
  // Far enough for six-digit years, near enough that every step is exact.
  constexpr double limit = 4.0e13;
  if (!std::isfinite(secondsSinceReferenceDate) || std::fabs(secondsSinceReferenceDate) > limit) {
    return std::nullopt;
  }
  const auto unixSeconds =
      static_cast<std::int64_t>(std::floor(secondsSinceReferenceDate + referenceDateUnixSeconds));
  constexpr std::int64_t secondsPerDay = 86400;
  std::int64_t days = unixSeconds / secondsPerDay;
  std::int64_t secondOfDay = unixSeconds % secondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += secondsPerDay;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civilFromDays(days, year, month, day);
  if (year < -999999 || year > 999999) return std::nullopt;
  char text[48];
  const int hour = static_cast<int>(secondOfDay / 3600);
  const int minute = static_cast<int>(secondOfDay / 60 % 60);
  const int second = static_cast<int>(secondOfDay % 60);
  if (year >= 0 && year <= 9999) {
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<long long>(year), month, day, hour, minute, second);
  } else {
    std::snprintf(text, sizeof text, "%c%06lld-%02u-%02uT%02d:%02d:%02dZ", year < 0 ? '-' : '+',
                  static_cast<long long>(year < 0 ? -year : year), month, day, hour, minute,
                  second);
  }
  return std::string(text);
}

std::string jsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(text.substr(i));
      if (length == 0 && c == 0xED && i + 2 < text.size() &&
          static_cast<unsigned char>(text[i + 1]) >= 0xA0 &&
          (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80) {
        // A UTF-16 surrogate without its partner, as property-list strings
        // keep one: JSON names the same code unit.
        const unsigned unit = 0xD000 | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                              (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", unit);
        out.append(escaped);
        i += 3;
        continue;
      }
      if (length == 0) {
        out.append(replacement);
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out.append(escaped);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (hasElements_.empty()) return;
  if (hasElements_.back()) out_.push_back(',');
  hasElements_.back() = true;
  out_.push_back('\n');
  out_.append(2 * hasElements_.size(), ' ');
}

void JsonWriter::open(char bracket) {
  beforeValue();
  out_.push_back(bracket);
  hasElements_.push_back(false);
}

void JsonWriter::close(char bracket) {
  const bool hadElements = hasElements_.back();
  hasElements_.pop_back();
  if (hadElements) {
    out_.push_back('\n');
    out_.append(2 * hasElements_.size(), ' ');
  }
  out_.push_back(bracket);
  if (hasElements_.empty()) out_.push_back('\n');
}

void JsonWriter::beginObject() { open('{'); }
void JsonWriter::endObject() { close('}'); }
void JsonWriter::beginArray() { open('['); }
void JsonWriter::endArray() { close(']'); }

void JsonWriter::key(std::string_view name) {
  beforeValue();
  out_.append(jsonString(name));
  out_.append(": ");
  afterKey_ = true;
}

void JsonWriter::string(std::string_view text) {
  beforeValue();
  out_.append(jsonString(text));
}

void JsonWriter::number(std::uintmax_t value) {
  beforeValue();
  out_.append(std::to_string(value));
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  out_.append(value ? "true" : "false");
}

void JsonWriter::null() {
  beforeValue();
  out_.append("null");
}

void JsonWriter::date(double secondsSinceReferenceDate) {
  if (!std::isfinite(secondsSinceReferenceDate)) return null();
  if (std::optional<std::string> text = isoDate(secondsSinceReferenceDate)) return string(*text);
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.17g", secondsSinceReferenceDate);
  beforeValue();
  out_.append(digits);
}

void JsonWriter::plistValue(const plist::Value& value) {
  if (const auto s = value.asString()) return string(*s);
  if (const plist::Integer* i = value.asInteger()) {
    beforeValue();
    out_.append(i->toString());
    return;
  }
  if (const plist::Real* r = value.asReal()) {
    if (!std::isfinite(r->value)) return null();
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.17g", r->value);
    beforeValue();
    out_.append(digits);
    return;
  }
  if (const bool* b = value.asBoolean()) return boolean(*b);
  if (const plist::Date* d = value.asDate()) return date(d->secondsSinceReferenceDate);
  if (const plist::Data* data = value.asData()) return string(base64(data->bytes));
  if (const plist::Uid* uid = value.asUid()) return number(uid->value);
  if (const plist::Array* array = value.asArray()) {
    beginArray();
    for (const plist::Value& element : *array) plistValue(element);
    return endArray();
  }
  if (const plist::Dictionary* dictionary = value.asDictionary()) {
    beginObject();
    for (const auto& entry : *dictionary) {
      key(entry.key);
      plistValue(entry.value);
    }
    return endObject();
  }
  null();
}

}  // namespace tarvo
