#include "base/paths.h"

#include <cstdint>
#include <string>

namespace tarvo {

std::filesystem::path appendingPathComponent(const std::filesystem::path& base,
                                             std::string_view name) {
  std::string text = base.native();
  if (text.empty() || text.back() != '/') text.push_back('/');
  // A name is one component: leading separators would only double the one above.
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  text.append(name);
  return std::filesystem::path(std::move(text));
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s` (which is
// not empty and starts with a byte of 0x80 or more), or 0.
std::size_t utf8SequenceLength(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t code = 0;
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

void appendEscapedByte(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0xF]);
}

}  // namespace

std::string shownName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(name.substr(i));
      // U+0080 to U+009F: C2 80 to C2 9F, the C1 controls (0x9B starts a
      // terminal command as ESC [ does).
      const bool c1Control =
          length == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
      if (length == 0) {
        appendEscapedByte(out, c);
        ++i;
      } else if (c1Control) {
        appendEscapedByte(out, c);
        appendEscapedByte(out, static_cast<unsigned char>(name[i + 1]));
        i += 2;
      } else {
        out.append(name.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          appendEscapedByte(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  return out;
}

}  // namespace tarvo
