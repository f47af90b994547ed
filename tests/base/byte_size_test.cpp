// Sizes as both front ends show them.
#include "base/byte_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tarvo {
namespace {

TEST(ByteSizeText, ReadsAsTheFileManagerShowsSizes) {
  const struct {
    std::uintmax_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},
      {999, "999 bytes"},
      {1000, "1.0 kB"},
      {1049, "1.0 kB"},
      {1050, "1.1 kB"},  // half up
      {1500, "1.5 kB"},
      {999'949, "999.9 kB"},
      {999'950, "1.0 MB"},  // never "1000.0 kB"
      {3'200'000'000, "3.2 GB"},
      {1'100'000'000, "1.1 GB"},
      {5'000'000'000'000, "5.0 TB"},
      {std::uintmax_t{1} << 60, "1.2 EB"},
      {std::numeric_limits<std::uintmax_t>::max(), "18.4 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(byteSizeText(c.bytes), c.text) << c.bytes;
}

TEST(ShownBytes, AreTheBytesOfTheFigureShown) {
  const struct {
    std::uintmax_t bytes, shown;
  } cases[] = {
      {999, 999},
      {3149, 3100},
      {999'950, 1'000'000},
      {3'221'225'472, 3'200'000'000},
      {std::numeric_limits<std::uintmax_t>::max(), 18'400'000'000'000'000'000u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shownBytes(shownSize(c.bytes)), c.shown) << c.bytes;
    // What a formatter that picks its own unit is given shows the same figure.
    EXPECT_EQ(byteSizeText(shownBytes(shownSize(c.bytes))), byteSizeText(c.bytes)) << c.bytes;
  }
}

}  // namespace
}  // namespace tarvo
