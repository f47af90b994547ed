// A name appended to a location is always one more component of it.
#include "base/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo {
namespace {

TEST(AppendingPathComponent, AddsOneComponentAndNeverReplacesTheBase) {
  struct Case {
    std::string base, name, joined;
  };
  const Case cases[] = {
      {"/Users/a", "Report.pdf", "/Users/a/Report.pdf"},
      {"/Users/a/", "Report.pdf", "/Users/a/Report.pdf"},
      {"/Users/a", "/etc/passwd", "/Users/a/etc/passwd"},  // absolute: still inside
      {"/Users/a", "//x", "/Users/a/x"},
      {"/Users/a", " .pdf ", "/Users/a/ .pdf "},  // blanks and dots kept
      {"/Users/a", "..", "/Users/a/.."},
      {"", "x", "/x"},
      {"relative", "x", "relative/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(appendingPathComponent(c.base, c.name).native(), c.joined)
        << c.base << " + " << c.name;
  }
}

}  // namespace
}  // namespace tarvo
