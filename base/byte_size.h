// Sizes as both front ends show them: in decimal units, as the platform's
// file manager counts (1 kB is 1,000 bytes), with one decimal from a
// kilobyte on, in the largest unit that shows at least 1.0 ("999 bytes",
// "1.5 kB", "3.2 GB"). The window shows the same figure in the user's
// language (app/localized.h, sizeText); tarvo-migrate and the log in English.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo {

// The figure a size is shown as: whole bytes below a kilobyte (unit 0),
// else tenths of a unit (1 kB, 2 MB, ... up to 6 EB), rounded half up.
struct ShownSize {
  std::uintmax_t amount = 0;  // bytes for unit 0, else tenths of the unit
  unsigned unit = 0;          // the power of 1,000
};

ShownSize shownSize(std::uintmax_t bytes);

// The bytes that `size` stands for: `bytes` rounded to what is shown, for a
// formatter that chooses its own unit (it then shows the same figure).
std::uintmax_t shownBytes(const ShownSize& size);

// In English: "999 bytes", "1.0 kB", "999.9 kB", "1.0 MB", "18.4 EB".
std::string byteSizeText(std::uintmax_t bytes);

}  // namespace tarvo
