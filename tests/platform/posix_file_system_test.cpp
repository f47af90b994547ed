// Looking at items on the real file system: kinds, links, listings, the home,
// and errors that name their call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/platform/posix_fixture.h"

namespace tarvo::posix_test {
namespace {

// Existence is judged on the name itself, while the folder question follows links. So a dangling
// link exists and answers false, not empty; the empty answer is kept for a name that is not there
// at all.
TEST_F(PosixFileSystemTest, ExistenceAndKindFollowTheRulesForLinks) {
  writeFile(at("file"), "x");
  fs::create_directory(at("folder"));
  fs::create_symlink(at("folder"), at("link to folder"));
  fs::create_symlink(at("file"), at("link to file"));
  fs::create_symlink(at("missing"), at("dangling"));

  struct Case {
    const char* name;
    bool exists;
    // Three answers: true, false, or empty when nothing bears the name.
    std::optional<bool> folder;
  };
  const Case cases[] = {
      {"file", true, false},         {"folder", true, true},    {"link to folder", true, true},
      {"link to file", true, false}, {"dangling", true, false}, {"missing", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files.itemExists(at(c.name)), c.exists) << c.name;
    EXPECT_EQ(files.isDirectory(at(c.name)), c.folder) << c.name;
  }
}

// What lstat tells, links not followed; many paths at once (on several
// threads, from the folder opened once) answer as one at a time does, in
// order, the absent ones included.
TEST_F(PosixFileSystemTest, ItemInfoTellsKindSizeTimeAndIdentity) {
  // Five bytes, the size expected further down.
  writeFile(at("file"), "12345");
  fs::create_directory(at("folder"));
  fs::create_symlink(at("file"), at("link"));
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);

  struct Case {
    const char* name;
    ItemKind kind;
  };
  for (const Case& c : {Case{"file", ItemKind::file}, Case{"folder", ItemKind::folder},
                        Case{"link", ItemKind::link}, Case{"pipe", ItemKind::other}}) {
    Result<ItemInfo> info = files.itemInfo(at(c.name));
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->kind, c.kind) << c.name;
  }
  EXPECT_EQ(files.itemInfo(at("file"))->size, 5u);
  // Two separate looks at an untouched file must compare equal, or a later check for changes would
  // refuse files nobody touched. The link differs from its target because its own identity is
  // reported, not that of the file it leads to.
  EXPECT_TRUE(sameVersion(*files.itemInfo(at("file")), *files.itemInfo(at("file"))));
  EXPECT_FALSE(sameVersion(*files.itemInfo(at("file")), *files.itemInfo(at("link"))));
  Result<ItemInfo> missing = files.itemInfo(at("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isAbsent(missing.error()));
  // A path below a regular file fails with ENOTDIR rather than ENOENT, and isAbsent has to accept
  // both.
  Result<ItemInfo> inFile = files.itemInfo(at("file") / "below");
  ASSERT_FALSE(inFile);
  EXPECT_TRUE(isAbsent(inFile.error())) << "ENOTDIR is absent too";

  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) {
    many.push_back(std::to_string(i));
    // Every third name (0, 3, 6 and so on) is left out, so 1000 absent names lie scattered among
    // 2000 files. Sizes run from 0 to 6 bytes: 7 is empty, 8 holds one byte. An answer that lands
    // at a neighbour's index therefore shows.
    if (i % 3 != 0)
      writeFile(at("many") / many.back(), std::string(static_cast<std::size_t>(i % 7), 'x'));
  }
  const std::vector<Result<ItemInfo>> infos = files.itemsIn(at("many"), many);
  // Checked with ASSERT because the loop indexes infos by the position in many.
  ASSERT_EQ(infos.size(), many.size());
  for (std::size_t i = 0; i < many.size(); ++i) {
    // The single look serves as the reference: both must agree on presence first, and only then is
    // either value or error read.
    const Result<ItemInfo> one = files.itemInfo(at("many") / many[i]);
    ASSERT_EQ(infos[i].ok(), one.ok()) << i;
    if (one) {
      EXPECT_TRUE(sameVersion(*infos[i], *one)) << i;
    } else {
      EXPECT_TRUE(isAbsent(infos[i].error())) << i;
    }
  }
  // A folder that cannot be opened still yields one answer for each name, all of them absent,
  // rather than an empty list.
  const std::vector<Result<ItemInfo>> inMissing = files.itemsIn(at("no folder"), many);
  ASSERT_EQ(inMissing.size(), many.size());
  EXPECT_TRUE(std::all_of(inMissing.begin(), inMissing.end(), [](const Result<ItemInfo>& info) {
    return !info && isAbsent(info.error());
  }));
}

TEST_F(PosixFileSystemTest, ListsEntriesWithoutDotsAndFailsForNonFolders) {
  fs::create_directory(at("list"));
  writeFile(at("list/b.pdf"), "b");
  writeFile(at("list/.hidden"), "h");
  fs::create_directory(at("list/sub"));
  // The target does not exist, yet the link is an entry of the folder and must be listed by its
  // own name.
  fs::create_symlink("nowhere", at("list/dangling"));

  Result<std::vector<std::string>> names = files.directoryEntries(at("list"));
  ASSERT_TRUE(names) << names.error().description;
  // The names are sorted first because a folder is read in no promised order. The dot sorts before
  // letters, so .hidden leads.
  EXPECT_EQ(sorted(*names), (std::vector<std::string>{".hidden", "b.pdf", "dangling", "sub"}));

  Result<std::vector<std::string>> missing = files.directoryEntries(at("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_NE(missing.error().description.find(at("missing").native()), std::string::npos);
  // A regular file is told apart from a missing path by its code: ENOTDIR here, ENOENT above.
  Result<std::vector<std::string>> file = files.directoryEntries(at("list/b.pdf"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().code, ENOTDIR);
}

// An error names the call that failed and the item it failed on, so that a
// caller tells which of two files failed without reading the text: for a
// copy or a move the item copied or moved, inside a folder the very entry.
TEST_F(PosixFileSystemTest, ErrorsSayWhichCallFailedOnWhichItem) {
  writeFile(at("a"), "a");
  writeFile(at("b"), "b");
  fs::create_directory(at("folder"));
  // This also makes the folder tree, which the mkfifo below needs.
  writeFile(at("tree/a.pdf"), "a");
  ASSERT_EQ(::mkfifo(at("tree/pipe").c_str(), 0600), 0);
  using Operation = Error::Operation;
  struct Case {
    const char* what;
    Status status;
    Operation operation;
    fs::path path;
  };
  // Drops the value type, so that results of different kinds fit the one Status column. A call
  // that wrongly succeeds becomes a good Status, which the ASSERT_FALSE in the loop catches.
  const auto failed = [](auto result) -> Status {
    if (result) return {};
    return result.error();
  };
  // A single name is enough: the error in its answer must carry the joined path missing/x, not
  // just the folder.
  const std::string names[] = {"x"};
  // The calls run while this table is built, from top to bottom, so a refused one must leave a and
  // b as they were for the rows after it. A folder can be opened and fails only at the read, while
  // a pipe is refused at the open. A copy into a missing folder blames its source, a, although it
  // is the destination that cannot be made.
  const Case cases[] = {
      {"listing a missing folder", failed(files.directoryEntries(at("missing"))), Operation::list,
       at("missing")},
      {"looking at a missing item", failed(files.itemInfo(at("missing"))), Operation::stat,
       at("missing")},
      {"looking into a missing folder", failed(std::move(files.itemsIn(at("missing"), names)[0])),
       Operation::stat, at("missing/x")},
      {"reading a folder", failed(files.readFile(at("folder"), 100)), Operation::read,
       at("folder")},
      {"reading a pipe", failed(files.readFile(at("tree/pipe"), 100)), Operation::open,
       at("tree/pipe")},
      {"comparing with a missing second file",
       failed(files.sameFileContents(at("a"), at("missing"))), Operation::open, at("missing")},
      {"comparing a folder with a file", failed(files.sameFileContents(at("folder"), at("a"))),
       Operation::read, at("folder")},
      {"copying a folder that holds a pipe", files.copyItem(at("tree"), at("tree copy")),
       Operation::copy, at("tree/pipe")},
      {"copying into a missing folder", files.copyFileNoReplace(at("a"), at("missing/a")),
       Operation::copy, at("a")},
      {"making a folder under a file", files.createDirectories(at("a/below")),
       Operation::makeFolder, at("a/below")},
      {"writing over a file", files.writeNewFile(at("b"), "new", 0644), Operation::write, at("b")},
      {"moving onto a file", files.linkNoReplace(at("a"), at("b")), Operation::link, at("a")},
      {"renaming a missing item", files.replaceItem(at("missing"), at("b")), Operation::rename,
       at("missing")},
  };
  for (const Case& c : cases) {
    // ASSERT, because error() is read next and is there only after a failure.
    ASSERT_FALSE(c.status) << c.what;
    EXPECT_EQ(c.status.error().operation, c.operation) << c.what;
    EXPECT_EQ(c.status.error().path, c.path.native()) << c.what;
  }
}

TEST_F(PosixFileSystemTest, PermissionBitsFollowLinks) {
  // The helper sets 0640 with chmod, so the umask has no say. The value differs from the 0777 that
  // Linux reports for a link itself, which shows whether the link was followed.
  writeFile(at("file"), "x", 0640);
  fs::create_symlink("file", at("link"));
  fs::create_symlink("missing", at("dangling"));
  EXPECT_EQ(files.permissionBits(at("file")), 0640u);
  EXPECT_EQ(files.permissionBits(at("link")), 0640u);
  // Following the link leads nowhere, so there are no bits to tell, although itemExists calls such
  // a link present.
  EXPECT_EQ(files.permissionBits(at("dangling")), std::nullopt);
  EXPECT_EQ(files.permissionBits(at("missing")), std::nullopt);
}

// Each look answers as it says for links: the link itself with its text
// only when asked, or what it leads to; the helpers answer from those.
TEST_F(PosixFileSystemTest, EachLookTellsTheModeAndALinksTextAsAsked) {
  writeFile(at("file"), "12345", 0640);
  fs::create_symlink("file", at("link"));
  fs::create_symlink("missing", at("dangling"));

  struct Case {
    const char* name;
    Look look;
    std::optional<ItemKind> kind;  // none: absent
    // Compared with the whole mode in the answer, so that holds permission bits without the file
    // type. Links show 0777 on Linux.
    mode_t mode;
    // Empty where no text is expected.
    const char* linkTarget;
  };
  const Case cases[] = {
      {"file", Look::item, ItemKind::file, 0640, ""},
      {"file", Look::withLinkTarget, ItemKind::file, 0640, ""},
      {"link", Look::item, ItemKind::link, 0777, ""},
      {"link", Look::forPresence, ItemKind::link, 0777, ""},
      {"link", Look::withLinkTarget, ItemKind::link, 0777, "file"},
      {"link", Look::throughLinks, ItemKind::file, 0640, ""},
      {"dangling", Look::withLinkTarget, ItemKind::link, 0777, "missing"},
      {"dangling", Look::throughLinks, std::nullopt, 0, ""},
      {"missing", Look::item, std::nullopt, 0, ""},
      {"missing", Look::forPresence, std::nullopt, 0, ""},
  };
  for (const Case& c : cases) {
    // The same name comes up with several looks, so the number of the look is part of the label.
    const std::string label = joined(c.name, ' ', static_cast<int>(c.look));
    Result<ItemInfo> info = files.lookAt(at(c.name), c.look);
    if (!c.kind) {
      ASSERT_FALSE(info) << label;
      EXPECT_TRUE(isAbsent(info.error())) << label;
      // An absent item has no info, and the checks below would dereference it.
      continue;
    }
    ASSERT_TRUE(info) << label;
    EXPECT_EQ(info->kind, *c.kind) << label;
    EXPECT_EQ(info->mode, c.mode) << label;
    // An unset text and an empty one count as the same here.
    EXPECT_EQ(info->linkTarget ? *info->linkTarget : "", c.linkTarget) << label;
  }
  EXPECT_EQ(files.symbolicLinkTarget(at("dangling")), std::optional<std::string>("missing"));
  EXPECT_EQ(files.symbolicLinkTarget(at("file")), std::nullopt);
  EXPECT_EQ(files.symbolicLinkTarget(at("missing")), std::nullopt);
  // The size is that of the file the link leads to, 5 bytes; the link's own size would be 4, the
  // length of its text.
  EXPECT_EQ(files.fileSize(at("link")), std::optional<std::uintmax_t>(5));
  EXPECT_EQ(files.fileSize(at("dangling")), std::nullopt);
  // The home folder itself: a folder has no file size to tell.
  EXPECT_EQ(files.fileSize(at(".")), std::nullopt);
}

TEST_F(PosixFileSystemTest, HomeIsAnAbsoluteHomeVariableElseThePasswordEntry) {
  {
    // Restored at the end of this block, before the next one changes HOME again. The path need not
    // exist to be taken.
    ScopedEnvironment env("HOME", "/some/where");
    EXPECT_EQ(files.homeDirectory(), fs::path("/some/where"));
  }
  fs::path fromPasswords;
  {
    // With HOME unset, the answer comes from the password entry and is kept for the comparison at
    // the end.
    ScopedEnvironment env("HOME", nullptr);
    fromPasswords = files.homeDirectory();
  }
  EXPECT_TRUE(fromPasswords.is_absolute()) << fromPasswords;
  // A relative HOME must be passed over as if it were unset, so the answer equals the one from the
  // password entry.
  ScopedEnvironment env("HOME", "relative/home");
  EXPECT_EQ(files.homeDirectory(), fromPasswords);
}

}  // namespace
}  // namespace tarvo::posix_test
