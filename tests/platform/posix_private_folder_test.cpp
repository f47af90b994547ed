// The private folder of a run, and the removal of what dead runs left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/platform/posix_fixture.h"

namespace tarvo::posix_test {
namespace {

// A private folder of a run that "died": what a killed run leaves.
fs::path abandonedFolder(const fs::path& parent, const std::string& name, bool marked) {
  const fs::path folder = parent / name;
  fs::create_directory(folder);
  // Set with chmod because the umask can take bits from a new folder. The mode matters: a marked
  // folder with other bits is left alone by the sweep.
  EXPECT_EQ(::chmod(folder.c_str(), 0700), 0);
  if (marked) TestHome::writeFile(folder / ".tarvo-migration-run", "");
  // Tests read this text back to tell whether the sweep touched the folder.
  TestHome::writeFile(folder / "0123-UUID.plist", "all of the user's preferences");
  return folder;
}

TEST_F(PosixFileSystemTest, PrivateFolderIsMadeWithMkdtempHeldAndRemovedWithItsContents) {
  const fs::path parent = at("tmp");
  fs::create_directory(parent);
  // TMPDIR decides where makePrivateFolder works, which keeps the test inside its own home.
  ScopedEnvironment env("TMPDIR", parent.c_str());
  const mode_t oldMask = ::umask(0277);  // would leave the owner without write or search
  // The old mask is put back right after this call and before the first ASSERT, since a failed one
  // leaves the test at once.
  Result<std::unique_ptr<PrivateFolder>> made = files.makePrivateFolder();
  ::umask(oldMask);
  ASSERT_TRUE(made) << made.error().description;
  const fs::path folder = (*made)->path();
  EXPECT_EQ(folder.parent_path(), parent);
  EXPECT_TRUE(folder.filename().native().starts_with("tarvo-migration-")) << folder;
  // mkdtemp swaps the six X for six other characters, so the length stays 16 + 6 = 22.
  EXPECT_EQ(folder.filename().native().size(), std::string("tarvo-migration-XXXXXX").size());
  // modeOf returns the type bits too, hence S_IFDIR.
  EXPECT_EQ(modeOf(folder), S_IFDIR | 0700);
  EXPECT_TRUE((*made)->stillInPlace());

  // Two runs at once get two folders.
  Result<std::unique_ptr<PrivateFolder>> second = files.makePrivateFolder();
  ASSERT_TRUE(second);
  EXPECT_NE((*second)->path(), folder);
  // ... and neither removes the other's: the first is held.
  EXPECT_TRUE(fs::exists(folder));

  writeFile(folder / "export.plist", "preferences", 0600);
  // Destroying the object removes the folder together with the file just written into it.
  made->reset();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists((*second)->path()));

  // Moved away and another put in its place: no longer in place.
  const fs::path moved = (*second)->path();
  fs::rename(moved, parent / "elsewhere");
  // The old path exists again but is another folder, so stillInPlace has to compare identity and
  // not mere existence.
  fs::create_directory(moved);
  EXPECT_FALSE((*second)->stillInPlace());
  writeFile(parent / "elsewhere" / "export.plist", "preferences", 0600);
  second->reset();
  // What was in it goes wherever it went; the stranger's folder stays.
  EXPECT_FALSE(fs::exists(parent / "elsewhere" / "export.plist"));
  // Removal by path alone would have deleted this one.
  EXPECT_TRUE(fs::is_directory(moved));
}

TEST_F(PosixFileSystemTest, PrivateFolderIsRefusedInATemporaryFolderThatOthersCanChange) {
  const fs::path parent = at("shared");
  fs::create_directory(parent);
  ScopedEnvironment env("TMPDIR", parent.c_str());
  struct Case {
    mode_t mode;
    bool accepted;
  };
  // What counts is whether others can rename or replace entries. 0755 gives them no write; 01777
  // does, but the sticky bit keeps them from entries they do not own. 0770 and 0722 let the group
  // or others write without that bit.
  const Case cases[] = {{0700, true},  {0755, true},  {01777, true},
                        {0777, false}, {0770, false}, {0722, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
    // Goes out of scope with each turn, so an accepted folder is gone before the next mode is set.
    Result<std::unique_ptr<PrivateFolder>> made = files.makePrivateFolder();
    EXPECT_EQ(made.ok(), c.accepted) << std::oct << c.mode;
    if (!made) {
      EXPECT_NE(made.error().description.find(parent.native()), std::string::npos);
      EXPECT_NE(made.error().description.find("other users"), std::string::npos);
    }
  }
  // Back to an accepted mode, so that only the owner can be the reason for the refusal below.
  ASSERT_EQ(::chmod(parent.c_str(), 0755), 0);
  // Giving a folder to another user takes root; other runs skip this step.
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(parent.c_str(), 4242, 4242), 0);
    Result<std::unique_ptr<PrivateFolder>> made = files.makePrivateFolder();
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().description.find("belongs to another user"), std::string::npos);
  }
  writeFile(at("file"), "x");
  // Destroyed before env, so the two put TMPDIR back in reverse order and the value from before
  // the test returns last.
  ScopedEnvironment file("TMPDIR", at("file").c_str());
  EXPECT_FALSE(files.makePrivateFolder());
}

TEST_F(PosixFileSystemTest, PrivateFolderRemovesOnlyWhatDeadRunsLeft) {
  const fs::path parent = at("tmp");
  fs::create_directory(parent);
  ScopedEnvironment env("TMPDIR", parent.c_str());
  const fs::path dead = abandonedFolder(parent, "tarvo-migration-Dead01", true);
  const fs::path emptyDead = parent / "tarvo-migration-Empty1";
  // It has no mark either, but it is empty and has mode 0700, and that is enough for removal.
  fs::create_directory(emptyDead);
  ASSERT_EQ(::chmod(emptyDead.c_str(), 0700), 0);
  // Named like one, but not made by a run: no mark, other modes, a link.
  const fs::path users = abandonedFolder(parent, "tarvo-migration-Users1", false);
  const fs::path open = abandonedFolder(parent, "tarvo-migration-Open01", true);
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  // Eight characters follow the prefix instead of six, so the name does not match although mark
  // and mode do.
  const fs::path longer = abandonedFolder(parent, "tarvo-migration-TooLong1", true);
  fs::create_directory(at("real"));
  // The target has the right mode and mark, which leaves the link as the only reason to spare it.
  ASSERT_EQ(::chmod(at("real").c_str(), 0700), 0);
  TestHome::writeFile(at("real") / ".tarvo-migration-run", "");
  fs::create_directory_symlink(at("real"), parent / "tarvo-migration-Link01");
  // A living run's folder.
  Result<std::unique_ptr<PrivateFolder>> living = files.makePrivateFolder();
  ASSERT_TRUE(living);
  TestHome::writeFile((*living)->path() / "export.plist", "in use");

  // Making a folder also sweeps. This second call must spare the one that living still holds.
  Result<std::unique_ptr<PrivateFolder>> next = files.makePrivateFolder();
  ASSERT_TRUE(next) << next.error().description;
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(emptyDead));
  for (const fs::path& kept : {users, open, longer}) {
    // The content is read, since a sweep could empty a folder and still leave it standing.
    EXPECT_EQ(TestHome::readFile(kept / "0123-UUID.plist"), "all of the user's preferences")
        << kept;
  }
  EXPECT_TRUE(fs::is_symlink(parent / "tarvo-migration-Link01"));
  EXPECT_TRUE(fs::exists(at("real") / ".tarvo-migration-run"));
  EXPECT_EQ(TestHome::readFile((*living)->path() / "export.plist"), "in use");
}

}  // namespace
}  // namespace tarvo::posix_test
