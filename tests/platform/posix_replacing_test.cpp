// Making folders, writing new files, moving names into place and removing, on
// the real file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/platform/posix_fixture.h"

namespace tarvo::posix_test {
namespace {

TEST_F(PosixFileSystemTest, CreatesFoldersWithParentsAndRefusesAFileInTheWay) {
  // Neither a nor a/b c exists yet, so the whole chain is made in one call.
  EXPECT_TRUE(files.createDirectories(at("a/b c/d")));
  EXPECT_TRUE(fs::is_directory(at("a/b c/d")));
  EXPECT_TRUE(files.createDirectories(at("a/b c/d")));  // already there

  writeFile(at("plain"), "x");
  // A file in the way is refused both as the last part of the path and as a parent, and keeps its
  // bytes.
  EXPECT_FALSE(files.createDirectories(at("plain")));
  EXPECT_FALSE(files.createDirectories(at("plain/below")));
  EXPECT_EQ(TestHome::readFile(at("plain")), "x");
}

TEST_F(PosixFileSystemTest, LinkNoReplaceMovesIntoPlaceButNeverReplaces) {
  // The rename with its no-replace flag, and the way taken where a file
  // system refuses that flag, keep the same promise.
  struct Way {
    const char* name;
    std::function<Status(const fs::path&, const fs::path&)> link;
  };
  // Both ways run through the same checks, so a difference between them shows up under the name of
  // the way.
  const Way ways[] = {
      {"rename flag",
       [&](const fs::path& a, const fs::path& b) { return files.linkNoReplace(a, b); }},
      {"fallback", linkNoReplaceWithoutRenameFlag},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Each way gets a folder of its own, because the moves below use up the names they start from.
    const fs::path dir = at(way.name);
    writeFile(dir / "temp", "new");
    writeFile(dir / "taken", "old");
    // The target is relative and names the file that is moved away later, so by the time the link
    // itself is moved it dangles.
    fs::create_symlink("temp", dir / "link temp");
    fs::create_directory(dir / "empty folder");
    writeFile(dir / "folder temp/inside", "i");
    writeFile(dir / "full/mine", "mine");

    // The refusals come first, while temp is still there: they must leave both sides untouched for
    // the moves that follow.
    Status refused = way.link(dir / "temp", dir / "taken");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(TestHome::readFile(dir / "taken"), "old");
    EXPECT_EQ(TestHome::readFile(dir / "temp"), "new");
    EXPECT_EQ(way.link(dir / "temp", dir / "empty folder").error().code, EEXIST);
    // A plain rename would succeed here, since it may put a folder over an empty one. This is the
    // case that tells a true no-replace from it.
    EXPECT_EQ(way.link(dir / "folder temp", dir / "empty folder").error().code, EEXIST);
    // A plain rename may report ENOTEMPTY for a full folder; callers are promised EEXIST for any
    // taken name.
    EXPECT_EQ(way.link(dir / "folder temp", dir / "full").error().code, EEXIST);
    EXPECT_EQ(TestHome::readFile(dir / "full/mine"), "mine");

    ASSERT_TRUE(way.link(dir / "temp", dir / "free"));
    EXPECT_EQ(TestHome::readFile(dir / "free"), "new");
    EXPECT_FALSE(files.itemExists(dir / "temp"));
    ASSERT_TRUE(way.link(dir / "link temp", dir / "link"));
    // The link was moved, not followed: its text is unchanged although temp no longer exists.
    EXPECT_EQ(linkTarget(dir / "link"), "temp");
    ASSERT_TRUE(way.link(dir / "folder temp", dir / "folder"));
    EXPECT_EQ(TestHome::readFile(dir / "folder/inside"), "i");
    EXPECT_FALSE(files.itemExists(dir / "folder temp"));
  }
}

TEST_F(PosixFileSystemTest, WriteNewFileSetsTheExactModeAndRefusesAnExistingFile) {
  // This mask would turn 0664 into 0644 at creation, so the exact mode is reached only if it is
  // set regardless of the mask. The old mask returns before any ASSERT can leave the test.
  const mode_t oldMask = ::umask(022);
  Status written = files.writeNewFile(at("index.plist"), "content", 0664);
  ::umask(oldMask);
  ASSERT_TRUE(written) << written.error().description;
  EXPECT_EQ(TestHome::readFile(at("index.plist")), "content");
  EXPECT_EQ(modeOf(at("index.plist")), S_IFREG | 0664);

  // Other content and another mode, so that a write through to the existing file would be seen.
  Status again = files.writeNewFile(at("index.plist"), "other", 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EEXIST);
  EXPECT_EQ(TestHome::readFile(at("index.plist")), "content");
}

// Small pieces, and large ones whose write-back starts while more follow.
TEST_F(PosixFileSystemTest, WriteNewFileWritesContentMadeInPieces) {
  const std::string large(std::size_t{5} << 20, 'x');
  // The content is produced on demand: the function hands each piece to put and stops as soon as
  // put returns false.
  const FileContent pieces([&](const FileContent::Put& put) {
    // The empty second piece must add nothing and must not be taken for the end. In all 7 + 3 + 8
    // bytes of small pieces and twice 5 MiB are written, 10485778 bytes.
    for (std::string_view piece :
         {std::string_view("<plist>"), std::string_view(), std::string_view(large),
          std::string_view("one"), std::string_view(large), std::string_view("</plist>")}) {
      if (!put(piece)) return;
    }
  });
  ASSERT_TRUE(files.writeNewFile(at("index.plist"), pieces, 0644));
  EXPECT_EQ(TestHome::readFile(at("index.plist")), "<plist>" + large + "one" + large + "</plist>");
}

// Content beyond its limit is never written: the write fails with EFBIG and
// leaves no file, and no file is said to hold it.
TEST_F(PosixFileSystemTest, ContentBeyondItsLimitIsNeitherWrittenNorHeld) {
  const std::string text = "<plist>" + std::string(std::size_t{1} << 20, 'x') + "</plist>";
  struct Case {
    std::uintmax_t limit;
    bool fits;
  };
  // The limit is inclusive. The text has 7 + 1048576 + 8 = 1048591 bytes: that limit lets it
  // through, and 1048590 does not.
  for (const Case& c : {Case{text.size(), true}, Case{text.size() - 1, false}}) {
    SCOPED_TRACE(c.limit);
    // The first turn leaves its file behind, and writeNewFile refuses a name that is taken.
    fs::remove(at("index.plist"));
    // Two pieces, cut after the 7 bytes of the opening tag. The first fits both limits, so the
    // second is the one that goes beyond.
    FileContent pieces([&](const FileContent::Put& put) {
      (void)(put(std::string_view(text).substr(0, 7)) && put(std::string_view(text).substr(7)));
    });
    pieces.limitedTo(c.limit);
    const Status written = files.writeNewFile(at("index.plist"), pieces, 0644);
    EXPECT_EQ(written.ok(), c.fits);
    if (c.fits) continue;
    EXPECT_EQ(written.error().code, EFBIG);
    EXPECT_FALSE(files.itemExists(at("index.plist")));
    // The file now holds just the piece that fits. A comparison that ended quietly at the limit
    // would take it for the whole content.
    writeFile(at("index.plist"), text.substr(0, 7));
    const Result<bool> held = files.holdsExactly(at("index.plist"), pieces);
    // Content beyond its limit makes the answer false, not an error.
    ASSERT_TRUE(held.ok());
    EXPECT_FALSE(*held);
  }
}

TEST_F(PosixFileSystemTest, ReplaceItemRenamesOverTheOldFile) {
  writeFile(at("old"), "old");
  writeFile(at("new"), "new");
  // Unlike linkNoReplace, this is meant to take the place of an existing file.
  ASSERT_TRUE(files.replaceItem(at("new"), at("old")));
  EXPECT_EQ(TestHome::readFile(at("old")), "new");
  EXPECT_FALSE(files.itemExists(at("new")));
  EXPECT_FALSE(files.replaceItem(at("missing"), at("old")));
}

TEST_F(PosixFileSystemTest, RemoveItemRemovesLinksAndTreesButNothingBeyondALink) {
  writeFile(at("outside/keep"), "keep");
  writeFile(at("tree/a/b/file"), "x");
  // Removing the tree must delete this link as an entry and not descend through it.
  fs::create_symlink(at("outside"), at("tree/a/to outside"));
  fs::create_symlink(at("outside"), at("link"));

  ASSERT_TRUE(files.removeItem(at("link")));
  ASSERT_TRUE(files.removeItem(at("tree")));
  EXPECT_FALSE(files.itemExists(at("tree")));
  EXPECT_FALSE(files.itemExists(at("link")));
  EXPECT_EQ(TestHome::readFile(at("outside/keep")), "keep");
  // Removing what is already gone is reported, not passed over as success.
  EXPECT_EQ(files.removeItem(at("tree")).error().code, ENOENT);
}

TEST_F(PosixFileSystemTest, SyncsTheFileSystemOfAFileOrAFolder) {
  writeFile(at("file"), "x");
  EXPECT_TRUE(files.syncFileSystem(at("file")));
  EXPECT_TRUE(files.syncFileSystem(home.home()));
  // Neither the file nor the folder above it exists, so there is nothing to find the file system
  // by.
  EXPECT_FALSE(files.syncFileSystem(at("missing/below/file")));
}

TEST_F(PosixFileSystemTest, ReplacesOnlyTheVersionThatWasRead) {
  writeFile(at("index"), "as read");
  // The snapshot is taken before the merge is written; the replacement goes ahead only if the name
  // still leads to this version.
  const ItemInfo read = files.fileInfo(at("index")).value();
  writeFile(at("new"), "merged");
  ASSERT_TRUE(files.replaceItemIfUnchanged(at("new"), at("index"), read));
  EXPECT_EQ(TestHome::readFile(at("index")), "merged");

  // Changed in place (another size), replaced by another file, gone: refused,
  // and the temporary stays for its owner to remove.
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"appended", [&] { writeFile(at("index"), "as read, and more"); }},
      {"replaced",
       [&] {
         // The same bytes in a different file: identity decides, so equal content does not make it
         // the version that was read.
         writeFile(at("other"), "as read");
         fs::rename(at("other"), at("index"));
       }},
      {"removed", [&] { fs::remove(at("index")); }},
  };
  for (const Case& c : cases) {
    // Written anew each turn, because the turn before left it changed or gone.
    writeFile(at("index"), "as read");
    const ItemInfo before = files.fileInfo(at("index")).value();
    c.change();
    writeFile(at("new"), "merged");
    const Status replaced = files.replaceItemIfUnchanged(at("new"), at("index"), before);
    ASSERT_FALSE(replaced) << c.what;
    // A removed file gives ESTALE as well, so a caller handles every lost race in one way.
    EXPECT_EQ(replaced.error().code, ESTALE) << c.what;
    EXPECT_TRUE(fs::exists(at("new"))) << c.what;
    // After the removal there is no index, so the temporary is read instead; whichever is read
    // must still hold bytes.
    EXPECT_NE(TestHome::readFile(fs::exists(at("index")) ? at("index") : at("new")), "") << c.what;
  }

  // A writer that holds the file's lock is waited for, and its change counts.
  writeFile(at("index"), "as read");
  // Taken before the writer starts, so its rename makes this version out of date.
  const ItemInfo before = files.fileInfo(at("index")).value();
  const int held = ::open(at("index").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The lock belongs to this open file, so closing the descriptor in the thread releases it.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // The pause gives the call below time to meet the lock. The writer then renames a new file into
  // place before it lets go, so whoever waited holds the lock of a file that no longer bears the
  // name and has to look at the name again.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    writeFile(at("written"), "as read, and the writer's entry");
    fs::rename(at("written"), at("index"));
    ::close(held);  // and with it the lock
  });
  writeFile(at("new"), "merged");
  const Status replaced = files.replaceItemIfUnchanged(at("new"), at("index"), before);
  // Joined before the first ASSERT, since destroying a thread that is still joinable ends the
  // whole program.
  writer.join();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().code, ESTALE);
  // The writer's entry survives; writing the merged text over it would have lost it.
  EXPECT_EQ(TestHome::readFile(at("index")), "as read, and the writer's entry");
}

}  // namespace
}  // namespace tarvo::posix_test
