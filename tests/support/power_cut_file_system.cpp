#include "tests/support/power_cut_file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace tarvo::testing {

namespace fs = std::filesystem;

PowerCutFileSystem::PowerCutFileSystem(FileSystem& target, fs::path removed, fs::path lockFile,
                                       PowerCutWorld world)
    : WatchedFileSystem(target),
      removed_(std::move(removed)),
      lockFile_(std::move(lockFile)),
      world_(world) {
  std::error_code ignored;
  fs::create_directories(removed_, ignored);
}

void PowerCutFileSystem::passCutPoint() {
  const auto held = holdingWatchers();
  cutPoint();
}

void PowerCutFileSystem::notesFlushed() {
  const auto held = holdingWatchers();
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(lockFile_, ec);
  durableNotes_ = ec ? 0 : size;
}

void PowerCutFileSystem::cutPoint() {
  if (++cutPoints_ == cutAt_) cut();
}

void PowerCutFileSystem::cut() {
  std::error_code ignored;
  if (world_ == PowerCutWorld::namesLost) {
    for (auto change = pending_.rbegin(); change != pending_.rend(); ++change) {
      switch (change->change) {
        case Change::made:
          fs::remove_all(change->path, ignored);
          break;
        case Change::moved:
          fs::rename(change->path, change->from, ignored);
          break;
        case Change::removed:
          fs::rename(change->from, change->path, ignored);
          break;
      }
    }
  }
  // Data that never reached the disk: the file is there, its blocks are not.
  const fs::path root = removed_.parent_path();
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    struct stat info;
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (unflushedData_.contains(
            {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)})) {
      (void)::truncate(it->path().c_str(), 0);
    }
  }
  (void)::truncate(lockFile_.c_str(), static_cast<off_t>(durableNotes_));
  ::_exit(0);
}

void PowerCutFileSystem::named(Change change, const fs::path& path, const fs::path& from) {
  pending_.push_back(NameChange{change, path, from, changes_++});
}

void PowerCutFileSystem::folderDurable(const fs::path& folder) {
  std::erase_if(pending_,
                [&](const NameChange& change) { return change.path.parent_path() == folder; });
}

void PowerCutFileSystem::dataWritten(const fs::path& item) {
  struct stat info;
  if (::lstat(item.c_str(), &info) == 0) dataWritten(info);
}

void PowerCutFileSystem::dataWritten(int descriptor) {
  struct stat info;
  if (::fstat(descriptor, &info) == 0) dataWritten(info);
}

void PowerCutFileSystem::dataWritten(const struct stat& info) {
  if (S_ISREG(info.st_mode)) {
    unflushedData_.insert_or_assign(
        {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
        changes_++);
  }
}

void PowerCutFileSystem::durableBefore(std::uint64_t before) {
  std::erase_if(pending_, [&](const NameChange& change) { return change.made < before; });
  std::erase_if(unflushedData_, [&](const auto& written) { return written.second < before; });
}

Status PowerCutFileSystem::watch(const FileCall& call, const std::function<Status()>& proceed) {
  switch (call.operation) {
    case FileOperation::readFile:
    case FileOperation::directoryEntries:
      return proceed();
    case FileOperation::copyItem: {
      Status copied = proceed();
      if (!copied) return copied;
      // The copy and, in a copied folder, every name and file inside it:
      // each name hangs from its own folder, none of them flushed.
      named(Change::made, call.to, {});
      dataWritten(call.to);
      std::error_code ignored;
      if (fs::is_directory(fs::symlink_status(call.to))) {
        for (auto it = fs::recursive_directory_iterator(call.to, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
          named(Change::made, it->path(), {});
          dataWritten(it->path());
        }
      }
      return copied;
    }
    case FileOperation::copyUnnamed: {
      // No name at all: a cut lets it go with the process. Its data is not
      // durable until a flush.
      Status copied = proceed();
      if (copied && call.unnamedCopy() != nullptr) dataWritten(call.unnamedCopy()->descriptor());
      return copied;
    }
    case FileOperation::removeItem: {
      // Moved aside rather than removed, so that a cut can bring it back.
      const fs::path aside = removed_ / std::to_string(++removals_);
      std::error_code ec;
      fs::rename(call.path, aside, ec);
      if (ec) return proceed();
      named(Change::removed, call.path, aside);
      return {};
    }
    default:
      break;
  }
  // Every other call links, renames or flushes: createDirectories flushes
  // each folder it makes into its parent, copyFileNoReplace and
  // writeNewFile flush the file they write.
  cutPoint();
  const std::uint64_t before = changes_;  // a flush covers what came before it
  Status done = proceed();
  if (!done) return done;
  switch (call.operation) {
    case FileOperation::copyFileNoReplace:
      named(Change::made, call.to, {});  // its data is on the disk, its name not yet
      break;
    case FileOperation::writeNewFile:
      named(Change::made, call.path, {});
      break;
    case FileOperation::linkNoReplace:
      named(Change::moved, call.to, call.path);
      break;
    case FileOperation::nameUnnamed:
      named(Change::made, call.to, {});  // its data as durable as it was
      break;
    case FileOperation::replaceItem:
      folderDurable(call.to.parent_path());  // renamed, then the folder flushed
      break;
    case FileOperation::flushFolder:
      folderDurable(call.path);
      break;
    case FileOperation::syncFileSystem:
      durableBefore(before);
      break;
    default:
      break;
  }
  return done;
}

Status PowerCutNotes::noteMaking(std::span<const fs::path> temporaries) {
  const auto held = model_.holdingWatchers();
  model_.passCutPoint();
  Status noted = notes_.noteMaking(temporaries);
  if (noted) model_.notesFlushed();
  return noted;
}

Result<int> PowerCutProcessRunner::run(const fs::path& executable,
                                       const std::vector<std::string>& arguments, RunEffect effect,
                                       std::string* errorOutput) {
  if (effect == RunEffect::changes) model_.passCutPoint();
  return runner_.run(executable, arguments, effect, errorOutput);
}

}  // namespace tarvo::testing
