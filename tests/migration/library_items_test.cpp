#include "migration/library_items.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "migration/user_stamps.h"
#include "migration/verification.h"
#include "platform/safe_files.h"
#include "tests/migration/migration_fixture.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/watched_file_system.h"
#include "tests/support/while_copying.h"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  const char* name;
  bool libraryPDF;
  bool userStamp;
};

TEST(NameFilters, AreCaseSensitiveAndExact) {
  const std::vector<NameCase> cases = {
      {"Report.pdf", true, false},        {"Scan.PDF", false, false},
      {"notes.txt", false, false},        {"libraryManifest.plist", false, false},
      {"UserDefined1.pdf", true, true},   {"userdefined2.pdf", true, false},
      {"UserDefined3.PDF", false, false}, {"UserDefined4.pdf.bak", false, false},
      {"UserDefined.pdf", true, true},    {"Other.pdf", true, false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(isLibraryPDFName(c.name), c.libraryPDF) << c.name;
    EXPECT_EQ(isUserStampName(c.name), c.userStamp) << c.name;
  }
}

class LibraryItemsTest : public MigrationTest {
 protected:
  fs::path source() const { return home.sourceLocalLibrary(sourceID); }
  fs::path target() const { return home.targetLocalLibrary(targetID); }
  std::string copyingLine(const std::string& name) const {
    return "Copying Library PDF from " + (source() / name).native() + " to " +
           (target() / name).native();
  }
};

TEST_F(LibraryItemsTest, CopiesOnlyNewTopLevelPDFs) {
  write(source() / "Report.pdf", "report");
  write(source() / "Scan.PDF", "scan");
  write(source() / "notes.txt", "notes");
  write(source() / "Old.pdf", "source bytes");
  write(source() / "Bundle.pdf" / "page1", "page");  // a folder named like a PDF goes whole
  write(target() / "Old.pdf", "target bytes");

  EXPECT_EQ(copyLibraryItems(platform(), sourceID, targetID), std::nullopt);
  EXPECT_EQ(read(target() / "Report.pdf"), "report");
  EXPECT_EQ(read(target() / "Bundle.pdf" / "page1"), "page");
  EXPECT_EQ(read(target() / "Old.pdf"), "target bytes");
  EXPECT_FALSE(fs::exists(target() / "Scan.PDF"));
  EXPECT_FALSE(fs::exists(target() / "notes.txt"));

  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  std::sort(lines.begin(), lines.begin() + 2);
  EXPECT_EQ(lines[0], copyingLine("Bundle.pdf"));
  EXPECT_EQ(lines[1], copyingLine("Report.pdf"));
  // Only the merge's line follows: the manifest is not copied by the loop.
  EXPECT_EQ(lines[2], "Couldn't find source Library manifest at " +
                          (source() / "libraryManifest.plist").native());
}

TEST_F(LibraryItemsTest, MissingFoldersFailTheStep) {
  // No source Library in either form; the target's local folder is made first.
  home.setICloudSignedIn(true);
  EXPECT_EQ(copyLibraryItems(platform(), sourceID, targetID),
            "Can't find source Library folder for " + std::string(sourceID));
  EXPECT_TRUE(fs::is_directory(target()));

  // The target's local folder cannot be made and there is no target iCloud Library.
  const std::string blockedTarget = "com.brevan.TarvoPDFPro.retail";
  write(home.targetLocalLibrary(blockedTarget).parent_path(), "in the way");
  fs::create_directories(source());
  EXPECT_EQ(copyLibraryItems(platform(), sourceID, blockedTarget),
            "Can't find target Library folder for " + blockedTarget);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Couldn't create target Library folder at " +
                                                  home.targetLocalLibrary(blockedTarget).native()});
}

// A source folder that is there but cannot be listed keeps the step's
// message; the cause says that it was found and could not be listed, and why.
TEST_F(LibraryItemsTest, UnlistableSourceFolderSaysSoInTheCause) {
  for (const int err : {EACCES, EMFILE}) {
    write(source() / "Report.pdf", "report");
    FaultFileSystem faults(realFiles);
    faults.failCall(FileOperation::directoryEntries, 1, err);
    const StepResult result = copyLibraryItems(platformWith(faults), sourceID, targetID);
    ASSERT_TRUE(result.has_value()) << err;
    EXPECT_EQ(result->message, formatted(cantFindSourceLibraryFolderText, sourceID));
    EXPECT_EQ(result->cause,
              formatted(sourceFolderNotListedText, source().native(), std::strerror(err)));
  }
}

TEST_F(LibraryItemsTest, UnreadableSourceManifestFailsAfterTheCopies) {
  write(source() / "Report.pdf", "report");
  write(source() / "libraryManifest.plist", dictionaryRootPlist());
  write(target() / "libraryManifest.plist", TestHome::xmlStringArray({"kept"}));

  EXPECT_EQ(
      copyLibraryItems(platform(), sourceID, targetID),
      "Couldn't load source library plist at " + (source() / "libraryManifest.plist").native());
  EXPECT_EQ(read(target() / "Report.pdf"), "report");
  EXPECT_EQ(read(target() / "libraryManifest.plist"), TestHome::xmlStringArray({"kept"}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{copyingLine("Report.pdf")});
}

TEST_F(LibraryItemsTest, ICloudSourceGoesToTheLocalTarget) {
  home.setICloudSignedIn(true);
  const fs::path iCloudSource = home.iCloudLibrary(sourceICloudContainer);
  write(iCloudSource / "Cloud.pdf", "cloud");
  write(source() / "Local.pdf", "local");

  EXPECT_EQ(copyLibraryItems(platform(), sourceID, targetID), std::nullopt);
  EXPECT_EQ(read(target() / "Cloud.pdf"), "cloud");
  EXPECT_FALSE(fs::exists(target() / "Local.pdf"));
  EXPECT_FALSE(fs::exists(home.iCloudLibrary(targetICloudContainer)));
}

// The names in `folder`, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(LibraryItemsTest, AFailedCopyStopsTheStepBeforeTheManifest) {
  for (const char* name : {"A.pdf", "B.pdf", "C.pdf"}) write(source() / name, name);
  write(source() / "libraryManifest.plist", TestHome::xmlStringArray({"A.pdf"}));
  const std::string targetManifest = TestHome::xmlStringArray({"kept"});
  write(target() / "libraryManifest.plist", targetManifest);
  Result<std::vector<std::string>> listedNames = realFiles.directoryEntries(source());
  ASSERT_TRUE(listedNames.ok());
  std::vector<std::string> order;
  for (const std::string& name : *listedNames) {
    if (isLibraryPDFName(name)) order.push_back(name);
  }
  ASSERT_EQ(order.size(), 3u);

  FaultFileSystem files(realFiles);
  files.failCall(FileOperation::copyUnnamed, 2, ENOSPC);
  EXPECT_EQ(copyLibraryItems(platformWith(files), sourceID, targetID),
            "Can't copy Library item from " + (source() / order[1]).native() + " to " +
                (target() / order[1]).native());
  EXPECT_EQ(files.callCount(FileOperation::copyUnnamed), 2);
  EXPECT_EQ(read(target() / order[0]), order[0]);
  EXPECT_EQ(namesIn(target()), (std::vector<std::string>{order[0], "libraryManifest.plist"}));
  EXPECT_EQ(read(target() / "libraryManifest.plist"), targetManifest);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{copyingLine(order[0]), copyingLine(order[1])}));
}

// A source that another program writes to while it is copied: here it grows
// or shrinks once its bytes are in the copy, before the copy is complete.
class ChangingSource : public ForwardingFileSystem {
 public:
  ChangingSource(FileSystem& real, std::function<void(const fs::path&)> change)
      : ForwardingFileSystem(real), change_(std::move(change)) {}
  Status copy(const fs::path& from, const fs::path& to, CopyForm form, CopyProgress* progress,
              CopyReport& report) override {
    if (form == CopyForm::fileIntoPlace || changed_) {
      return target().copy(from, to, form, progress, report);
    }
    WhileCopying changing(progress, [&] { change_(from); });
    Status copied = target().copy(from, to, form, &changing, report);
    changed_ = changing.done();
    return copied;
  }

 private:
  std::function<void(const fs::path&)> change_;
  bool changed_ = false;
};

TEST_F(LibraryItemsTest, ACopyWhoseSourceChangedMeanwhileIsNeverNamed) {
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> changes{
      {"grew", [](const fs::path& p) { TestHome::writeFile(p, TestHome::readFile(p) + "more"); }},
      {"shrank", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
  };
  for (const auto& [how, change] : changes) {
    SCOPED_TRACE(how);
    fs::remove_all(target());
    write(source() / "Report.pdf", std::string(100000, 'r'));
    fs::create_directories(target());
    ChangingSource changing(realFiles, change);
    const StepResult result = copyLibraryItems(platformWith(changing), sourceID, targetID);
    ASSERT_TRUE(result.has_value());
    const fs::path original = source() / "Report.pdf";
    const fs::path copy = target() / "Report.pdf";
    EXPECT_EQ(result->message,
              formatted(verifyCopyDiffersText, copy, original, verifySourceChangedText));
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy))) << "named although it is not its source";
    for (const std::string& name : namesIn(target())) EXPECT_FALSE(isTemporaryName(name)) << name;

    // Once the source has settled, a rerun copies it whole.
    EXPECT_EQ(copyLibraryItems(platformWith(realFiles), sourceID, targetID), std::nullopt);
    EXPECT_EQ(read(copy), read(original));
  }
}

// Notes, at each copy and at each name given, which log lines were written
// by then.
class LogWatchingFileSystem : public ForwardingFileSystem {
 public:
  LogWatchingFileSystem(FileSystem& real, const MemoryLog& log)
      : ForwardingFileSystem(real), log_(log) {}
  Status copy(const fs::path& from, const fs::path& to, CopyForm form, CopyProgress* progress,
              CopyReport& report) override {
    linesAtCopy[from.filename()] = log_.lines().size();
    return target().copy(from, to, form, progress, report);
  }
  Status moveItem(const fs::path& from, const fs::path& to, Replace replace,
                  const ItemInfo* expected) override {
    linesAtName[to.filename()] = log_.lines().size();
    return target().moveItem(from, to, replace, expected);
  }
  Status name(UnnamedFile& file, const fs::path& to) override {
    linesAtName[to.filename()] = log_.lines().size();
    return target().name(file, to);
  }
  std::map<std::string, std::size_t> linesAtCopy, linesAtName;

 private:
  const MemoryLog& log_;
};

// The lines of a batch's copies go out together, but each before its copy
// has a name, in order; a large copy's before the copy starts.
TEST_F(LibraryItemsTest, EachCopyIsLoggedBeforeItIsNamedAndALargeOneBeforeItStarts) {
  write(source() / "Large.pdf", std::string(std::size_t{1} << 20, 'l'));
  for (const char* name : {"A.pdf", "B.pdf"}) write(source() / name, name);
  fs::create_directories(target());
  LogWatchingFileSystem watching(realFiles, log);
  EXPECT_EQ(copyLibraryItems(platformWith(watching), sourceID, targetID), std::nullopt);

  std::vector<std::string> order;
  for (const std::string& line : log.lines()) {
    for (const char* name : {"A.pdf", "B.pdf", "Large.pdf"}) {
      if (line == copyingLine(name)) order.push_back(name);
    }
  }
  ASSERT_EQ(order.size(), 3u) << log.text();
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    ASSERT_TRUE(watching.linesAtName.contains(order[i]));
    EXPECT_GT(watching.linesAtName[order[i]], i) << "logged before it is named";
  }
  EXPECT_EQ(log.lines()[watching.linesAtCopy["Large.pdf"] - 1], copyingLine("Large.pdf"))
      << "announced before it starts";
}

TEST_F(LibraryItemsTest, CopyInterruptedBeforeItsLinkLeavesNoFileUnderTheFinalName) {
  write(source() / "Report.pdf", "report");
  fs::create_directories(target());
  FaultFileSystem files(realFiles);
  files.withoutUnnamedFiles();  // the file goes to a temporary name first
  files.failCall(FileOperation::linkNoReplace, 1, EIO);

  EXPECT_EQ(copyLibraryItems(platformWith(files), sourceID, targetID),
            "Can't copy Library item from " + (source() / "Report.pdf").native() + " to " +
                (target() / "Report.pdf").native());
  EXPECT_TRUE(namesIn(target()).empty());

  // The next run copies the item, as an uninterrupted run would have. An
  // item that only bears a temporary name is nobody's leftover as far as the
  // step can tell (the run lock's notes decide, migration/run_lock.h): the
  // user's own folder of that name stays, with what is in it.
  write(target() / ".migrating-0123456789abcdef.partial" / "mine", "the user's");
  ASSERT_TRUE(isTemporaryName(".migrating-0123456789abcdef.partial"));
  EXPECT_EQ(copyLibraryItems(platform(), sourceID, targetID), std::nullopt);
  EXPECT_EQ(namesIn(target()),
            (std::vector<std::string>{".migrating-0123456789abcdef.partial", "Report.pdf"}));
  EXPECT_EQ(read(target() / "Report.pdf"), "report");
  EXPECT_EQ(read(target() / ".migrating-0123456789abcdef.partial" / "mine"), "the user's");
}

// The calls of a run, in the order they were made, with the end of each
// flush of the whole file system and the thread that made it.
struct FileEvent {
  FileOperation operation;
  fs::path path, to;
  bool ended = false;  // a flush that returned
  std::thread::id thread;
};

class EventRecorder : public WatchedFileSystem {
 public:
  using WatchedFileSystem::WatchedFileSystem;
  const std::vector<FileEvent>& events() const { return events_; }

 protected:
  Status watch(const FileCall& call, const std::function<Status()>& proceed) override {
    const std::thread::id thread = std::this_thread::get_id();
    events_.push_back({call.operation, call.path, call.to, false, thread});
    Status done = proceed();
    if (call.operation == FileOperation::syncFileSystem) {
      events_.push_back({call.operation, call.path, call.to, true, thread});
    }
    return done;
  }

 private:
  std::vector<FileEvent> events_;
};

// Holds the first flush of the whole file system in `hold`, on the thread
// that flushes, before it is made; counts the copies made.
class HeldFlush : public ForwardingFileSystem {
 public:
  HeldFlush(FileSystem& real, std::function<void()> hold)
      : ForwardingFileSystem(real), hold_(std::move(hold)) {}
  Status flush(const fs::path& p, Flush scope) override {
    if (scope == Flush::fileSystem) ++flushesBegun;
    if (scope == Flush::fileSystem && !held_.exchange(true)) hold_();
    return target().flush(p, scope);
  }
  Status copy(const fs::path& from, const fs::path& to, CopyForm form, CopyProgress* progress,
              CopyReport& report) override {
    Status copied = target().copy(from, to, form, progress, report);
    if (copied) ++copies;
    return copied;
  }
  std::atomic<int> copies{0};
  std::atomic<int> flushesBegun{0};

 private:
  std::function<void()> hold_;
  std::atomic<bool> held_{false};
};

// Waits until `done`; gives up after a while, so that a loop that never
// lets it come fails on what it did rather than hangs.
void waitUntil(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class StopOnRequest : public CopyProgress {
 public:
  void copied(std::uintmax_t) override {}
  bool stopRequested() const override {
    const bool stop = asked.load();
    if (stop) heard = true;
    return stop;
  }
  std::atomic<bool> asked{false};
  mutable std::atomic<bool> heard{false};
};

// The begin and the end of each flush of the whole file system, in order.
std::vector<std::pair<std::size_t, std::size_t>> fileSystemFlushes(
    const std::vector<FileEvent>& events) {
  std::vector<std::pair<std::size_t, std::size_t>> flushes;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].operation != FileOperation::syncFileSystem || events[i].ended) continue;
    std::size_t end = i + 1;
    while (end < events.size() && !(events[end].operation == FileOperation::syncFileSystem &&
                                    events[end].ended && events[end].thread == events[i].thread)) {
      ++end;
    }
    flushes.emplace_back(i, end);
  }
  return flushes;
}

bool isCopy(const FileEvent& event) {
  return event.operation == FileOperation::copyItem ||
         event.operation == FileOperation::copyUnnamed;
}

// Whether `copy` made what `naming` names: the temporary it links, or the
// unnamed copy of the same source.
bool names(const FileEvent& naming, const FileEvent& copy) {
  if (naming.operation == FileOperation::linkNoReplace) {
    return copy.operation == FileOperation::copyItem && copy.to == naming.path;
  }
  return naming.operation == FileOperation::nameUnnamed &&
         copy.operation == FileOperation::copyUnnamed && copy.path == naming.path;
}

// Every copy named only once a flush that began after the copy was made
// has returned. The number of names.
std::size_t expectEveryNameAfterItsFlush(const std::vector<FileEvent>& events) {
  const auto flushes = fileSystemFlushes(events);
  std::size_t named = 0;
  for (std::size_t link = 0; link < events.size(); ++link) {
    if (events[link].operation != FileOperation::linkNoReplace &&
        events[link].operation != FileOperation::nameUnnamed) {
      continue;
    }
    ++named;
    std::size_t copied = 0;
    while (copied < link && !names(events[link], events[copied])) ++copied;
    EXPECT_LT(copied, link) << events[link].to;
    EXPECT_TRUE(
        std::any_of(flushes.begin(), flushes.end(),
                    [&](const auto& flush) { return flush.first > copied && flush.second < link; }))
        << "named before a flush of its data returned: " << events[link].to;
  }
  return named;
}

class BatchesTest : public LibraryItemsTest {
 protected:
  // Copies the Library through `files` with notes that record how many
  // flushes of the file system had begun at each noting, and expects
  // `flushesBegun`.
  void expectNotedBeforeTheFlushBefore(FileSystem& files, const std::vector<int>& flushesBegun);
  // `count` PDFs in the source Library.
  void givePDFs(int count) {
    for (int i = 0; i < count; ++i)
      write(source() / formatted("Doc{}.pdf", i), "%PDF " + std::to_string(i));
    fs::create_directories(target());
  }
  std::size_t pdfsInTarget() {
    std::size_t found = 0;
    for (const std::string& name : namesIn(target())) {
      EXPECT_FALSE(isTemporaryName(name)) << name;
      if (isLibraryPDFName(name)) ++found;
    }
    return found;
  }
};

// A batch's data is flushed on one thread of the loop's while the next batch
// is copied, and named only once that flush has returned.
TEST_F(BatchesTest, TheNextBatchIsCopiedWhileTheDataOfTheOneBeforeIsFlushed) {
  givePDFs(2 * 1024 + 1);  // three batches
  HeldFlush* heldFlush = nullptr;
  // The first flush waits for a copy made after it began.
  HeldFlush held(realFiles, [&] {
    const int before = heldFlush->copies;
    waitUntil([&] { return heldFlush->copies > before; });
  });
  heldFlush = &held;
  EventRecorder recorder(held);
  EXPECT_EQ(copyLibraryItems(platformWith(recorder), sourceID, targetID), std::nullopt);

  const std::vector<FileEvent>& events = recorder.events();
  EXPECT_EQ(expectEveryNameAfterItsFlush(events), 2u * 1024 + 1);
  const auto flushes = fileSystemFlushes(events);
  ASSERT_EQ(flushes.size(), 3u);
  const auto copiesWithin = [&](std::pair<std::size_t, std::size_t> flush) {
    return std::count_if(events.begin() + static_cast<std::ptrdiff_t>(flush.first),
                         events.begin() + static_cast<std::ptrdiff_t>(flush.second), isCopy);
  };
  EXPECT_GT(copiesWithin(flushes[0]), 0) << "the first batch's flush kept the next batch waiting";
  // One thread flushes beside the loop, for every batch it flushes.
  EXPECT_NE(events[flushes[0].first].thread, std::this_thread::get_id());
  EXPECT_EQ(events[flushes[1].first].thread, events[flushes[0].first].thread);
  EXPECT_EQ(pdfsInTarget(), 2u * 1024 + 1);
  EXPECT_EQ(read(target() / "Doc2048.pdf"), "%PDF 2048");
}

// The temporaries of each batch are noted before the flush of the batch
// before it begins: the notes' own flush would wait behind that one. Files
// copied unnamed have no temporary names: nothing is noted for them.
TEST_F(BatchesTest, TheNextBatchsTemporariesAreNotedBeforeTheFlushBeforeIt) {
  for (const bool unnamedFiles : {false, true}) {
    SCOPED_TRACE(unnamedFiles ? "unnamed files" : "temporary names");
    fs::remove_all(target());
    givePDFs(2 * 1024 + 1);  // three batches
    FaultFileSystem files(realFiles);
    if (!unnamedFiles) files.withoutUnnamedFiles();
    expectNotedBeforeTheFlushBefore(files,
                                    unnamedFiles ? std::vector<int>{} : std::vector<int>{0, 0, 1});
  }
}

void BatchesTest::expectNotedBeforeTheFlushBefore(FileSystem& files,
                                                  const std::vector<int>& flushesBegun) {
  HeldFlush held(files, [] {});
  struct Notes : TemporaryNotes {
    explicit Notes(HeldFlush& files) : files(files) {}
    Status noteMaking(std::span<const fs::path>) override {
      flushesBegunAtNoting.push_back(files.flushesBegun);
      return {};
    }
    void noteNotOurs(const fs::path&) override {}
    HeldFlush& files;
    std::vector<int> flushesBegunAtNoting;
  } notes(held);
  const Platform services = platformWith(held);
  StepContext context(services, StepObserver::none(), ContentCheck::sizeAndTime);
  context.temporaries = &notes;
  EXPECT_EQ(copyLibraryItems(context, sourceID, targetID), std::nullopt);

  EXPECT_EQ(notes.flushesBegunAtNoting, flushesBegun);
  EXPECT_EQ(pdfsInTarget(), 2u * 1024 + 1);
}

// The second batch's temporaries cannot be noted (their flush fails): the
// first batch is named, the step fails with the cause, and the noting is
// not tried again, since a flush after a failed one may succeed without
// what the failed one lost.
TEST_F(BatchesTest, NotingThatFailsIsNotTriedAgain) {
  givePDFs(1100);
  struct Notes : TemporaryNotes {
    Status noteMaking(std::span<const fs::path>) override {
      if (++calls == 2) return Error{"flush of the notes", EIO, Error::Operation::write};
      return {};
    }
    void noteNotOurs(const fs::path&) override {}
    int calls = 0;
  } notes;
  FaultFileSystem files(realFiles);
  files.withoutUnnamedFiles();  // every copy has a temporary name to note
  const Platform services = platformWith(files);
  StepContext context(services, StepObserver::none(), ContentCheck::sizeAndTime);
  context.temporaries = &notes;
  const StepResult result = copyLibraryItems(context, sourceID, targetID);

  ASSERT_TRUE(result.has_value());
  EXPECT_NE(result->cause.find("flush of the notes"), std::string::npos) << result->cause;
  EXPECT_EQ(notes.calls, 2) << "the noting was tried again";
  EXPECT_EQ(files.callCount(FileOperation::copyItem), 1024);
  EXPECT_EQ(pdfsInTarget(), 1024u);
}

// A failed flush of the first batch: neither it nor the batch copied
// behind it is named, and the step fails as it does for a single batch.
TEST_F(BatchesTest, AFailedFlushOfTheFirstBatchNamesNeitherBatch) {
  givePDFs(1100);
  FaultFileSystem files(realFiles);
  files.failCall(FileOperation::syncFileSystem, 1, EIO);
  const StepResult result = copyLibraryItems(platformWith(files), sourceID, targetID);

  const std::vector<fs::path> copied = files.pathsPassedTo(FileOperation::copyUnnamed);
  EXPECT_EQ(copied.size(), 1100u) << "the second batch was copied behind the flush";
  ASSERT_FALSE(copied.empty());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->message, formatted(cantCopyLibraryItemText, copied.front(),
                                       target() / copied.front().filename()));
  EXPECT_NE(result->cause.find(std::strerror(EIO)), std::string::npos) << result->cause;
  EXPECT_EQ(files.callCount(FileOperation::nameUnnamed), 0);
  EXPECT_EQ(files.callCount(FileOperation::linkNoReplace), 0);
  EXPECT_TRUE(namesIn(target()).empty());
}

// A stop while a batch's data is flushed: the loop waits for the flush, then
// names what was copied (as it does when stopped between two copies), and
// nothing is named or removed before the flush returned.
TEST_F(BatchesTest, AStopWhileABatchIsFlushedWaitsForTheFlush) {
  givePDFs(1100);
  StopOnRequest stop;
  HeldFlush held(realFiles, [&] {
    stop.asked = true;
    waitUntil([&] { return stop.heard.load(); });
    // A moment for a loop that would not wait to go on.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  EventRecorder recorder(held);
  // The second batch's copies wait for the stop: a loop that copied all of
  // them before the flush began would never hear it. Outside the recorder,
  // which lets one call in at a time.
  class CopiesAfterTheStop : public ForwardingFileSystem {
   public:
    CopiesAfterTheStop(FileSystem& real, const StopOnRequest& stop)
        : ForwardingFileSystem(real), stop_(stop) {}
    Status copy(const fs::path& from, const fs::path& to, CopyForm form, CopyProgress* progress,
                CopyReport& report) override {
      if (++copies_ > 1024) waitUntil([&] { return stop_.asked.load(); });
      return target().copy(from, to, form, progress, report);
    }

   private:
    const StopOnRequest& stop_;
    int copies_ = 0;
  } gated(recorder, stop);
  const Platform services = platformWith(gated);
  StepContext context(services, StepObserver::none(), ContentCheck::sizeAndTime);
  context.progress = &stop;
  EXPECT_EQ(copyLibraryItems(context, sourceID, targetID), stoppedFailure());

  const std::vector<FileEvent>& events = recorder.events();
  const auto flushes = fileSystemFlushes(events);
  ASSERT_FALSE(flushes.empty());
  for (std::size_t i = flushes[0].first + 1; i < flushes[0].second; ++i) {
    EXPECT_TRUE(isCopy(events[i])) << operationName(events[i].operation) << " " << events[i].path;
  }
  const std::size_t named = expectEveryNameAfterItsFlush(events);
  EXPECT_GE(named, 1024u);
  EXPECT_EQ(named, static_cast<std::size_t>(held.copies.load()));
  EXPECT_EQ(pdfsInTarget(), named);
}

}  // namespace
}  // namespace tarvo::testing
