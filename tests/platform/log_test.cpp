// The log as the front ends write it: a line made in pieces reaches the
// stream as one line.
#include "platform/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "plist/plist.h"

namespace tarvo::plist {
namespace {

// The "New plist is" line of a long list is made in pieces that add up to
// the whole description, and it goes to the log as one line.
TEST(Log, LongSetsAreDescribedInPiecesAndLoggedAsOneLine) {
  Array set;
  for (int i = 0; i < 30000; ++i) {
    Dictionary d;
    d.set("fileName", "Document " + std::to_string(i) + ".pdf");
    set.push_back(std::move(d));
  }
  const std::string whole = describeOrderedSet(set);
  std::string joined;
  int pieces = 0;
  EXPECT_TRUE(describeOrderedSet(set, [&](std::string_view piece) {
    joined += piece;
    ++pieces;
    return true;
  }));
  EXPECT_EQ(joined, whole);
  EXPECT_GE(pieces, 2);

  auto produce = [&](const Log::Put& put) {
    if (put("New plist is ")) (void)describeOrderedSet(set, put);
  };
  MemoryLog memory;
  memory.writeInPieces(produce);
  EXPECT_EQ(memory.text(), "New plist is " + whole + "\n");

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  StreamLog stream(file);
  stream.write("before");
  stream.writeInPieces(produce);
  std::string written(static_cast<std::size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  ASSERT_EQ(std::fread(written.data(), 1, written.size(), file), written.size());
  std::fclose(file);
  EXPECT_EQ(written, "before\nNew plist is " + whole + "\n");
}

}  // namespace
}  // namespace tarvo::plist
