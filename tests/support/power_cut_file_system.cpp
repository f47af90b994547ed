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
    : ForwardingFileSystem(target),
      removed_(std::move(removed)),
      lockFile_(std::move(lockFile)),
      world_(world) {
  std::error_code ignored;
  fs::create_directories(removed_, ignored);
}

void PowerCutFileSystem::passCutPoint() { cutPoint(); }

void PowerCutFileSystem::notesFlushed() {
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
  pending_.push_back(NameChange{change, path, from});
}

void PowerCutFileSystem::folderDurable(const fs::path& folder) {
  std::erase_if(pending_,
                [&](const NameChange& change) { return change.path.parent_path() == folder; });
}

void PowerCutFileSystem::dataWritten(const fs::path& item) {
  struct stat info;
  if (::lstat(item.c_str(), &info) != 0) return;
  if (S_ISREG(info.st_mode)) {
    unflushedData_.insert(
        {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)});
  }
}

void PowerCutFileSystem::everythingDurable() {
  pending_.clear();
  unflushedData_.clear();
}

Status PowerCutFileSystem::createDirectories(const fs::path& p) {
  cutPoint();  // it flushes each folder it makes into its parent
  return target().createDirectories(p);
}

Status PowerCutFileSystem::copy(const fs::path& from, const fs::path& to, CopyForm form,
                                CopyProgress* progress, std::vector<std::string>& notes) {
  if (form == CopyForm::fileIntoPlace) {
    cutPoint();  // it flushes the copy and links it
    Status copied = target().copy(from, to, form, progress, notes);
    if (copied) named(Change::made, to, {});  // its data is on the disk, its name not yet
    return copied;
  }
  Status copied = target().copy(from, to, form, progress, notes);
  if (!copied) return copied;
  // The copy and, in a copied folder, every name and file inside it: each
  // name hangs from its own folder, none of them flushed.
  named(Change::made, to, {});
  dataWritten(to);
  std::error_code ignored;
  if (fs::is_directory(fs::symlink_status(to))) {
    for (auto it = fs::recursive_directory_iterator(to, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      named(Change::made, it->path(), {});
      dataWritten(it->path());
    }
  }
  return copied;
}

Status PowerCutFileSystem::writeNewFile(const fs::path& to, const FileContent& content,
                                        mode_t mode) {
  cutPoint();  // it flushes the file
  Status written = target().writeNewFile(to, content, mode);
  if (written) named(Change::made, to, {});
  return written;
}

Status PowerCutFileSystem::moveItem(const fs::path& from, const fs::path& to, Replace replace,
                                    const ItemInfo* expected) {
  cutPoint();
  Status moved = target().moveItem(from, to, replace, expected);
  if (!moved) return moved;
  if (replace == Replace::never) {
    named(Change::moved, to, from);
  } else {
    folderDurable(to.parent_path());  // renamed, then the folder flushed
  }
  return moved;
}

Status PowerCutFileSystem::removeItem(const fs::path& p) {
  // Moved aside rather than removed, so that a cut can bring it back.
  const fs::path aside = removed_ / std::to_string(++removals_);
  std::error_code ec;
  fs::rename(p, aside, ec);
  if (ec) return target().removeItem(p);
  named(Change::removed, p, aside);
  return {};
}

Status PowerCutFileSystem::flush(const fs::path& p, Flush scope) {
  cutPoint();
  Status flushed = target().flush(p, scope);
  if (!flushed) return flushed;
  if (scope == Flush::fileSystem) {
    everythingDurable();
  } else {
    folderDurable(p);
  }
  return flushed;
}

Status PowerCutNotes::noteMaking(std::span<const fs::path> temporaries) {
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
