/*
 * Checks how a source property list array is joined into a target index, from the bare list merge
 * up to the file on disk. Element fragments become plist values through arrayOf and index files
 * through plistXml, so inputs and expected results share one notation. The file tests put both
 * indexes in one folder, run a load or a merge, then compare the step's result, the log and the
 * bytes left behind. Where timing or failure matters, a file system wrapper stands between the
 * merge and the real files and fails a call or changes the index at a chosen moment. Counting the
 * folder's entries afterwards shows whether a temporary was left.
 */
#include "migration/plist_merge.h"

#include <sys/stat.h>

#include "base/text.h"
#include "tests/migration/migration_fixture.h"
#include "tests/support/fault_file_system.h"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

// A property list whose root is written as `root`.
std::string plistXml(const std::string& root) {
  // The text for an empty string list supplies the header and an empty root element of 8
  // characters, which is swapped for `root`. If that element were not found, replace would get
  // npos and throw, so this depends on how the helper spells an empty array.
  std::string text = TestHome::xmlStringArray({});
  return text.replace(text.find("<array/>"), 8, root);
}

// The elements of an XML array written as `elements`.
plist::Array arrayOf(const std::string& elements) {
  // An empty `elements` is valid and gives an empty array.
  Result<plist::Parsed> parsed = plist::parse(plistXml("<array>" + elements + "</array>"));
  // A typo in a fragment is recorded as a failure without ending the test; the empty array
  // returned below keeps the missing value from being dereferenced.
  EXPECT_TRUE(parsed.ok()) << elements;
  if (!parsed.ok() || parsed->root.asArray() == nullptr) return {};
  return *parsed->root.asArray();
}

// The three lists are bare elements without the array around them, because arrayOf adds it.
struct MergeCase {
  const char* name;
  std::string target;
  std::string source;
  std::string expected;
};

// The first occurrence decides an element's place, target before source. With A B A and B C C D,
// the target gives A B, its second A is dropped, B is already there, and C and D follow once each.
// Equality is by type and value, so integer 1 and real 1 both stay, while key order within a
// dictionary does not count.
TEST(MergePlistArrays, IsAnOrderedUnionByValue) {
  const std::vector<MergeCase> cases = {
      {"repeats in both lists", "<string>A</string><string>B</string><string>A</string>",
       "<string>B</string><string>C</string><string>C</string><string>D</string>",
       "<string>A</string><string>B</string><string>C</string><string>D</string>"},
      {"dictionaries in another key order are one element",
       "<dict><key>name</key><string>Approved</string><key>page</key><integer>2</integer></dict>",
       "<dict><key>page</key><integer>2</integer><key>name</key><string>Approved</string></dict>"
       "<string>new</string>",
       "<dict><key>name</key><string>Approved</string><key>page</key><integer>2</integer></dict>"
       "<string>new</string>"},
      {"letter case makes two strings", "<string>Stamp</string>", "<string>stamp</string>",
       "<string>Stamp</string><string>stamp</string>"},
      {"an empty source drops only the target's repeats",
       "<string>B</string><string>A</string><string>B</string>", "",
       "<string>B</string><string>A</string>"},
      {"integer, real and boolean stay apart", "<integer>1</integer>",
       "<real>1</real><true/><integer>1</integer>", "<integer>1</integer><real>1</real><true/>"},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mergePlistArrays(arrayOf(c.target), arrayOf(c.source)), arrayOf(c.expected));
  }
}

// Guards against a merge that searches the list for each entry. With the source in reverse order,
// finding its 100000 shared entries by walking the target would take about five billion
// comparisons.
TEST(MergePlistArrays, HandlesALargeManifest) {
  constexpr int count = 100000;
  plist::Array target;
  plist::Array source;
  for (int i = 0; i < count; ++i) target.emplace_back("item " + std::to_string(i));
  for (int i = count - 1; i >= 0; --i) source.emplace_back("item " + std::to_string(i));
  source.emplace_back("only in source");
  // The expected list must be copied before the merge call, which moves from `target`.
  plist::Array expected = target;
  expected.emplace_back("only in source");
  EXPECT_EQ(mergePlistArrays(std::move(target), std::move(source)), expected);
}

// The two indexes share a folder that holds nothing else, so a test can count its entries: two
// when both indexes exist, one when only the source does. More than that means a leftover
// temporary.
class PlistMergeTest : public MigrationTest {
 protected:
  fs::path folder() const { return home.home() / "index"; }
  fs::path sourceIndex() const { return folder() / "source.plist"; }
  fs::path targetIndex() const { return folder() / "target.plist"; }
};

// Either `bytes` or `folderInstead` puts something at the index's place; with neither, the source
// is absent. Both expected texts are prefixes that the test completes with the source path.
struct SourceCase {
  const char* name;
  PlistMergeKind kind;
  std::optional<std::string> bytes;   // none: no file
  bool folderInstead;                 // a folder stands at the index's place
  std::string expectedLogPrefix;      // empty: nothing logged
  std::string expectedMessagePrefix;  // empty: success
};

// The two kinds differ in what ends the step as a failure. An absent source is logged and counts
// as success for both, but a dictionary root fails the library step with a message and an empty
// log, while for stamps it is logged and the step succeeds.
TEST_F(PlistMergeTest, SourceIndexThatDoesNotLoadFinishesTheStep) {
  const std::vector<SourceCase> cases = {
      {"library, absent", PlistMergeKind::library, std::nullopt, false,
       "Couldn't find source Library manifest at ", ""},
      {"library, dictionary root", PlistMergeKind::library, plistXml("<dict/>"), false, "",
       "Couldn't load source library plist at "},
      {"library, damaged", PlistMergeKind::library, plistXml("<array><string>A</str"), false, "",
       "Couldn't load source library plist at "},
      {"library, a folder", PlistMergeKind::library, std::nullopt, true, "",
       "Couldn't load source library plist at "},
      {"stamps, absent", PlistMergeKind::userStamps, std::nullopt, false,
       "Couldn't load source stamps plist at ", ""},
      {"stamps, dictionary root", PlistMergeKind::userStamps, plistXml("<dict/>"), false,
       "Couldn't load source stamps plist at ", ""},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left a file or a folder under the index's name, and either would
    // spoil the next one.
    fs::remove_all(folder());
    fs::create_directories(folder());
    if (c.bytes) write(sourceIndex(), *c.bytes);
    if (c.folderInstead) fs::create_directories(sourceIndex());
    // A log of its own for each case lets the whole log be compared, without lines from earlier
    // cases.
    MemoryLog caseLog;
    Platform p{realFiles, workspace, processes, caseLog, accounts};

    SourcePlistLoad loaded = loadSourcePlist(p, c.kind, sourceIndex());
    // The load returns either the array or a finished step. Getting a null pointer here means an
    // array was loaded, and the fatal check stops before the pointer is used.
    const StepResult* finished = std::get_if<StepResult>(&loaded);
    ASSERT_NE(finished, nullptr);
    if (c.expectedMessagePrefix.empty()) {
      EXPECT_EQ(*finished, std::nullopt);
    } else {
      EXPECT_EQ(*finished, c.expectedMessagePrefix + sourceIndex().native());
    }
    if (c.expectedLogPrefix.empty()) {
      EXPECT_TRUE(caseLog.lines().empty());
    } else {
      EXPECT_EQ(caseLog.lines(),
                std::vector<std::string>{c.expectedLogPrefix + sourceIndex().native()});
    }
  }
}

// The XML and the binary form of one list must load to equal elements, including an empty
// dictionary, and without a log line.
TEST_F(PlistMergeTest, SourceIndexInEitherFormatLoads) {
  const plist::Array elements = arrayOf("<string>A</string><dict/>");
  for (const std::string& bytes :
       {plist::writeXml(plist::Value(elements)), plist::writeBinary(plist::Value(elements))}) {
    write(sourceIndex(), bytes);
    SourcePlistLoad loaded = loadSourcePlist(platform(), PlistMergeKind::library, sourceIndex());
    ASSERT_TRUE(std::holds_alternative<plist::Array>(loaded));
    EXPECT_EQ(std::get<plist::Array>(loaded), elements);
  }
  EXPECT_TRUE(log.lines().empty());
}

// Short lists, and long ones whose log line is made while the file is
// written: the same line and the same file.
TEST_F(PlistMergeTest, BothPresentWritesTheMergedListAsXml) {
  // With 6000 extra entries, the even numbers go to the target and the odd ones to the source. The
  // merged list then has 6002 elements: A, 3000 even documents, B, 3000 odd documents.
  for (const int extra : {0, 6000}) {
    SCOPED_TRACE(extra);
    plist::Array target = arrayOf("<string>A</string>");
    plist::Array source = arrayOf("<string>B</string><string>A</string>");
    for (int i = 0; i < extra; ++i) {
      plist::Dictionary entry;
      entry.set("fileName", "Document " + std::to_string(i) + ".pdf");
      (i % 2 == 0 ? target : source).push_back(entry);
    }
    const plist::Array merged = mergePlistArrays(target, source);
    // The old target is binary, so the comparison with XML text at the end also proves that the
    // format changes.
    write(targetIndex(), plist::writeBinary(plist::Value(target)));
    write(sourceIndex(), plist::writeXml(plist::Value(source)));
    // The fixture's log goes on growing through both rounds, so only the text after this position
    // belongs to this merge.
    const std::size_t logged = log.text().size();

    EXPECT_EQ(mergeIntoTargetPlist(platform(), PlistMergeKind::userStamps, source, sourceIndex(),
                                   targetIndex()),
              std::nullopt);
    EXPECT_EQ(log.text().substr(logged),
              "New plist is " + plist::describeOrderedSet(merged) + "\n");
    EXPECT_EQ(read(targetIndex()), plist::writeXml(plist::Value(merged)));
  }
}

// An entry is merged as the XML index holds it: a source entry that becomes
// one of the target's once written (a date cut to whole seconds, a
// dictionary that stands for a UID) is that entry, and nothing is added.
TEST_F(PlistMergeTest, AnEntryEqualOnceWrittenIsTheSameEntry) {
  plist::Dictionary uid;
  uid.set("CF$UID", plist::Integer::fromSigned(3));
  // In each pair the source value differs from the target value in memory but has the same XML
  // form: 86400.5 seconds is written as 86400, and the one-key dictionary reads back as the UID 3.
  const std::pair<plist::Value, plist::Value> cases[] = {
      {plist::Date{86400.5}, plist::Date{86400}},
      {uid, plist::Uid{3}},
  };
  for (const auto& [inSource, inTarget] : cases) {
    SCOPED_TRACE(plist::describe(inTarget));
    plist::Array target{"A", inTarget};
    plist::Array source{inSource, "A"};
    write(targetIndex(), plist::writeXml(plist::Value(target)));
    // Binary keeps the half second and the real dictionary; XML would already have made the two
    // entries alike.
    write(sourceIndex(), plist::writeBinary(plist::Value(source)));
    const std::size_t logged = log.text().size();

    EXPECT_EQ(mergeIntoTargetPlist(platform(), PlistMergeKind::library, source, sourceIndex(),
                                   targetIndex()),
              std::nullopt);
    // Both source elements fall together with the target's, so the log and the file show the
    // target list alone. A merge that compared values as loaded would add a third element.
    EXPECT_EQ(log.text().substr(logged),
              "New plist is " + plist::describeOrderedSet(target) + "\n");
    EXPECT_EQ(read(targetIndex()), plist::writeXml(plist::Value(target)));
  }
}

// Nothing to add: a target that already holds exactly the text the merge
// would write is left as it is (same file, no replacement); any other form
// of the same list (binary, another layout, repeats) is still rewritten.
TEST_F(PlistMergeTest, TargetHoldingExactlyTheMergedTextIsLeftAlone) {
  const plist::Array list =
      arrayOf("<string>A</string><dict><key>k</key><integer>1</integer></dict>");
  const std::string ours = plist::writeXml(plist::Value(list));
  struct Case {
    const char* name;
    std::string target;
    // True when the index must be a new file afterwards, which shows as a changed inode number.
    bool replaced;
  };
  const Case cases[] = {
      {"our own text", ours, false},
      {"the binary form", plist::writeBinary(plist::Value(list)), true},
      {"our text with a blank more", ours + "\n", true},
      {"a repeat to drop",
       plist::writeXml(
           plist::Value(arrayOf("<string>A</string><dict><key>k</key><integer>1</integer></dict>"
                                "<string>A</string>"))),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(targetIndex(), c.target);
    // The source's only element is already in the list, so the form of the target alone decides
    // whether it is rewritten.
    write(sourceIndex(), plist::writeXml(plist::Value(arrayOf("<string>A</string>"))));
    struct stat statBefore;
    ASSERT_EQ(::stat(targetIndex().c_str(), &statBefore), 0);

    EXPECT_EQ(mergeIntoTargetPlist(platform(), PlistMergeKind::library,
                                   arrayOf("<string>A</string>"), sourceIndex(), targetIndex()),
              std::nullopt);
    // The final text is the same in all four cases; only the inode tells a rewrite from a file
    // left alone.
    EXPECT_EQ(read(targetIndex()), ours);
    struct stat statAfter;
    ASSERT_EQ(::stat(targetIndex().c_str(), &statAfter), 0);
    // A replacement is written beside the old index before taking its name. Both files exist for a
    // moment, so their inode numbers cannot be equal.
    EXPECT_EQ(statAfter.st_ino != statBefore.st_ino, c.replaced);
  }
}

TEST_F(PlistMergeTest, AbsentTargetGetsAnExactCopyOfTheSource) {
  const std::string binary =
      plist::writeBinary(plist::Value(arrayOf("<string>A</string><integer>7</integer>")));
  write(sourceIndex(), binary);

  // The array passed in holds X while the file holds A and 7. Finding the file's bytes in the
  // target proves that the copy is made from the file, not from the loaded elements, and is not
  // turned into XML.
  EXPECT_EQ(mergeIntoTargetPlist(platform(), PlistMergeKind::library, arrayOf("<string>X</string>"),
                                 sourceIndex(), targetIndex()),
            std::nullopt);
  EXPECT_EQ(read(targetIndex()), binary);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "NOTE: Couldn't load target library plist at " + targetIndex().native() + ".",
                "Copying into this location",
            }));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 2)
      << "no temporary is left beside the copy";
}

struct DamagedTargetCase {
  const char* name;
  PlistMergeKind kind;
  std::string targetBytes;
  std::string note;
  std::string copyFailure;
};

// A target that exists but does not load takes the same route as an absent one: a note, then a
// whole-file copy. That copy must not replace an existing file, so the step fails and the damaged
// bytes survive for the user.
TEST_F(PlistMergeTest, UnreadableTargetIsKeptAndTheCopyFails) {
  const std::vector<DamagedTargetCase> cases = {
      {"library, damaged", PlistMergeKind::library, "<?xml version=\"1.0\"?><plist><arr",
       "NOTE: Couldn't load target library plist at ", "ERROR: Couldn't copy library plist from "},
      {"stamps, dictionary root", PlistMergeKind::userStamps, plistXml("<dict/>"),
       "NOTE: Couldn't load target stamps plist at ",
       "ERROR: Couldn't copy user stamps plist from "},
  };
  for (const DamagedTargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    write(sourceIndex(), plistXml("<array><string>A</string></array>"));
    write(targetIndex(), c.targetBytes);
    MemoryLog caseLog;
    Platform p{realFiles, workspace, processes, caseLog, accounts};

    EXPECT_EQ(mergeIntoTargetPlist(p, c.kind, arrayOf("<string>A</string>"), sourceIndex(),
                                   targetIndex()),
              c.copyFailure + sourceIndex().native() + " to " + targetIndex().native());
    EXPECT_EQ(read(targetIndex()), c.targetBytes);
    EXPECT_EQ(caseLog.text(), c.note + targetIndex().native() + ".\nCopying into this location\n");
  }
}

// The source's elements that the target holds are let go of while the
// target is read. A target that then fails to load after all, and is gone
// by the time the source is copied whole, leaves the report listing every
// entry of the source all the same.
TEST_F(PlistMergeTest, ATargetFailingAfterEntriesOfTheSourceReportsTheWholeSource) {
  const std::string source = "<string>A</string><string>B</string><string>C</string>";
  write(sourceIndex(), plistXml("<array>" + source + "</array>"));
  // Removed by another program once read.
  class VanishingIndex : public ForwardingFileSystem {
   public:
    VanishingIndex(FileSystem& real, fs::path index)
        : ForwardingFileSystem(real), index_(std::move(index)) {}
    Result<std::unique_ptr<FileText>> readContents(const fs::path& p, std::uintmax_t maxBytes,
                                                   Hold hold) override {
      // The order matters: the contents are fetched first, so the merge still gets the text, and
      // then the name is freed, so the later copy does not meet an existing file. Removing an
      // absent file is no error, which the missing case needs.
      Result<std::unique_ptr<FileText>> text = target().readContents(p, maxBytes, hold);
      if (p == index_) fs::remove(index_);
      return text;
    }

   private:
    fs::path index_;
  } vanishing(realFiles, targetIndex());
  // Keeps a copy of each reported change, so that the reports can be examined after the merge has
  // returned.
  struct Heard : StepObserver {
    void indexDone(const IndexChange& change) override { changes.push_back(change); }
    std::vector<IndexChange> changes;
  } heard;
  const Platform services = platformWith(vanishing);
  const StepContext context(services, heard, ContentCheck::sizeAndTime, nullptr);
  const std::vector<std::string> targets = {
      // Read to its end, then refused: the root is no array.
      plistXml("<dict><key>k</key><array><string>A</string></array></dict>"),
      // Entries of the source, then damage.
      "<?xml version=\"1.0\"?><plist><array><string>C</string><string>A</string><oops",
      // Missing.
      "",
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    heard.changes.clear();
    // The previous round ended with a copied index at this place, which has to go before the next
    // target is set up.
    fs::remove(targetIndex());
    if (!target.empty()) write(targetIndex(), target);
    EXPECT_EQ(mergeIntoTargetPlist(context, PlistMergeKind::library, arrayOf(source), sourceIndex(),
                                   targetIndex()),
              std::nullopt);
    // Fatal, because the next lines index into the list.
    ASSERT_EQ(heard.changes.size(), 1u);
    EXPECT_EQ(heard.changes[0].action, IndexAction::copiedWhole);
    // The damaged target yields C and A before it breaks off. Both are in the source, so a report
    // made from what was left would name only B; it must name A, B and C, since the whole file was
    // copied.
    EXPECT_EQ(heard.changes[0].addedEntries, arrayOf(source));
    EXPECT_EQ(read(targetIndex()), plistXml("<array>" + source + "</array>"));
  }
}

TEST_F(PlistMergeTest, FailedWritesLeaveTheTargetAsItWas) {
  write(sourceIndex(), plistXml("<array><string>B</string></array>"));

  // The merged index cannot replace the old one: the old one stays whole.
  const std::string old = plistXml("<array><string>A</string></array>");
  write(targetIndex(), old);
  FaultFileSystem failingReplace(realFiles);
  // The new index is complete by now and only the final swap fails, here as on a full disk.
  failingReplace.failCall(FileOperation::replaceItem, 1, ENOSPC);
  EXPECT_EQ(mergeIntoTargetPlist(platformWith(failingReplace), PlistMergeKind::library,
                                 arrayOf("<string>B</string>"), sourceIndex(), targetIndex()),
            "ERROR: Couldn't save target plist for library at " + targetIndex().native());
  EXPECT_EQ(read(targetIndex()), old);

  // The whole-file copy dies before it is named, or (without unnamed files)
  // before its temporary is linked: nothing under the final name.
  fs::remove(targetIndex());
  // A copy can be built in a file without a name or under a temporary name, and the failure is
  // placed at the step that would give it the final name. The first round leaves no target, so the
  // second also starts with an absent one.
  for (bool unnamedFiles : {true, false}) {
    SCOPED_TRACE(unnamedFiles ? "unnamed file" : "temporary name");
    FaultFileSystem failingCopy(realFiles);
    if (unnamedFiles) {
      failingCopy.failCall(FileOperation::copyFileNoReplace, 1, EIO);
    } else {
      failingCopy.withoutUnnamedFiles();
      failingCopy.failCall(FileOperation::linkNoReplace, 1, EIO);
    }
    EXPECT_EQ(mergeIntoTargetPlist(platformWith(failingCopy), PlistMergeKind::userStamps,
                                   arrayOf("<string>B</string>"), sourceIndex(), targetIndex()),
              "ERROR: Couldn't copy user stamps plist from " + sourceIndex().native() + " to " +
                  targetIndex().native());
    EXPECT_FALSE(fs::exists(targetIndex()));
    // One entry means that the temporary of the failed copy was removed as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1)
        << "only the source is left in the folder";
  }
}

// Another program writes the target index while the merge runs: after the
// merge has read it and before the merged list replaces it (as the merge
// writes its new file), as many times as asked.
class AnotherWriter : public ForwardingFileSystem {
 public:
  AnotherWriter(FileSystem& real, fs::path index, int times)
      : ForwardingFileSystem(real), index_(std::move(index)), times_(times) {}
  Status writeNewFile(const fs::path& to, const FileContent& content, mode_t mode) override {
    // The merge makes its new file in the index's folder, so a write there marks the moment
    // between reading and replacing. The count limits how often the other program steps in.
    if (to.parent_path() == index_.parent_path() && written_ < times_) {
      ++written_;
      // In place or by a new file renamed over it, in turn.
      const std::string entry = "<string>theirs " + std::to_string(written_) + "</string>";
      std::string bytes = TestHome::readFile(index_);
      // Adds the entry at the end of the outermost array. The index must be XML with a closing
      // array tag; without one, rfind gives npos and insert throws.
      bytes.insert(bytes.rfind("</array>"), entry);
      // Odd turns keep the inode and change the contents, even turns bring a new inode, so the
      // merge has to notice both kinds of change. These writes go straight to disk and do not pass
      // through this override again.
      if (written_ % 2 == 1) {
        TestHome::writeFile(index_, bytes);
      } else {
        TestHome::writeFile(index_.native() + ".theirs", bytes);
        fs::rename(index_.native() + ".theirs", index_);
      }
    }
    // The merge's own write still succeeds, so it goes on with a list that is now out of date and
    // must find that out before replacing the index.
    return target().writeNewFile(to, content, mode);
  }
  int written() const { return written_; }

 private:
  fs::path index_;
  int times_;
  int written_ = 0;
};

// After a change the merge starts again from the new contents. With four changes, four attempts
// are abandoned and the fifth succeeds, which is the most the merge allows, as the next test
// shows.
TEST_F(PlistMergeTest, AnEntryAnotherWriterAddsMeanwhileIsKept) {
  write(sourceIndex(), plistXml("<array><string>B</string></array>"));
  for (int times : {1, 4}) {
    SCOPED_TRACE(std::to_string(times) + " changes");
    write(targetIndex(), plistXml("<array><string>A</string></array>"));
    AnotherWriter writer(realFiles, targetIndex(), times);
    MemoryLog caseLog;
    const Platform platform{writer, workspace, processes, caseLog, accounts};
    EXPECT_EQ(mergeIntoTargetPlist(platform, PlistMergeKind::library, arrayOf("<string>B</string>"),
                                   sourceIndex(), targetIndex()),
              std::nullopt);
    std::string expected = "<string>A</string>";
    for (int i = 1; i <= times; ++i)
      expected += "<string>theirs " + std::to_string(i) + "</string>";
    // The other writer's entries belong to the target by the time the merge succeeds, so they come
    // before B.
    expected += "<string>B</string>";
    EXPECT_EQ(loadPlistArray(realFiles, targetIndex()).value(), arrayOf(expected));
    const std::string note = formatted(targetChangedText, targetIndex());
    std::size_t notes = 0;
    // Other lines are logged too, so only the exact note is counted: one for each abandoned
    // attempt.
    for (const std::string& line : caseLog.lines()) notes += line == note ? 1 : 0;
    EXPECT_EQ(notes, static_cast<std::size_t>(times));
    // The temporaries of the abandoned merges are gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 2);
  }
}

TEST_F(PlistMergeTest, AnIndexThatKeepsChangingFailsTheStepAndKeepsTheirs) {
  write(sourceIndex(), plistXml("<array><string>B</string></array>"));
  write(targetIndex(), plistXml("<array><string>A</string></array>"));
  // A thousand changes are more than the merge will sit through, so it is the merge that gives up
  // first.
  AnotherWriter writer(realFiles, targetIndex(), 1000);
  const Platform platform = platformWith(writer);
  const StepResult result =
      mergeIntoTargetPlist(platform, PlistMergeKind::userStamps, arrayOf("<string>B</string>"),
                           sourceIndex(), targetIndex());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->message,
            "ERROR: Couldn't save target plist for user stamps at " + targetIndex().native());
  EXPECT_NE(result->cause.find("kept changing it"), std::string::npos) << result->cause;
  // One change per attempt, so this pins the limit at five attempts. Raising or lowering that
  // limit in the merge means changing this number and the 6 below.
  EXPECT_EQ(writer.written(), 5);
  // The other writer's last version stands, with everything it added.
  EXPECT_EQ(loadPlistArray(realFiles, targetIndex()).value().size(), 6u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 2);
}

TEST_F(PlistMergeTest, AnIndexThatAppearsMeanwhileIsMergedNotCopiedOver) {
  write(sourceIndex(), plistXml("<array><string>B</string></array>"));
  // Absent when read; made by another program before the whole-file copy.
  class AppearingIndex : public ForwardingFileSystem {
   public:
    AppearingIndex(FileSystem& real, fs::path index)
        : ForwardingFileSystem(real), index_(std::move(index)) {}
    Status copy(const fs::path& from, const fs::path& to, CopyForm form, CopyProgress* progress,
                CopyReport& report) override {
      // Acts just before the copy is placed at the target, and only once, so later copies pass
      // through unchanged.
      if (form == CopyForm::fileIntoPlace && to == index_ && !made_) {
        made_ = true;
        TestHome::writeFile(index_, plistXml("<array><string>theirs</string></array>"));
      }
      // The copy now meets an existing file and must not overwrite it. Unlike the damaged target
      // above, this one can be read, so the step goes back to merging and ends with their entry
      // followed by B.
      return target().copy(from, to, form, progress, report);
    }

   private:
    fs::path index_;
    bool made_ = false;
  } appearing(realFiles, targetIndex());
  EXPECT_EQ(mergeIntoTargetPlist(platformWith(appearing), PlistMergeKind::library,
                                 arrayOf("<string>B</string>"), sourceIndex(), targetIndex()),
            std::nullopt);
  EXPECT_EQ(loadPlistArray(realFiles, targetIndex()).value(),
            arrayOf("<string>theirs</string><string>B</string>"));
}

}  // namespace
}  // namespace tarvo::testing
