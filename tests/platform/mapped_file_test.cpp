// A file read through a mapping: a file cut short while it is read is
// reported, never the end of the process.
#include "platform/mapped_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/posix_file_system.h"
#include "tests/support/test_home.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

class MappedFileTest : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return home.home() / name; }
  static void writeFile(const fs::path& path, const std::string& bytes) {
    testing::TestHome::writeFile(path, bytes);
  }

  testing::TestHome home;
  PosixFileSystem files;
};

TEST_F(MappedFileTest, AMappedFileCutShortWhileReadIsReportedNotFatal) {
  // Several pages, so that those past the new end are looked at first after the cut.
  const std::string bytes(5 * 65536 + 123, 'x');
  writeFile(at("index"), bytes);
  Result<std::unique_ptr<FileText>> text = files.readFileText(at("index"), 1 << 20);
  ASSERT_TRUE(text);
  FileText& mapped = **text;
  EXPECT_TRUE(mapped.intact());
  fs::resize_file(at("index"), 100);
  // Every byte looked at: the cut part reads as zeros instead of ending the process.
  std::size_t xs = 0;
  for (char c : mapped.bytes()) xs += c == 'x' ? 1 : 0;
  EXPECT_EQ(xs, 100u);
  Status intact = mapped.intact();
  ASSERT_FALSE(intact);
  EXPECT_EQ(intact.error().code, EIO);
  EXPECT_EQ(intact.error().path, at("index").native());
}

}  // namespace
}  // namespace tarvo
