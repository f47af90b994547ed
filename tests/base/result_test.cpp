// Errors from the system: the system's own cause taken back out of their
// description, and which of them mean the item is not there.
#include "base/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tarvo {
namespace {

TEST(CauseOf, IsTheSystemsTextOnlyWhenTheDescriptionEndsInIt) {
  const std::string noSpace = std::strerror(ENOSPC);
  struct Case {
    Error error;
    std::string cause;
  };
  const Case cases[] = {
      {errorFromErrno("write /a", ENOSPC), noSpace},
      {Error{noSpace, ENOSPC}, noSpace},
      // A description of its own is its own cause, errno or not.
      {Error{"The copy of /a differs", ENOSPC}, "The copy of /a differs"},
      {Error{"x" + noSpace, ENOSPC}, "x" + noSpace},  // no ": " before it
      {Error{"Nothing to do", 0}, "Nothing to do"},
  };
  for (const Case& c : cases) EXPECT_EQ(causeOf(c.error), c.cause) << c.error.description;
}

TEST(IsAbsent, OnlyAMissingItemOrAMissingFolderOnTheWay) {
  EXPECT_TRUE(isAbsent(errorFromErrno("stat", ENOENT)));
  EXPECT_TRUE(isAbsent(errorFromErrno("stat", ENOTDIR)));
  EXPECT_FALSE(isAbsent(errorFromErrno("stat", EACCES)));
  EXPECT_FALSE(isAbsent(Error{"not a property list", 0}));
}

}  // namespace
}  // namespace tarvo
