// Every mutating file operation of the Library and stamps steps fails in turn.
//
// One clean run of copyLibraryItems + mergeUserStamps on the fixture home
// counts the calls of each operation. Then, for each operation, each errno and
// each call number N: a fresh home, call N fails, the steps run as the
// migration runs them (the stamps step only after a Library step that
// succeeded), and
//   - the result is the failing step's message for that item (for a flush,
//     the first item it covers), or success where the failure is one the
//     steps tolerate by design (the removal of an earlier run's leftover);
//   - nothing is half-written: each item under a final name in the target is
//     its earlier self or its migrated self, every earlier item is still there,
//     and the indexes parse;
//   - no temporary item is left (a leftover whose removal failed is tried
//     again when the run lets the run lock go);
//   - the user's own item that only bears a temporary name is never touched;
//   - a rerun without the fault succeeds and ends where the clean run ended.
// All of it twice: with files copied as unnamed files, and as on a file system
// without them, where every copy goes through a temporary name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "migration/folder_locations.h"
#include "migration/library_items.h"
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
#include "tests/suites/faults/fault_fixture.h"
#include "tests/support/dead_run.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/test_home.h"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

// The clean run: how often each operation is called, how many copies are
// made, and where it ends.
struct CleanRun {
  std::map<FileOperation, int> counts;
  int copies = 0;
  Snapshot start;
  Snapshot end;
};

CleanRun makeCleanRun(bool unnamedFiles) {
  CleanRun clean;
  FixtureHome home;
  clean.start = snapshotOf(home.targetRoot());
  FaultFileSystem counting(home.realFiles());
  if (!unnamedFiles) counting.withoutUnnamedFiles();
  const StepResult result = home.runSteps(counting);
  EXPECT_EQ(result, std::nullopt) << "the clean run must succeed";
  for (std::size_t i = 0; i < fileOperationCount; ++i) {
    const auto operation = static_cast<FileOperation>(i);
    clean.counts[operation] = counting.callCount(operation);
  }
  clean.copies = static_cast<int>(counting.copies().size());
  clean.end = snapshotOf(home.targetRoot());
  return clean;
}

const CleanRun& cleanRun(bool unnamedFiles) {
  static const CleanRun withUnnamed = makeCleanRun(true);
  static const CleanRun withoutUnnamed = makeCleanRun(false);
  // Either way the steps end in the same place.
  EXPECT_EQ(withUnnamed.end.items, withoutUnnamed.end.items);
  return unnamedFiles ? withUnnamed : withoutUnnamed;
}

// What the steps answer when a call fails: success, or a message that is
// either exact or (for the stamp copy, which carries the platform's error
// description) a beginning followed by a description.
struct Expected {
  std::optional<std::string> message;
  bool descriptionFollows = false;
  // When the description is the injected error's own, it ends with this.
  std::string descriptionEnd;

  static Expected success() { return {}; }
  static Expected exactly(std::string message) { return {std::move(message), false, {}}; }
  static Expected describedAfter(std::string start, std::string end) {
    return {std::move(start), true, std::move(end)};
  }
};

// The failure of copying `from` to its final name `to`, by where it goes.
Expected copyFailure(const FixtureHome& home, const fs::path& from, const fs::path& to, int err) {
  if (to.parent_path() == home.targetLibrary()) {
    return Expected::exactly(formatted(cantCopyLibraryItemText, from, to));
  }
  if (to.filename() == userStampsIndexFileName) {
    return Expected::exactly(formatted(couldntCopyUserStampsPlistText, from, to));
  }
  // The text ends with the description.
  return Expected::describedAfter(formatted(errorCopyingStampText, from, to, ""),
                                  std::strerror(err));
}

Expected saveFailure(const FixtureHome& home, const fs::path& index) {
  if (index.parent_path() == home.targetLibrary()) {
    return Expected::exactly(formatted(couldntSaveLibraryPlistText, index));
  }
  return Expected::exactly(formatted(couldntSaveUserStampsPlistText, index));
}

// The failure of a flush that covers a batch of copies: the step's message
// for the batch's first copy, whose data or name the flush was to make
// durable (a single file copied as an unnamed file: that copy).
Expected flushFailure(const FixtureHome& home, const FaultFileSystem& files,
                      const RecordedCall& call, int err) {
  const std::vector<RecordedCall>& calls = files.calls();
  const std::size_t at = static_cast<std::size_t>(&call - calls.data());
  if (call.operation == FileOperation::flushFolder && at > 0 &&
      calls[at - 1].operation == FileOperation::copyFileNoReplace) {
    return copyFailure(home, calls[at - 1].path, calls[at - 1].to, err);
  }
  // The batch's sync, and the copies made since the flushes before it.
  std::size_t sync = at;
  while (sync > 0 && calls[sync].operation != FileOperation::syncFileSystem) --sync;
  std::optional<std::size_t> first;
  for (std::size_t i = sync; i-- > 0;) {
    if (calls[i].operation == FileOperation::syncFileSystem ||
        calls[i].operation == FileOperation::flushFolder) {
      break;
    }
    if (calls[i].operation == FileOperation::copyItem ||
        calls[i].operation == FileOperation::copyUnnamed) {
      first = i;
    }
  }
  if (!first) {
    ADD_FAILURE() << "no copy before the flush";
    return Expected::success();
  }
  const RecordedCall& copy = calls[*first];
  // An unnamed copy was made in the folder itself; a named one beside its
  // final name.
  const fs::path folder =
      copy.operation == FileOperation::copyUnnamed ? copy.to : copy.to.parent_path();
  return copyFailure(home, copy.path, folder / copy.path.filename(), err);
}

// The call that failed, as the faulted run recorded it.
const RecordedCall& nthCall(const FaultFileSystem& files, FileOperation operation, int nth) {
  int seen = 0;
  for (const RecordedCall& call : files.calls()) {
    if (call.operation == operation && ++seen == nth) return call;
  }
  ADD_FAILURE() << "no call " << nth << " of " << operationName(operation);
  static const RecordedCall none{};
  return none;
}

Expected expectedForCall(const FixtureHome& home, const FaultFileSystem& files,
                         const RecordedCall& call, int err) {
  switch (call.operation) {
    case FileOperation::copyFileNoReplace:
      return copyFailure(home, call.path, call.to, err);
    case FileOperation::copyItem: {
      // Copied to a temporary name; the final name is the source's name in
      // the matching target folder.
      const fs::path folder = call.path.parent_path() == home.sourceLibrary() ? home.targetLibrary()
                                                                              : home.targetStamps();
      return copyFailure(home, call.path, folder / call.path.filename(), err);
    }
    case FileOperation::copyUnnamed:
      // Made in the folder it is to be named in, under the source's name.
      return copyFailure(home, call.path, call.to / call.path.filename(), err);
    case FileOperation::nameUnnamed:
      return copyFailure(home, call.path, call.to, err);
    case FileOperation::linkNoReplace: {
      const fs::path folder = call.to.parent_path() == home.targetLibrary() ? home.sourceLibrary()
                                                                            : home.sourceStamps();
      return copyFailure(home, folder / call.to.filename(), call.to, err);
    }
    case FileOperation::writeNewFile:
      // The temporary sits beside the index it replaces.
      return saveFailure(home,
                         call.path.parent_path() / (call.path.parent_path() == home.targetLibrary()
                                                        ? libraryManifestFileName
                                                        : userStampsIndexFileName));
    case FileOperation::replaceItem:
      return saveFailure(home, call.to);
    case FileOperation::createDirectories:
      if (call.path == home.targetLibrary()) {
        return Expected::exactly(formatted(cantFindTargetLibraryFolderText, targetID));
      }
      // The folder is still returned; the first stamp copy into it fails with
      // the real error of the missing folder.
      for (const RecordedCall& copy : files.copies()) {
        if (copy.path.parent_path() == home.sourceStamps()) {
          Expected expected =
              copyFailure(home, copy.path, home.targetStamps() / copy.path.filename(), err);
          expected.descriptionEnd.clear();
          return expected;
        }
      }
      ADD_FAILURE() << "no stamp copy after the failed folder creation";
      return Expected::success();
    case FileOperation::syncFileSystem:
    case FileOperation::flushFolder:
      // Not known to be on the disk: the step fails, for the copies the
      // flush was to cover.
      return flushFailure(home, files, call, err);
    case FileOperation::removeItem:  // an earlier run's leftover stays a while; harmless
      return Expected::success();
    case FileOperation::readFile:
    case FileOperation::directoryEntries:
      break;
  }
  ADD_FAILURE() << "no expectation for " << operationName(call.operation);
  return Expected::success();
}

void expectResult(const StepResult& result, const Expected& expected) {
  if (!expected.message) {
    EXPECT_EQ(result, std::nullopt);
    return;
  }
  ASSERT_TRUE(result.has_value()) << "expected the message: " << *expected.message;
  if (!expected.descriptionFollows) {
    EXPECT_EQ(*result, *expected.message);
    return;
  }
  ASSERT_TRUE(result->message.starts_with(*expected.message)) << *result;
  const std::string description = result->message.substr(expected.message->size());
  EXPECT_FALSE(description.empty()) << *result;
  EXPECT_TRUE(description.ends_with(expected.descriptionEnd)) << *result;
}

// One row of the table: which operation fails, how, and with which errno.
struct FaultCase {
  FileOperation operation;
  int err;
  // Instead of a call of `operation`, a copy of any kind dies part-way, as
  // when the disk fills or the device fails: a copy to a temporary name is
  // carried out and cut to half before the failure is reported. The partial
  // item must not survive, under the final name or a temporary one.
  bool leavesPartialCopy = false;
  // Whether the file system offers unnamed files.
  bool unnamedFiles = true;
};

class EachCallFails : public ::testing::TestWithParam<FaultCase> {};

TEST_P(EachCallFails, GivesTheStepMessageWritesNothingHalfAndARerunConverges) {
  const FaultCase fault = GetParam();
  const CleanRun& clean = cleanRun(fault.unnamedFiles);
  ASSERT_TRUE(clean.start.temporaries.size() == 1 && clean.end.temporaries.empty());
  const int count = fault.leavesPartialCopy ? clean.copies : clean.counts.at(fault.operation);
  EXPECT_GT(count, 0) << "the clean run never calls " << operationName(fault.operation);

  for (int nth = 1; nth <= count; ++nth) {
    SCOPED_TRACE((fault.leavesPartialCopy ? std::string("copy")
                                          : std::string(operationName(fault.operation)) + " call") +
                 " " + std::to_string(nth) + " fails with " + std::strerror(fault.err));
    FixtureHome home;
    FaultFileSystem files(home.realFiles());
    if (!fault.unnamedFiles) files.withoutUnnamedFiles();
    if (fault.leavesPartialCopy) {
      files.failCopyLeavingPartialFile(nth, fault.err);
    } else {
      files.failCall(fault.operation, nth, fault.err);
    }
    const StepResult result = home.runSteps(files);
    if (fault.leavesPartialCopy) {
      ASSERT_GE(files.copies().size(), static_cast<std::size_t>(nth))
          << "the faulted run never reached the copy";
      expectResult(result, expectedForCall(home, files, files.copies()[nth - 1], fault.err));
    } else {
      ASSERT_GE(files.callCount(fault.operation), nth) << "the faulted run never reached the call";
      expectResult(result,
                   expectedForCall(home, files, nthCall(files, fault.operation, nth), fault.err));
    }

    const Snapshot faulted = snapshotOf(home.targetRoot());
    expectNothingHalfWritten(faulted, clean.start, clean.end);
    // A leftover whose removal failed stays noted and goes when the run
    // lets the lock go.
    EXPECT_TRUE(faulted.temporaries.empty()) << faulted.temporaries.front();

    EXPECT_EQ(home.runSteps(), std::nullopt) << "the rerun without the fault";
    const Snapshot rerun = snapshotOf(home.targetRoot());
    EXPECT_EQ(rerun.items, clean.end.items);
    EXPECT_TRUE(rerun.temporaries.empty());
  }
}

std::string caseName(const ::testing::TestParamInfo<FaultCase>& info) {
  return (info.param.leavesPartialCopy ? std::string("copy_Partial")
                                       : std::string(operationName(info.param.operation))) +
         (info.param.err == EIO ? "_EIO" : "_ENOSPC") +
         (info.param.unnamedFiles ? "" : "_NoUnnamedFiles");
}

std::vector<FaultCase> faultTable() {
  std::vector<FaultCase> table;
  for (bool unnamedFiles : {true, false}) {
    for (int err : {EIO, ENOSPC}) {
      // Without unnamed files every copyFileNoReplace is refused already.
      // With them, the batches copy every file unnamed and name it; without
      // them, every copy goes to a temporary name that is then linked.
      if (unnamedFiles) {
        table.push_back({FileOperation::copyFileNoReplace, err, false, true});
        table.push_back({FileOperation::copyUnnamed, err, false, true});
        table.push_back({FileOperation::nameUnnamed, err, false, true});
      } else {
        table.push_back({FileOperation::copyItem, err, false, false});
        table.push_back({FileOperation::linkNoReplace, err, false, false});
      }
      table.push_back({FileOperation::copyItem, err, true, unnamedFiles});
      for (FileOperation operation : {FileOperation::writeNewFile, FileOperation::replaceItem,
                                      FileOperation::createDirectories, FileOperation::removeItem,
                                      FileOperation::syncFileSystem, FileOperation::flushFolder}) {
        table.push_back({operation, err, false, unnamedFiles});
      }
    }
  }
  return table;
}

INSTANTIATE_TEST_SUITE_P(LibraryAndStamps, EachCallFails, ::testing::ValuesIn(faultTable()),
                         caseName);

}  // namespace
}  // namespace tarvo::testing
