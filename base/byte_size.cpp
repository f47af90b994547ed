/*
 * Rounds a byte count once, in integers, to a figure and a unit, from which the text and the byte
 * count for other formatters are derived.
 */
#include "base/byte_size.h"

#include <iterator>
#include <string_view>

#include "base/text.h"

namespace tarvo {

namespace {

constexpr const char* unitNames[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
constexpr unsigned largestUnit = std::size(unitNames) - 1;
constexpr std::string_view bytesText = "{} bytes";
constexpr std::string_view unitText = "{}.{} {}";

// The largest unit gives 10^18, which still fits in 64 bits.
constexpr std::uintmax_t bytesPerUnit(unsigned unit) {
  std::uintmax_t scale = 1;
  for (unsigned k = 0; k < unit; ++k) scale *= 1000;
  return scale;
}

}  // namespace

ShownSize shownSize(std::uintmax_t bytes) {
  if (bytes < 1000) return {bytes, 0};
  for (unsigned unit = 1;; ++unit) {
    // 999,950 bytes give 9,999 + 1 tenths of a kB, so the loop goes on and returns 10 tenths of a
    // MB.
    const std::uintmax_t tenth = bytesPerUnit(unit) / 10;
    // Half up, without the overflow of adding half a tenth first.
    const std::uintmax_t tenths = bytes / tenth + (bytes % tenth >= (tenth + 1) / 2 ? 1 : 0);
    // "1000.0 kB" is shown as "1.0 MB".
    if (tenths < 10'000 || unit == largestUnit) return {tenths, unit};
  }
}

// Even the largest 64-bit count rounds down, to 184 tenths of an EB, so the product fits.
std::uintmax_t shownBytes(const ShownSize& size) {
  if (size.unit == 0) return size.amount;
  return size.amount * (bytesPerUnit(size.unit) / 10);
}

std::string byteSizeText(std::uintmax_t bytes) {
  const ShownSize size = shownSize(bytes);
  if (size.unit == 0) return formatted(bytesText, size.amount);
  return formatted(unitText, size.amount / 10, size.amount % 10, unitNames[size.unit]);
}

}  // namespace tarvo
