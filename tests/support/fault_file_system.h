// A file system for tests that fails on purpose.
//
// FaultFileSystem forwards every call to another file system (usually the
// real one over a temporary folder) and can make the Nth call (1-based,
// counted from the file system's creation) of one operation fail with a
// chosen errno, without forwarding it: nothing happens on disk for that call.
// It can also let a copy succeed and then damage it, or make a copy die
// part-way and report a failure, for tests that check what the callers verify
// and clean up. These two count the copies of every kind (copyItem,
// copyFileNoReplace and copyUnnamed) in the order they are made; one of the
// unnamed kinds that answers EOPNOTSUPP made no copy and is not counted.
//
// It counts the calls per operation and records the paths passed, so that a
// test can say "this step only added files" or "nothing was removed".
// An injected failure carries the operation and the path as the real file
// system's errors do (Error::operation, Error::path).
//
// Threads: as WatchedFileSystem's.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/watched_file_system.h"

namespace tarvo::testing {

// "copyItem", "linkNoReplace", ...: for failure output and injected messages.
std::string_view operationName(FileOperation operation);

struct RecordedCall {
  FileOperation operation;
  std::filesystem::path path;  // the only or first path passed (`from` for two-path calls)
  std::filesystem::path to;    // the second path of the two-path calls
};

class FaultFileSystem : public WatchedFileSystem {
 public:
  explicit FaultFileSystem(FileSystem& target) : WatchedFileSystem(target) {}

  // The `nth` call of `operation` fails with `err` and does nothing.
  void failCall(FileOperation operation, int nth, int err);
  // The `nth` call and every later one of `operation` fail with `err`.
  void failCallsFrom(FileOperation operation, int nth, int err);
  // Every copyFileNoReplace and copyUnnamed answers EOPNOTSUPP without a
  // copy, as on a file system without unnamed files: files then go to a
  // temporary name and are linked into place.
  void withoutUnnamedFiles();
  // The `nth` copy is carried out, then one byte of the copied file is
  // changed (an empty file gains one), its times kept; the call reports
  // success.
  void corruptCopy(int nth);
  // The `nth` copy is carried out and then fails with `err`, as a copy does
  // that dies part-way. A copyItem leaves its partial file: the copied file
  // is cut to half its length. A copyFileNoReplace or copyUnnamed leaves
  // nothing, as the real one does: its file had no name.
  void failCopyLeavingPartialFile(int nth, int err);

  int callCount(FileOperation operation) const;
  const std::vector<RecordedCall>& calls() const { return calls_; }
  // The copies of either kind, in order, as corruptCopy and
  // failCopyLeavingPartialFile count them.
  const std::vector<RecordedCall>& copies() const { return copies_; }
  // The first path of every call of `operation`, in call order.
  std::vector<std::filesystem::path> pathsPassedTo(FileOperation operation) const;

 protected:
  // Records the call, and fails it when a rule says so; a copy is counted
  // and damaged after it was made.
  Status watch(const FileCall& call, const std::function<Status()>& proceed) override;

 private:
  struct Rule {
    FileOperation operation;
    int firstCall;
    bool andLater;
    int err;
  };
  enum class Effect { corrupt, partial };
  struct CopyRule {
    int nthCopy;
    int err;
    Effect effect;
  };

  // Records the call and answers the rule that applies to it, if any.
  const Rule* recordCall(FileOperation operation, const std::filesystem::path& path,
                         const std::filesystem::path& to = {});
  // The injected failure: its text names `shown` ("copyItem PATH: cause"),
  // its path is `item` (for a copy or a move, the item copied or moved, as
  // the real file system's errors give it).
  static Error injected(FileOperation operation, int err, const std::filesystem::path& shown,
                        const std::filesystem::path& item);
  static Error injected(const Rule& rule, const std::filesystem::path& shown,
                        const std::filesystem::path& item);
  // Counts a copy that the target carried out (`copied`) or tried, and
  // applies the copy rule that hits it.
  Status afterCopy(const FileCall& call, Status copied);

  std::vector<Rule> rules_;
  std::vector<CopyRule> copyRules_;
  std::vector<RecordedCall> calls_;
  std::vector<RecordedCall> copies_;
  std::array<int, fileOperationCount> counts_{};
};

}  // namespace tarvo::testing
