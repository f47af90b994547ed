// Texts built from pieces.
#include "base/text.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(Text, JoinsPiecesOfEveryKind) {
  const std::string s = "str";
  // The path goes in without the quotes that streaming a std::filesystem::path would add, its
  // space kept.
  EXPECT_EQ(joined("a ", std::string_view("view "), s, ' ', std::filesystem::path("/x y/z"), ' ',
                   42, ' ', std::size_t{7}),
            "a view str /x y/z 42 7");
  EXPECT_EQ(joined(), "");
}

TEST(Text, FillsTheSlotsInOrder) {
  EXPECT_EQ(formatted("Migrating from {} to {}", "a.b", std::string("c.d")),
            "Migrating from a.b to c.d");
  // Text put into a slot is not searched again: the braces inside the path stay, and "/t" goes to
  // the format's own second slot.
  EXPECT_EQ(formatted("Copy {} into {}", std::filesystem::path("/s/{}"), "/t"),
            "Copy /s/{} into /t");
  EXPECT_EQ(formatted("{} of {} files", 3, 5), "3 of 5 files");
  // Surplus arguments are dropped, and a slot without one stays as written.
  EXPECT_EQ(formatted("no slot", "left out"), "no slot");
  EXPECT_EQ(formatted("{} and {}", "one"), "one and {}");
}

}  // namespace
}  // namespace tarvo
