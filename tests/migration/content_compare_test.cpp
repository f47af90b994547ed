// Comparing a copy with its source: links as links, files by their bytes.
#include "migration/content_compare.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "base/text.h"
#include "platform/posix_file_system.h"
#include "tests/support/test_home.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::TestHome;

// One of the two things to compare, as make() puts it on disk. For a folder, `content` is neither
// bytes nor link text of its own but the bytes of the single file "page" inside it.
struct Side {
  enum { file, link, folder } kind;
  std::string content;  // file bytes, or link text
};

// One row of the table. `expected` is only identical or different here; the unreadable outcome
// needs a failing file system and has its own test below.
struct CompareCase {
  const char* name;
  Side original;
  Side copy;
  ContentMatch expected;
};

// Builds `side` at `path`. Links are made without looking at what they point to, so "a.pdf"
// dangles just as "/nonexistent/Gone.pdf" does: the scratch home holds only original.pdf and
// copy.pdf. Following a link would therefore find nothing to compare.
void make(const fs::path& path, const Side& side) {
  switch (side.kind) {
    case Side::file:
      TestHome::writeFile(path, side.content);
      break;
    case Side::link:
      fs::create_symlink(side.content, path);
      break;
    case Side::folder:
      fs::create_directories(path);
      TestHome::writeFile(path / "page", side.content);
      break;
  }
}

class ContentCompareTest : public ::testing::TestWithParam<CompareCase> {};

// Runs once for each row, each time in a home of its own, so that make() never meets a file or
// link left by an earlier row.
TEST_P(ContentCompareTest, TellsIdenticalFromDifferent) {
  const CompareCase& c = GetParam();
  TestHome scratch;
  const fs::path original = scratch.home() / "original.pdf";
  const fs::path copy = scratch.home() / "copy.pdf";
  make(original, c.original);
  make(copy, c.copy);
  PosixFileSystem files;
  EXPECT_EQ(compareContents(files, original, copy).match, c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentCompareTest,
    ::testing::Values(
        CompareCase{"same bytes",
                    {Side::file, "%PDF-1.4 a"},
                    {Side::file, "%PDF-1.4 a"},
                    ContentMatch::identical},
        CompareCase{"same size, other bytes",
                    {Side::file, "%PDF-1.4 a"},
                    {Side::file, "%PDF-1.4 b"},
                    ContentMatch::different},
        CompareCase{
            "other size", {Side::file, "%PDF"}, {Side::file, "%PDF-1.4"}, ContentMatch::different},
        // A link that points nowhere is copied as such a link: that is a faithful copy.
        CompareCase{"dangling links with the same text",
                    {Side::link, "/nonexistent/Gone.pdf"},
                    {Side::link, "/nonexistent/Gone.pdf"},
                    ContentMatch::identical},
        CompareCase{"links with other texts",
                    {Side::link, "a.pdf"},
                    {Side::link, "b.pdf"},
                    ContentMatch::different},
        CompareCase{"a link against a file",
                    {Side::link, "a.pdf"},
                    {Side::file, "a.pdf"},
                    ContentMatch::different},
        CompareCase{"folders with the same entries",
                    {Side::folder, "x"},
                    {Side::folder, "x"},
                    ContentMatch::identical},
        CompareCase{"a folder against a file",
                    {Side::folder, "x"},
                    {Side::file, "x"},
                    ContentMatch::different}),
    [](const ::testing::TestParamInfo<CompareCase>& info) {
      // A test name may hold only letters, digits and underscores. "same size, other bytes"
      // becomes "same_size__other_bytes", so two rows need names that still differ after this
      // replacement.
      std::string name = info.param.name;
      for (char& ch : name) {
        // The cast matters for bytes above 127: where char is signed they would be negative, which
        // isalnum does not accept.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// A comparison that cannot read one of the two files says which one, as the
// file system's error gives it, also when one's path begins the other's.
TEST(ContentCompareUnreadable, NamesTheFileTheErrorIsAbout) {
  // Fails the comparison of bytes whichever paths it is given, and blames `failing_` each time.
  // The answer can thus come only from the path in the error, not from which file was being read.
  class FailingRead : public ForwardingFileSystem {
   public:
    FailingRead(FileSystem& target, fs::path failing)
        : ForwardingFileSystem(target), failing_(std::move(failing)) {}
    Result<bool> compareContents(const fs::path&, const ComparedContent&) override {
      return errorFromErrno(formatted("Couldn't read {}", failing_), EIO, Error::Operation::read,
                            failing_.native());
    }

   private:
    fs::path failing_;
  };
  TestHome scratch;
  const fs::path original = scratch.home() / "Report.pdf";
  // This path starts with the whole of the original's path. A search for the original's path in
  // the error text would succeed for both files and blame the original for the copy's failure.
  const fs::path copy = scratch.home() / "Report.pdf copy";
  // Both files hold six bytes, so their sizes cannot settle the matter before the bytes are read.
  TestHome::writeFile(original, "%PDF a");
  TestHome::writeFile(copy, "%PDF b");
  PosixFileSystem files;
  // Each file takes its turn as the unreadable one, so a fixed answer would fail one of the two
  // rounds.
  for (const fs::path& failing : {original, copy}) {
    FailingRead failingRead(files, failing);
    const ContentComparison compared = compareContents(failingRead, original, copy);
    EXPECT_EQ(compared.match, ContentMatch::unreadable) << failing;
    EXPECT_EQ(compared.unreadable, failing);
    EXPECT_EQ(compared.detail,
              "cannot be read: Couldn't read " + failing.native() + ": Input/output error");
  }
}

}  // namespace
}  // namespace tarvo
