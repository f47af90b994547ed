// The home that the fault suites run the migration's steps on: a Library
// with files, a folder item and a link, a name already taken in the target,
// a stale temporary that an earlier run noted, an item of the user's that
// only bears a temporary name, and stamps with no target folder or index;
// and what a target folder holds, to compare the end of a run with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "migration/folder_locations.h"
#include "migration/library_items.h"
#include "migration/migration_run.h"
#include "migration/plist_merge.h"
#include "migration/run_lock.h"
#include "migration/user_stamps.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/posix_accounts.h"
#include "platform/posix_file_system.h"
#include "platform/posix_process.h"
#include "platform/posix_workspace.h"
#include "platform/safe_files.h"
#include "plist/plist.h"
#include "tests/support/dead_run.h"
#include "tests/support/test_home.h"

namespace tarvo::testing {

namespace fs = std::filesystem;

inline constexpr const char* sourceID = "com.quendale.DravikPro";
inline constexpr const char* targetID = "com.brevan.TarvoPDFPro.mas";
// A leftover of an interrupted earlier run, noted in the run lock's notes,
// which the next run clears when it takes the lock.
inline constexpr const char* staleTemporaryName = ".migrating-0123456789abcdef.partial";
// A folder of the user's that only bears a temporary name: never touched.
inline constexpr const char* usersLookalikeName = ".migrating-fedcba9876543210.partial";

// What a target folder holds: relative path -> kind and content. Indexes by
// their parsed value, so that a rewritten file with the same value is equal.
struct Snapshot {
  std::map<std::string, std::string> items;
  std::vector<std::string> temporaries;
};

inline std::string describeItem(const fs::path& path, const fs::directory_entry& entry) {
  if (entry.is_symlink()) return "link " + fs::read_symlink(path).native();
  if (entry.is_directory()) return "folder";
  const std::string bytes = TestHome::readFile(path);
  const std::string name = path.filename().native();
  if (name == libraryManifestFileName || name == userStampsIndexFileName) {
    Result<plist::Parsed> parsed = plist::parse(bytes);
    if (!parsed || parsed->root.asArray() == nullptr) return "index UNPARSABLE";
    return "index " + plist::writeXml(parsed->root);
  }
  return "file " + bytes;
}

inline Snapshot snapshotOf(const fs::path& root) {
  Snapshot snapshot;
  if (!fs::exists(root)) return snapshot;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path relative = it->path().lexically_relative(root);
    const bool usersOwn =
        relative.begin() != relative.end() &&
        std::find(relative.begin(), relative.end(), fs::path(usersLookalikeName)) != relative.end();
    if (!usersOwn && isTemporaryName(it->path().filename().native())) {
      snapshot.temporaries.push_back(relative);
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    snapshot.items[relative] = describeItem(it->path(), *it);
  }
  return snapshot;
}

// One fresh fixture home, set as HOME while it lives, with the real services.
class FixtureHome {
 public:
  FixtureHome() {
    if (const char* old = std::getenv("HOME")) savedHome_ = old;
    if (const char* old = std::getenv("TMPDIR")) savedTemporary_ = old;
    setenv("HOME", home_.home().c_str(), 1);
    // The runs' private folders, and what a run cut short leaves of them,
    // stay in the home.
    fs::create_directories(home_.home() / "tmp");
    setenv("TMPDIR", (home_.home() / "tmp").c_str(), 1);

    TestHome::writeFile(sourceLibrary() / "Report.pdf", "report");
    TestHome::writeFile(sourceLibrary() / "Scan 2026 é.pdf", "scan");
    TestHome::writeFile(sourceLibrary() / "Same.pdf", "source bytes");
    TestHome::writeFile(sourceLibrary() / "Bundle.pdf" / "page", "a folder named like a PDF");
    fs::create_symlink("Report.pdf", sourceLibrary() / "Link.pdf");
    TestHome::writeFile(sourceLibrary() / libraryManifestFileName,
                        TestHome::xmlStringArray({"Report.pdf", "Same.pdf", "Link.pdf"}));
    TestHome::writeFile(targetLibrary() / "Same.pdf", "target bytes");
    TestHome::writeFile(targetLibrary() / libraryManifestFileName,
                        TestHome::xmlStringArray({"Same.pdf", "Old.pdf"}));
    EXPECT_TRUE(dieWithNotedTemporaries(
        home_.home(), {{targetLibrary() / staleTemporaryName, "left by a killed run"}}));
    TestHome::writeFile(targetLibrary() / usersLookalikeName / "notes", "the user's own");

    // No target stamps folder (it is created) and no target index (the
    // source index is copied whole).
    TestHome::writeFile(sourceStamps() / "UserDefined1.pdf", "stamp one");
    TestHome::writeFile(sourceStamps() / "UserDefined2.pdf", "stamp two");
    TestHome::writeFile(sourceStamps() / userStampsIndexFileName,
                        TestHome::xmlStringArray({"UserDefined1", "UserDefined2"}));
    // Preferences for the third step.
    TestHome::writeFile(home_.preferencesFile(sourceID),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                        "<dict><key>zoom</key><integer>2</integer></dict></plist>\n");
  }
  ~FixtureHome() {
    for (const auto& [name, value] :
         {std::pair{"HOME", &savedHome_}, {"TMPDIR", &savedTemporary_}}) {
      if (*value) {
        setenv(name, (*value)->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  FixtureHome(const FixtureHome&) = delete;
  FixtureHome& operator=(const FixtureHome&) = delete;

  fs::path sourceLibrary() const { return home_.sourceLocalLibrary(sourceID); }
  fs::path targetLibrary() const { return home_.targetLocalLibrary(targetID); }
  fs::path sourceStamps() const { return home_.sourceStamps(sourceID); }
  fs::path targetStamps() const { return home_.targetStamps(targetID); }
  fs::path targetRoot() const { return targetLibrary().parent_path(); }

  // The two steps as the migration runs them, under the run lock: the first
  // failure ends the run.
  StepResult runSteps(FileSystem& files) {
    const Platform platform{files, workspace_, processes_, log_, accounts_};
    Result<std::unique_ptr<RunLock>> lock =
        RunLock::take(files, home_.home(), std::chrono::milliseconds(0));
    if (!lock) return StepFailure("no run lock: " + lock.error().description);
    const StepContext context(platform, StepObserver::none(), ContentCheck::sizeAndTime,
                              lock->get());
    if (StepResult failure = copyLibraryItems(context, sourceID, targetID)) return failure;
    return mergeUserStamps(context, sourceID, targetID);
  }
  StepResult runSteps() { return runSteps(realFiles_); }

  // The whole migration as a run makes it (the three steps, the
  // preferences through the real tool), under the run lock, on `files` and
  // `processes`. `notesFor`, when given, puts notes of its own between the
  // steps and the lock's; `locked` is told once the lock is taken.
  StepResult runMigrationOn(FileSystem& files, ProcessRunner& processes,
                            const std::function<TemporaryNotes&(RunLock&)>& notesFor = {},
                            const std::function<void()>& locked = {}) {
    const Platform platform{files, workspace_, processes, log_, accounts_};
    Result<std::unique_ptr<RunLock>> lock =
        RunLock::take(realFiles_, home_.home(), std::chrono::milliseconds(0));
    if (!lock) return StepFailure("no run lock: " + lock.error().description);
    if (locked) locked();
    TemporaryNotes& notes = notesFor ? notesFor(**lock) : **lock;
    const StepContext context(platform, StepObserver::none(), ContentCheck::sizeAndTime, &notes);
    return tarvo::runMigration(context, fs::path(TARVO_LIBEXEC_DIR) / "defaults", sourceID,
                               targetID);
  }
  StepResult runMigration() { return runMigrationOn(realFiles_, processes_); }

  const TestHome& home() const { return home_; }
  PosixProcessRunner& realProcesses() { return processes_; }

  PosixFileSystem& realFiles() { return realFiles_; }
  const MemoryLog& log() const { return log_; }

 private:
  TestHome home_;
  std::optional<std::string> savedHome_, savedTemporary_;
  PosixFileSystem realFiles_;
  PosixWorkspace workspace_{realFiles_, {}};
  PosixProcessRunner processes_;
  MemoryLog log_;
  PosixAccounts accounts_{realFiles_};
};

// Every item under a final name is its earlier or its migrated self, and
// nothing earlier has gone.
inline void expectNothingHalfWritten(const Snapshot& now, const Snapshot& start,
                                     const Snapshot& end) {
  for (const auto& [path, item] : now.items) {
    EXPECT_NE(item, "index UNPARSABLE") << path;
    const auto before = start.items.find(path);
    const auto after = end.items.find(path);
    const bool earlier = before != start.items.end() && before->second == item;
    const bool migrated = after != end.items.end() && after->second == item;
    EXPECT_TRUE(earlier || migrated)
        << path << " holds neither its earlier nor its migrated content";
  }
  for (const auto& [path, item] : start.items) {
    EXPECT_TRUE(now.items.contains(path)) << "the earlier item " << path << " is gone";
  }
}

}  // namespace tarvo::testing
