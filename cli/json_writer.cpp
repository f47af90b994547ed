/*
 * Builds JSON text in one growing string, value by value. Keys and values pass through
 * beforeValue, which alone decides on commas, line breaks and indentation from two pieces of
 * state: a stack with one flag per open container, and a flag saying that a key has just been
 * written. plistValue walks a property-list value recursively and maps each type to one of the
 * simpler calls. jsonString and isoDate do not touch a writer and can be used on their own.
 */
#include "cli/json_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "base/calendar.h"
#include "base/utf8.h"
#include "plist/internal.h"  // realText17: the codec's reals, whatever the locale

namespace tarvo {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr double referenceDateUnixSeconds = 978307200.0;  // 2001-01-01T00:00:00Z

std::string base64(std::string_view bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each group of three bytes, the last group rounded up: 4 bytes give (4 + 2)
  // / 3 * 4 = 8. The division has to come first.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four digits of six. A missing byte counts as zero and its
    // digit becomes '=': "Ma" gives 0x4D6100, the digits 19, 22 and 4, and so "TWE=". The casts to
    // unsigned char keep bytes from 0x80 up from being sign-extended over the others.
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

}  // namespace

std::optional<std::string> isoDate(double secondsSinceReferenceDate) {
  // Far enough for six-digit years, near enough that every step is exact.
  constexpr double limit = 4.0e13;
  // This must precede the cast to an integer below, which is undefined for NaN, infinity or a
  // value that does not fit.
  if (!std::isfinite(secondsSinceReferenceDate) || std::fabs(secondsSinceReferenceDate) > limit) {
    return std::nullopt;
  }
  // floor, as a cast alone would round times before 1970 up: -978307200.5 becomes -0.5, then -1,
  // which is 1969-12-31T23:59:59Z.
  const auto unixSeconds =
      static_cast<std::int64_t>(std::floor(secondsSinceReferenceDate + referenceDateUnixSeconds));
  const CivilTime c = civilFromUnixSeconds(unixSeconds);
  const std::int64_t year = c.year;
  // Still needed after the limit above, as 4.0e13 seconds are more than 1.2 million years.
  if (year < -999999 || year > 999999) return std::nullopt;
  char text[48];
  if (year >= 0 && year <= 9999) {
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ",
                  static_cast<long long>(year), c.month, c.day, c.hour, c.minute, c.second);
  } else {
    // The sign is written apart from the digits because a width of six would count it: -1 would
    // come out as -00001 instead of -000001.
    std::snprintf(text, sizeof text, "%c%06lld-%02u-%02uT%02u:%02u:%02uZ", year < 0 ? '-' : '+',
                  static_cast<long long>(year < 0 ? -year : year), c.month, c.day, c.hour, c.minute,
                  c.second);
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
      std::size_t next = i;
      // decodeUtf8 moves next past the sequence. On failure only one byte is skipped, so each bad
      // byte gets its own replacement: a three-byte sequence cut off after two bytes shows two.
      const std::optional<char32_t> cp = decodeUtf8(text, next, Surrogates::accepted);
      if (!cp) {
        out.append(replacement);
        ++i;
      } else if ((*cp >= 0xD800 && *cp <= 0xDFFF) || (*cp >= 0x80 && *cp <= 0x9F) ||
                 isBidirectionalControl(*cp)) {
        // A UTF-16 surrogate without its partner, as property-list strings
        // keep one: JSON names the same code unit. The C1 controls (U+009B
        // starts a terminal command) and the bidirectional controls are
        // written as escapes too, so that no raw one reaches a terminal that
        // shows the report; the value read back is the same.
        char escaped[8];
        // Four digits name one UTF-16 unit, which suffices up to U+FFFF. U+009B gives six
        // characters, plus the terminator.
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(*cp));
        out.append(escaped);
        i = next;
      } else {
        out.append(text.substr(i, next - i));
        i = next;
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

// A value after a key stays on the key's line, so the flag is only cleared. Otherwise a comma ends
// the previous element, if there was one, and a new line starts with two blanks per open
// container. Call it exactly once per key or value: a second call would add a stray comma.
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
  // Read before the pop, which discards it. The stack must not be empty here, so each close needs
  // its open. A container without elements closes on the same line, as [] or {}.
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
  // string() and null() call beforeValue themselves, so only the number below does it here. For
  // example, 5.0e13 is past isoDate's limit and is written as a number.
  if (std::optional<std::string> text = isoDate(secondsSinceReferenceDate)) return string(*text);
  beforeValue();
  out_.append(plist::detail::realText17(secondsSinceReferenceDate));
}

void JsonWriter::plistValue(const plist::Value& value) {
  if (const auto s = value.asString()) return string(*s);
  if (const plist::Integer* i = value.asInteger()) {
    // The integer supplies its own digits, since number() takes only unsigned values.
    beforeValue();
    out_.append(i->toString());
    return;
  }
  if (const plist::Real* r = value.asReal()) {
    if (!std::isfinite(r->value)) return null();
    beforeValue();
    out_.append(plist::detail::realText17(r->value));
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
  // A value of no type handled above still writes something, so a key before it is not left
  // without a value.
  null();
}

}  // namespace tarvo
