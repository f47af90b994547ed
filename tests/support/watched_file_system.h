// A file system for tests that hands every call a test watches to one
// function.
//
// WatchedFileSystem forwards every call to another file system, and passes
// each call that changes something, and the reads that tests fail, through
// watch() as a FileCall: the operation as the callers name it (copyItem,
// linkNoReplace, ...) and its paths. A wrapper that counts, fails or models
// calls (FaultFileSystem, PowerCutFileSystem) so writes its rule once, and an
// operation added to FileSystem is watched by adding it here.
//
// Threads: one at a time, like every FileSystem, and a flush of the whole
// file system on one other thread (FileSystem's exception): the watchers
// run one at a time, and each call proceeds with the others held off,
// except that flush while it proceeds. So a watcher's state needs no guard
// of its own, and the calls beside that flush are made as they come.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace tarvo::testing {

enum class FileOperation {
  copyItem,
  copyFileNoReplace,
  linkNoReplace,
  writeNewFile,
  replaceItem,  // also replaceItemIfUnchanged: the same replacement
  createDirectories,
  readFile,  // also readFileText: the same read, made another way
  directoryEntries,
  removeItem,
  syncFileSystem,
  flushFolder,
  copyUnnamed,  // path: the source, to: the folder
  nameUnnamed,  // path: the unnamed copy's source, to: its new name
};
inline constexpr std::size_t fileOperationCount = 13;

struct FileCall {
  FileOperation operation;
  const std::filesystem::path& path;  // the only or first path passed (`from` for two-path calls)
  const std::filesystem::path& to;    // the second path of the two-path calls; else empty
  // A copy's report, which holds the unnamed copy once copyUnnamed has
  // proceeded and succeeded; null for other calls.
  const CopyReport* report = nullptr;
  // The unnamed copy that nameUnnamed names; null for other calls.
  const UnnamedFile* unnamed = nullptr;

  // The unnamed copy the call made or names; null when there is none.
  const UnnamedFile* unnamedCopy() const {
    if (unnamed != nullptr) return unnamed;
    return report != nullptr ? report->unnamed.get() : nullptr;
  }
};

class WatchedFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  Result<std::vector<std::string>> directoryEntries(const std::filesystem::path& p) override {
    return watched<std::vector<std::string>>(FileCall{FileOperation::directoryEntries, p, none_},
                                             [&] { return target().directoryEntries(p); });
  }
  Result<std::unique_ptr<FileText>> readContents(const std::filesystem::path& p,
                                                 std::uintmax_t maxBytes, Hold hold) override {
    return watched<std::unique_ptr<FileText>>(FileCall{FileOperation::readFile, p, none_}, [&] {
      return target().readContents(p, maxBytes, hold);
    });
  }
  Status createDirectories(const std::filesystem::path& p) override {
    return serialized(FileCall{FileOperation::createDirectories, p, none_},
                      [&] { return target().createDirectories(p); });
  }
  Status copy(const std::filesystem::path& from, const std::filesystem::path& to, CopyForm form,
              CopyProgress* progress, CopyReport& report) override {
    const FileOperation operation = form == CopyForm::anyItem ? FileOperation::copyItem
                                    : form == CopyForm::fileIntoPlace
                                        ? FileOperation::copyFileNoReplace
                                        : FileOperation::copyUnnamed;
    return serialized(FileCall{operation, from, to, &report},
                      [&] { return target().copy(from, to, form, progress, report); });
  }
  Status name(UnnamedFile& file, const std::filesystem::path& to) override {
    return serialized(FileCall{FileOperation::nameUnnamed, file.source(), to, nullptr, &file},
                      [&] { return target().name(file, to); });
  }
  Status writeNewFile(const std::filesystem::path& to, const FileContent& content,
                      mode_t mode) override {
    return serialized(FileCall{FileOperation::writeNewFile, to, none_},
                      [&] { return target().writeNewFile(to, content, mode); });
  }
  Status moveItem(const std::filesystem::path& from, const std::filesystem::path& to,
                  Replace replace, const ItemInfo* expected) override {
    const FileOperation operation =
        replace == Replace::never ? FileOperation::linkNoReplace : FileOperation::replaceItem;
    return serialized(FileCall{operation, from, to},
                      [&] { return target().moveItem(from, to, replace, expected); });
  }
  Status removeItem(const std::filesystem::path& p) override {
    return serialized(FileCall{FileOperation::removeItem, p, none_},
                      [&] { return target().removeItem(p); });
  }
  Status flush(const std::filesystem::path& p, Flush scope) override {
    const FileOperation operation =
        scope == Flush::fileSystem ? FileOperation::syncFileSystem : FileOperation::flushFolder;
    return serialized(FileCall{operation, p, none_}, [&] { return target().flush(p, scope); });
  }

 protected:
  // Makes `call`. `proceed` passes it on to the target and answers what the
  // target answered; a watcher that does not call it answers an Error (the
  // call then did nothing). For a read, the watcher's answer stands for the
  // read's when it is an Error, else the read's own answer is returned.
  virtual Status watch(const FileCall& call, const std::function<Status()>& proceed) = 0;

  // Holds the watchers off, for a watcher's work outside watch() that
  // touches what watch() does.
  std::unique_lock<std::recursive_mutex> holdingWatchers() {
    return std::unique_lock<std::recursive_mutex>(watching_);
  }

 private:
  // Makes `call` through watch(), holding the watchers off while it runs;
  // a flush of the whole file system lets them go while it proceeds.
  Status serialized(const FileCall& call, const std::function<Status()>& proceed) {
    std::unique_lock<std::recursive_mutex> held(watching_);
    if (call.operation != FileOperation::syncFileSystem) return watch(call, proceed);
    return watch(call, [&]() -> Status {
      held.unlock();
      Status done = proceed();
      held.lock();
      return done;
    });
  }

  template <class T, class Read>
  Result<T> watched(const FileCall& call, const Read& read) {
    std::optional<Result<T>> got;
    Status answer = serialized(call, [&]() -> Status {
      got.emplace(read());
      if (!*got) return got->error();
      return {};
    });
    if (!answer) return answer.error();
    return std::move(*got);
  }

  const std::filesystem::path none_;
  std::recursive_mutex watching_;
};

}  // namespace tarvo::testing
