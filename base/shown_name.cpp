#include "base/shown_name.h"

#include <optional>
#include <string>

#include "base/utf8.h"

namespace tarvo {

namespace {

void appendEscapedByte(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0xF]);
}

// Whether `c` is copied as it is without a look at the bytes after it:
// printable ASCII other than the backslash.
constexpr bool plainByte(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '\\'; }

}  // namespace

std::string shownName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    // A run of plain bytes goes in at once: most names are nothing else.
    std::size_t plain = i;
    while (plain < name.size() && plainByte(static_cast<unsigned char>(name[plain]))) ++plain;
    out.append(name.substr(i, plain - i));
    i = plain;
    if (i == name.size()) break;
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      std::size_t next = i;
      const std::optional<char32_t> decoded = decodeUtf8(name, next);
      const std::size_t length = decoded ? next - i : 0;
      // U+0080 to U+009F, the C1 controls (0x9B starts a terminal command as
      // ESC [ does); and the bidirectional controls, which can show a name
      // in another order than it has (U+202E turns "fdp.exe" around).
      const bool control =
          decoded && ((*decoded >= 0x80 && *decoded <= 0x9F) || isBidirectionalControl(*decoded));
      if (length == 0) {
        appendEscapedByte(out, c);
        ++i;
      } else if (control) {
        for (std::size_t k = i; k < next; ++k) {
          appendEscapedByte(out, static_cast<unsigned char>(name[k]));
        }
        i = next;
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
