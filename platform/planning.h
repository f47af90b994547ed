// The services of a plan: the same steps run against them as against the
// real ones, and nothing of the user's is changed.
//
// A dry run is not a second code path through the steps: the steps run as
// always, on a Platform whose services answer as the real ones would after
// each change, without making it.
//
//  - PlanningFileSystem reads through to the real file system and keeps the
//    changes to itself: a folder it was asked to create, a file it was asked
//    to copy, write or move exists from then on for every later question
//    (with the size, kind and contents of what it was made from), and a
//    removed item is gone. Each change is checked first as the real file
//    system would check it (the name is free, the folder is a folder and can
//    be written, the item is of a kind that can be copied, every item inside
//    a folder too), and refused with the same error number, so that a plan
//    meets the failures that a run would meet where they can be known
//    beforehand. What cannot be known (a full disk, a read error) is not
//    predicted. A copy is planned under its name: copyUnnamed is refused as
//    on a file system without unnamed files (EOPNOTSUPP). Paths inside the
//    assistant's own private temporary folder (makePrivateFolder()) are
//    passed through unchanged: what a plan writes there is the assistant's,
//    not the user's, and is removed as in a run.
//  - PlanningLog writes the lines that report what was found and leaves out
//    those that announce a change (Log::announce).
//  - PlanningProcessRunner runs the tools that only read (RunEffect::readsOnly)
//    and answers the others as successful without running them.
//
// Threads: like the services they wrap; a plan is used by one run at a time.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace tarvo {

class PlanningFileSystem : public ForwardingFileSystem {
 public:
  explicit PlanningFileSystem(FileSystem& real) : ForwardingFileSystem(real) {}

  Result<std::unique_ptr<PrivateFolder>> makePrivateFolder() override;
  Result<ItemInfo> lookAt(const std::filesystem::path& path, Look look) override;
  Result<std::vector<std::string>> directoryEntries(const std::filesystem::path& folder) override;
  Result<std::unique_ptr<FileText>> readContents(const std::filesystem::path& path,
                                                 std::uintmax_t maxBytes, Hold hold) override;
  Result<bool> compareContents(const std::filesystem::path& path,
                               const ComparedContent& compared) override;
  Result<std::vector<ExtendedAttribute>> extendedAttributes(
      const std::filesystem::path& path) override;
  Status createDirectories(const std::filesystem::path& folder) override;
  Status copy(const std::filesystem::path& from, const std::filesystem::path& to, CopyForm form,
              CopyProgress* progress, CopyReport& report) override;
  Status writeNewFile(const std::filesystem::path& to, const FileContent& content,
                      mode_t mode) override;
  Status moveItem(const std::filesystem::path& from, const std::filesystem::path& to,
                  Replace replace, const ItemInfo* expected) override;
  Status removeItem(const std::filesystem::path& path) override;
  // Answers success and flushes nothing: a plan made nothing to flush.
  Status flush(const std::filesystem::path& path, Flush scope) override;
  // Holds nothing: a plan copies nothing, and its folders may be planned ones.
  std::unique_ptr<FolderHold> holdFolders(std::span<const std::filesystem::path>) override {
    return nullptr;
  }

 private:
  // An item the plan made. `origin`: the real item it stands for (a copy's
  // source, a moved item's old name); empty for a written file.
  struct Planned {
    ItemInfo info;
    std::filesystem::path origin;
  };

  bool passesThrough(const std::filesystem::path& path) const;
  const Planned* planned(const std::filesystem::path& path) const;
  bool removedReal(const std::filesystem::path& path) const;
  // Where the contents of `path` are read from: its origin when planned,
  // itself otherwise; none for a planned file without one.
  std::optional<std::filesystem::path> contentsOf(const std::filesystem::path& path) const;
  // The checks a new name at `to` must pass: free, in a folder that can be
  // written. A refusal reads as the real call's failure of `operation` on
  // `item`: `text` with the item in its slot, then the cause.
  Status checkNewName(const std::filesystem::path& to, std::string_view text,
                      const std::filesystem::path& item, Error::Operation operation);
  // Every item at and under `from` is of a kind that can be copied and can be
  // read.
  Status checkCopyable(const std::filesystem::path& from, int depth);
  // The item at `from` goes to `to`, with what the plan made inside it; the
  // checks of the move are made.
  Status planMove(const std::filesystem::path& from, const std::filesystem::path& to);
  void plan(const std::filesystem::path& path, Planned item);
  void forget(const std::filesystem::path& path);

  std::optional<std::filesystem::path> scratch_;
  std::map<std::string, Planned> planned_;
  std::set<std::string> removed_;
};

class PlanningLog : public Log {
 public:
  explicit PlanningLog(Log& real) : real_(real) {}
  void write(std::string_view text) override { real_.write(text); }
  void writeInPieces(const std::function<void(const Put& put)>& produce) override {
    real_.writeInPieces(produce);
  }
  void announce(std::string_view) override {}
  void announceInPieces(const std::function<void(const Put& put)>&) override {}

 private:
  Log& real_;
};

class PlanningProcessRunner : public ProcessRunner {
 public:
  explicit PlanningProcessRunner(ProcessRunner& real) : real_(real) {}
  Result<int> run(const std::filesystem::path& executable,
                  const std::vector<std::string>& arguments, RunEffect effect,
                  std::string* errorOutput) override;

 private:
  ProcessRunner& real_;
};

// The three planning services over `real`'s; the workspace and the accounts
// are `real`'s own (a plan only looks at them, and so sees the sign-in state
// that a run would see).
class PlanningPlatform {
 public:
  explicit PlanningPlatform(const Platform& real)
      : workspace_(real.workspace),
        accounts_(real.accounts),
        files_(real.files),
        log_(real.log),
        processes_(real.processes) {}
  Platform platform() { return Platform{files_, workspace_, processes_, log_, accounts_}; }

 private:
  Workspace& workspace_;
  Accounts& accounts_;
  PlanningFileSystem files_;
  PlanningLog log_;
  PlanningProcessRunner processes_;
};

}  // namespace tarvo
