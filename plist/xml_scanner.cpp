// The parts of the XML syntax that do not depend on the scanner's handler:
// the character check, the end of a DOCTYPE and attribute line ends.
#include "plist/xml_scanner.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "plist/internal.h"

namespace tarvo::plist::detail {

namespace {

// From `i`, the end of the longest run of whole 16-byte blocks of ASCII:
// sixteen bytes are checked at once where the processor allows it, and the
// caller looks at the rest byte by byte.
std::size_t asciiPrefixEnd(const unsigned char* bytes, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  // Sixty-four bytes a step while they are all ASCII, as nearly all of an
  // index is: one test for four loads.
  for (; i + 64 <= n; i += 64) {
    const auto* at = reinterpret_cast<const __m128i*>(bytes + i);
    const __m128i any =
        _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                     _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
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

}  // namespace

std::optional<std::size_t> invalidUtf8At(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    i = asciiPrefixEnd(bytes, i, n);
    while (i < n && bytes[i] < 0x80) ++i;
    if (i == n) break;
    if (!decodeUtf8(text, i)) return i;
  }
  return std::nullopt;
}

bool holdsCommentCdataOrPi(std::string_view text) {
  for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
    std::string_view next = text.substr(i + 1, 2);
    if ((next.size() == 2 && next[0] == '!' && (next[1] == '-' || next[1] == '[')) ||
        (!next.empty() && next[0] == '?' && i > 0)) {
      return true;
    }
  }
  return false;
}

DoctypeEnd doctypeEnd(std::string_view text, std::size_t from) {
  std::size_t i = from;
  const std::size_t n = text.size();
  const DoctypeEnd unterminated{n, false};
  std::size_t depth = 0;
  while (i < n) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      std::size_t close = text.find(c, i + 1);
      if (close == std::string_view::npos) return unterminated;
      i = close + 1;
    } else if (c == '<' && text.substr(i, 2) == "<?") {
      std::size_t close = text.find("?>", i + 2);
      if (close == std::string_view::npos) return unterminated;
      i = close + 2;
    } else if (c == '<' && text.substr(i, 4) == "<!--") {
      std::size_t close = text.find("-->", i + 4);
      if (close == std::string_view::npos) return unterminated;
      i = close + 3;
    } else if (c == '<' && text.substr(i, 3) == "<!-") {  // NOLINT(bugprone-branch-clone)
      // Not a comment: refused here, before "<!" would read it as a declaration.
      return DoctypeEnd{i, false};
    } else if (c == '<' && text.substr(i, 3) == "<![") {
      // A conditional section, skipped with those nested in it.
      std::size_t nested = 1;
      i += 3;
      while (i < n && nested > 0) {
        if (text.substr(i, 3) == "<![") {
          ++nested;
          i += 3;
        } else if (text.substr(i, 3) == "]]>") {
          --nested;
          i += 3;
        } else {
          ++i;
        }
      }
      if (nested > 0) return unterminated;
    } else if (c == '<' && text.substr(i, 2) == "<!") {
      ++depth;
      i += 2;
    } else if (c == '<') {
      return DoctypeEnd{i, false};
    } else if (c == '>') {
      if (depth == 0) return DoctypeEnd{i, true};
      --depth;
      ++i;
    } else {
      ++i;
    }
  }
  return unterminated;
}

void appendXmlLines(std::string_view s, std::string& out) {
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

}  // namespace tarvo::plist::detail
