// The notebook of temporaries kept in a lock file, on a real folder.
#include "platform/lock_file_notes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/posix_file_system.h"
#include "tests/support/test_home.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::TestHome;

// The notebook as a lock holder sees it.
class Notebook : public LockFileNotes {
 public:
  Notebook(FileSystem& files, int fd) : LockFileNotes(files, fd) {}
  using LockFileNotes::clearNoted;
};

class LockFileNotesTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, not in the order written here: home has to
  // exist before the lock file is opened in it, and files and fd_ before notes is given them.
  LockFileNotesTest()
      : fd_(::open((home.home() / "notes.lock").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC,
                   0600)),
        notes(files, fd_) {}
  ~LockFileNotesTest() override { ::close(fd_); }

  fs::path item(const std::string& name) {
    const fs::path path = home.home() / name;
    TestHome::writeFile(path, "bytes");
    return path;
  }
  std::string lockFileBytes() {
    std::string bytes(4096, '\0');
    // pread returns -1 on failure, which max turns into 0, so a failed read looks like an empty
    // file. At most the first 4096 bytes are seen.
    bytes.resize(
        static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(fd_, bytes.data(), 4096, 0))));
    return bytes;
  }

  TestHome home;
  PosixFileSystem files;
  int fd_;
  Notebook notes;
};

TEST_F(LockFileNotesTest, ClearingRemovesOnlyWhatWasMadeUnderATemporaryName) {
  const fs::path made = item(".migrating-0123456789abcdef.partial");
  const fs::path notOurs = item(".migrating-fedcba9876543210.partial");
  const fs::path usersFile = item("Report.pdf");  // noted, but no temporary name
  ASSERT_TRUE(notes.noteMaking(made));
  ASSERT_TRUE(notes.noteMaking(notOurs));
  // The same path was noted as being made just before, so the later note has to win over the
  // earlier one.
  notes.noteNotOurs(notOurs);
  ASSERT_TRUE(notes.noteMaking(usersFile));
  // Clearing has to get past a noted path with no file behind it and still empty the notes.
  const fs::path gone = home.home() / ".migrating-00000000000000aa.partial";
  ASSERT_TRUE(notes.noteMaking(gone));  // noted, never made

  notes.clearNoted();

  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::exists(notOurs));
  EXPECT_TRUE(fs::exists(usersFile));
  EXPECT_EQ(lockFileBytes(), "") << "the notes are emptied";
}

TEST_F(LockFileNotesTest, ANoteCutShortByAKillNamesNothing) {
  const fs::path made = item(".migrating-0123456789abcdef.partial");
  const std::string cut = "+" + made.native();  // no closing NUL
  // Written straight to the descriptor, past noteMaking. The path is whole and its file exists, so
  // only the missing NUL keeps the file from being removed.
  ASSERT_EQ(::write(fd_, cut.data(), cut.size()), static_cast<ssize_t>(cut.size()));

  notes.clearNoted();

  EXPECT_TRUE(fs::exists(made));
}

TEST_F(LockFileNotesTest, ABatchIsOneNoteEach) {
  const fs::path a = home.home() / ".migrating-000000000000000a.partial";
  const fs::path b = home.home() / ".migrating-000000000000000b.partial";
  const fs::path batch[] = {a, b};
  ASSERT_TRUE(notes.noteMaking(batch));
  // The NUL is added as a single character; inside a string literal it would end the text.
  EXPECT_EQ(lockFileBytes(), "+" + a.native() + '\0' + "+" + b.native() + '\0');
}

}  // namespace
}  // namespace tarvo
