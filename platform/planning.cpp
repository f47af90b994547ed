/*
 * Answers questions about files from records laid over the real file system: the planned items,
 * each with its info and the real path its contents come from, and the real names taken away. A
 * private folder, once made, is kept apart, and changes to paths inside it are really carried out.
 * A change elsewhere is checked first and then touches only the records, so a refused one leaves
 * them as they were. Later steps build on what earlier ones recorded, so the steps must come in
 * the order of a real run, and no lock guards the records. Tools that do more than read are
 * answered with exit code 0 instead of being run.
 */
#include "platform/planning.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/paths.h"
#include "base/text.h"
#include "platform/file_system_texts.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

// The real file system's texts, so that a plan's cause reads like the run's.
// A plan's texts show paths as they are, unescaped.
using namespace fileSystemTexts;
using Operation = Error::Operation;

constexpr std::string_view nothingThereText = "nothing at {}";
constexpr std::string_view notWrittenText = "{} is only planned, not written";
// Counted from 0 at the item being copied: folders at depths 0 to 255 are entered, one at depth
// 256 is refused with ELOOP. This bounds the recursion of checkCopyable().
constexpr int maxFolderDepth = 256;

// The error of a failed `operation` on `path`: `text` with the path in its
// slot, then the system's cause.
Error failure(std::string_view text, const fs::path& path, Operation operation, int err) {
  return errorFromErrno(formatted(text, path.native()), err, operation, path.native());
}

// `text` with the path in its slot and nothing added: a plan's own answer.
Error plannedError(std::string_view text, const fs::path& path, Operation operation, int err) {
  return Error{formatted(text, path.native()), err, operation, path.native()};
}

// The "/" after the folder's name keeps out neighbours that merely begin alike: "/a/b" is under
// "/a", but "/ab" is not, and neither is "/a" itself. Only the text is compared; no links or dots
// are resolved.
bool isUnder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace

Result<std::unique_ptr<PrivateFolder>> PlanningFileSystem::makePrivateFolder() {
  Result<std::unique_ptr<PrivateFolder>> folder = target().makePrivateFolder();
  // Remembered only on success, and only the latest folder: a second call replaces the path that
  // passesThrough() compares with.
  if (folder) scratch_ = (*folder)->path();
  return folder;
}

bool PlanningFileSystem::passesThrough(const fs::path& path) const {
  return scratch_ && isUnder(path.native(), scratch_->native());
}

// The key is the path's text as given, so "/a/b" and "/a/./b" count as different items. The
// pointer leads into planned_ and must not be used after that entry is erased.
const PlanningFileSystem::Planned* PlanningFileSystem::planned(const fs::path& path) const {
  if (planned_.empty()) return nullptr;
  auto found = planned_.find(path.native());
  return found == planned_.end() ? nullptr : &found->second;
}

// One mark on a folder is enough for what lies in it: with "/a" removed, a question about "/a/b/c"
// looks up "/a/b/c", then "/a/b", then finds "/a". Callers ask planned() as well, because this
// looks at the marks alone.
bool PlanningFileSystem::removedReal(const fs::path& path) const {
  if (removed_.empty()) return false;
  // The item, or a folder it lies in, was removed by the plan.
  for (fs::path at = path; !at.empty(); at = at.parent_path()) {
    if (removed_.contains(at.native())) return true;
    // The parent of "/" is "/" again, so without this stop the walk up an absolute path would
    // never end.
    if (at == at.parent_path()) break;
  }
  return false;
}

// Does not look at the removal marks: an unplanned path comes back as itself even when the plan
// removed it, so callers that read must ask removedReal() too.
std::optional<fs::path> PlanningFileSystem::contentsOf(const fs::path& path) const {
  if (const Planned* item = planned(path)) {
    if (item->origin.empty()) return std::nullopt;
    return item->origin;
  }
  return path;
}

// A name that was removed and is now made again loses its mark; an item planned earlier under the
// same name is replaced.
void PlanningFileSystem::plan(const fs::path& path, Planned item) {
  removed_.erase(path.native());
  planned_[path.native()] = std::move(item);
}

void PlanningFileSystem::forget(const fs::path& path) {
  const std::string& key = path.native();
  auto at = planned_.lower_bound(key);
  while (at != planned_.end() && (at->first == key || isUnder(at->first, key))) {
    at = planned_.erase(at);
  }
}

Result<ItemInfo> PlanningFileSystem::lookAt(const fs::path& path, Look look) {
  if (passesThrough(path)) return target().lookAt(path, look);
  if (const Planned* item = planned(path)) {
    // A copied link leads where its original leads, with its original's text.
    if (item->info.kind == ItemKind::link && !item->origin.empty() && look != Look::item &&
        look != Look::forPresence) {
      return target().lookAt(item->origin, look);
    }
    // The info recorded when the item was planned, not a fresh look at the disk, where nothing
    // need exist under this name.
    return item->info;
  }
  if (removedReal(path)) return plannedError(nothingThereText, path, Operation::stat, ENOENT);
  return target().lookAt(path, look);
}

Result<std::vector<std::string>> PlanningFileSystem::directoryEntries(const fs::path& folder) {
  if (passesThrough(folder)) return target().directoryEntries(folder);
  std::vector<std::string> names;
  const Planned* item = planned(folder);
  if (item != nullptr && item->info.kind != ItemKind::folder) {
    return failure(listFailedText, folder, Operation::list, ENOTDIR);
  }
  if (item == nullptr) {
    if (removedReal(folder)) return failure(listFailedText, folder, Operation::list, ENOENT);
    Result<std::vector<std::string>> real = target().directoryEntries(folder);
    if (!real) return real;
    for (std::string& name : *real) {
      // The test is made on the full path, since removed_ holds whole paths and not bare names.
      if (!removedReal(appendingPathComponent(folder, name))) names.push_back(std::move(name));
    }
  } else if (!item->origin.empty()) {
    // A planned copy or move of a real folder holds what the original holds.
    Result<std::vector<std::string>> real = target().directoryEntries(item->origin);
    if (real) names = std::move(*real);
  }
  // Keys that share a prefix stand together in the ordered map, so the loop can start at the first
  // and stop at the first that differs. The "/" at the end of the prefix leaves out the folder
  // itself and names such as "/a-b" beside "/a".
  const std::string prefix = joined(folder, '/');
  for (auto at = planned_.lower_bound(prefix);
       at != planned_.end() && at->first.compare(0, prefix.size(), prefix) == 0; ++at) {
    const std::string rest = at->first.substr(prefix.size());
    // Only direct children are listed: for the prefix "/a/", the key "/a/b" leaves "b", while
    // "/a/b/c" leaves "b/c" and is skipped.
    if (rest.find('/') != std::string::npos) continue;
    // A planned item may stand where a real one is, as after a move that replaces a file; the name
    // must still appear once.
    if (std::find(names.begin(), names.end(), rest) == names.end()) names.push_back(rest);
  }
  return names;
}

Result<std::unique_ptr<FileText>> PlanningFileSystem::readContents(const fs::path& path,
                                                                   std::uintmax_t maxBytes,
                                                                   Hold hold) {
  if (passesThrough(path)) return target().readContents(path, maxBytes, hold);
  std::optional<fs::path> contents = contentsOf(path);
  if (!contents) return plannedError(notWrittenText, path, Operation::read, EIO);
  if (planned(path) == nullptr && removedReal(path)) {
    return failure(openFailedText, path, Operation::open, ENOENT);
  }
  // For a planned item this reads the origin without asking whether the plan removed it. After a
  // move the origin is marked removed, but its bytes are still on the disk under the old name, and
  // that is where they must be read.
  return target().readContents(*contents, maxBytes, hold);
}

Result<bool> PlanningFileSystem::compareContents(const fs::path& path,
                                                 const ComparedContent& compared) {
  std::optional<fs::path> contents = contentsOf(path);
  if (!contents) return plannedError(notWrittenText, path, Operation::read, EIO);
  if (compared.file != nullptr) {
    // Both sides are turned into real paths before the real comparison. With "/b" planned as a
    // copy of "/a", comparing "/b" with "/a" reads "/a" on both sides.
    std::optional<fs::path> other = contentsOf(*compared.file);
    if (!other) return plannedError(notWrittenText, *compared.file, Operation::read, EIO);
    return target().compareContents(*contents, ComparedContent{&*other, nullptr});
  }
  if (planned(path) == nullptr && removedReal(path)) {
    return failure(openFailedText, path, Operation::open, ENOENT);
  }
  return target().compareContents(*contents, compared);
}

// The order of the checks decides which error is seen: a name already taken gives EEXIST even when
// its folder could not be written.
Status PlanningFileSystem::checkNewName(const fs::path& to, std::string_view text,
                                        const fs::path& item, Error::Operation operation) {
  const auto refused = [&](int err) { return failure(text, item, operation, err); };
  if (itemExists(to)) return refused(EEXIST);
  const fs::path folder = to.parent_path();
  Result<ItemInfo> parent = itemInfo(folder);
  // Hands on the error number of the look at the parent, so a missing folder is refused as
  // missing.
  if (!parent) return refused(parent.error().code);
  if (parent->kind != ItemKind::folder) {
    // A link to a folder is a folder to create names in.
    if (parent->kind != ItemKind::link || isDirectory(folder) != std::optional<bool>(true)) {
      return refused(ENOTDIR);
    }
  }
  // A folder the plan made is the user's to write in; a real one must let
  // this process write (for root it always does).
  if (planned(folder) == nullptr && ::access(folder.c_str(), W_OK | X_OK) != 0) {
    return refused(errno);
  }
  return {};
}

// Goes through the tree depth first and ends at the first item that fails, whose error is returned
// and names that inner item rather than the top one.
Status PlanningFileSystem::checkCopyable(const fs::path& from, int depth) {
  Result<ItemInfo> info = itemInfo(from);
  if (!info) return failure(copyFailedText, from, Operation::copy, info.error().code);
  switch (info->kind) {
    case ItemKind::link:
      // A link passes without a look at where it leads, so one that leads nowhere can be copied as
      // well.
      return {};
    case ItemKind::file:
      // access() asks the real disk, where a planned file need not exist under this name, so only
      // unplanned files are tested.
      if (planned(from) == nullptr && ::access(from.c_str(), R_OK) != 0) {
        return failure(openFailedText, from, Operation::open, errno);
      }
      return {};
    case ItemKind::folder: {
      // Tested before the folder is listed, so that a tree that is too deep ends here and not in
      // ever deeper calls.
      if (depth >= maxFolderDepth) {
        return plannedError(copyNestedTooDeeplyText, from, Operation::copy, ELOOP);
      }
      Result<std::vector<std::string>> names = directoryEntries(from);
      if (!names) return names.error();
      for (const std::string& name : *names) {
        if (Status inner = checkCopyable(appendingPathComponent(from, name), depth + 1); !inner) {
          return inner;
        }
      }
      return {};
    }
    case ItemKind::other:
      break;
  }
  return failure(copyUnsupportedKindText, from, Operation::copy, EOPNOTSUPP);
}

Result<std::vector<ExtendedAttribute>> PlanningFileSystem::extendedAttributes(
    const fs::path& path) {
  if (passesThrough(path)) return target().extendedAttributes(path);
  // A planned copy has its origin's; a planned folder or written file none.
  if (const Planned* item = planned(path)) {
    if (item->origin.empty()) return std::vector<ExtendedAttribute>();
    return target().extendedAttributes(item->origin);
  }
  if (removedReal(path)) return plannedError(nothingThereText, path, Operation::stat, ENOENT);
  return target().extendedAttributes(path);
}

Status PlanningFileSystem::createDirectories(const fs::path& folder) {
  if (passesThrough(folder)) return target().createDirectories(folder);
  const auto refused = [&](int err) {
    return failure(createFolderFailedText, folder, Operation::makeFolder, err);
  };
  std::vector<fs::path> missing;
  fs::path at = folder;
  // Climbs to the nearest item that exists and collects the missing folders, deepest first. For
  // "/a/b/c" with only "/a" present, missing holds "/a/b/c" and "/a/b", and `at` ends as "/a".
  while (!at.empty() && !itemExists(at)) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
    at = at.parent_path();
  }
  // A relative path none of whose folders exists runs out of parents: "x/y" leads to "x" and then
  // to the empty path.
  if (at.empty()) return refused(ENOENT);
  if (isDirectory(at) != std::optional<bool>(true)) {
    // With nothing missing, the item in the way has the wanted name itself, hence EEXIST;
    // otherwise it is a parent that is no folder, hence ENOTDIR.
    return refused(missing.empty() ? EEXIST : ENOTDIR);
  }
  if (missing.empty()) return {};
  // Only this folder needs the test, because the ones below it are all to be made by the plan.
  if (planned(at) == nullptr && ::access(at.c_str(), W_OK | X_OK) != 0) return refused(errno);
  ItemInfo made;
  made.kind = ItemKind::folder;
  made.mode = 0755;
  // Backwards through the list, so that each parent is planned before the folder inside it.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) plan(*it, Planned{made, {}});
  return {};
}

Status PlanningFileSystem::copy(const fs::path& from, const fs::path& to, CopyForm form,
                                CopyProgress* progress, CopyReport& report) {
  // Only the destination decides: a copy from the private folder to a place outside it is planned,
  // with the file in the private folder as its origin.
  if (passesThrough(to)) return target().copy(from, to, form, progress, report);
  // A planned copy is known by its name: one to be made unnamed is made
  // under a temporary name instead, as on a file system without unnamed
  // files.
  if (form == CopyForm::unnamedHeld) {
    return plannedError(createCopyFailedText, from, Operation::copy, EOPNOTSUPP);
  }
  if (form == CopyForm::fileIntoPlace) {
    Result<ItemInfo> info = itemInfo(from);
    if (!info) return failure(openFailedText, from, Operation::open, info.error().code);
    // As the real one: anything but a regular file goes the other way.
    if (info->kind != ItemKind::file) {
      return plannedError(notRegularFileText, from, Operation::copy, EOPNOTSUPP);
    }
  }
  if (Status copyable = checkCopyable(from, 0); !copyable) return copyable;
  if (Status free = checkNewName(to, createCopyFailedText, from, Operation::copy); !free) {
    return free;
  }
  Result<ItemInfo> info = itemInfo(from);
  if (!info) return failure(copyFailedText, from, Operation::copy, info.error().code);
  // Resolved now, so that an origin is a real path and never another planned one: after "/a" is
  // copied to "/b" and "/b" to "/c", the origin of "/c" is "/a". A source without contents gives a
  // copy without them.
  std::optional<fs::path> origin = contentsOf(from);
  plan(to, Planned{*info, origin.value_or(fs::path())});
  return {};
}

Status PlanningFileSystem::writeNewFile(const fs::path& to, const FileContent& content,
                                        mode_t mode) {
  if (passesThrough(to)) return target().writeNewFile(to, content, mode);
  // The content is not made: nobody reads a planned file's bytes.
  if (Status free = checkNewName(to, writeFailedText, to, Operation::write); !free) return free;
  ItemInfo made;
  made.kind = ItemKind::file;
  made.mode = 0644;
  // The empty origin marks contents that do not exist: a later read is refused with EIO, and the
  // extended attributes come back as an empty list.
  plan(to, Planned{made, {}});
  return {};
}

Status PlanningFileSystem::moveItem(const fs::path& from, const fs::path& to, Replace replace,
                                    const ItemInfo* expected) {
  if (passesThrough(to)) return target().moveItem(from, to, replace, expected);
  if (replace == Replace::never) {
    if (!itemExists(from)) return failure(moveItemFailedText, from, Operation::link, ENOENT);
    if (Status free = checkNewName(to, moveItemFailedText, from, Operation::link); !free) {
      return free;
    }
  } else if (replace == Replace::ifUnchanged) {
    Result<ItemInfo> now = fileInfo(to);
    // `expected` is looked into here, so it must not be null for Replace::ifUnchanged. A file that
    // is gone or cannot be looked at counts as changed.
    if (!now || !sameVersion(*now, *expected)) {
      return plannedError(changedSinceReadText, to, Operation::rename, ESTALE);
    }
  }
  // Other values of `replace` arrive here with nothing asked about `to`; planMove() itself still
  // refuses a `from` that does not exist.
  return planMove(from, to);
}

Status PlanningFileSystem::planMove(const fs::path& from, const fs::path& to) {
  Result<ItemInfo> info = itemInfo(from);
  if (!info) return failure(moveItemFailedText, from, Operation::rename, info.error().code);
  // Taken before any record changes, because the forget() calls below erase the entry that this
  // reads.
  Planned moved{*info, contentsOf(from).value_or(fs::path())};
  // What was planned under the old name moves with it.
  std::vector<std::pair<std::string, Planned>> inside;
  const std::string prefix = joined(from, '/');
  for (auto at = planned_.lower_bound(prefix);
       at != planned_.end() && at->first.compare(0, prefix.size(), prefix) == 0; ++at) {
    // Swaps the front of the path and keeps the rest: moving "/a" to "/b", the key "/a/x" is cut
    // to "/x" and becomes "/b/x".
    inside.emplace_back(joined(to, std::string_view(at->first).substr(from.native().size())),
                        at->second);
  }
  // Must be asked before forget(from), after which the answer would be no in every case.
  const bool wasPlanned = planned(from) != nullptr;
  forget(from);
  // Clears the destination before anything is planned there; done after the lines below, it would
  // erase the item just moved.
  forget(to);
  if (!wasPlanned) removed_.insert(from.native());
  plan(to, std::move(moved));
  for (auto& [path, item] : inside) planned_[path] = std::move(item);
  return {};
}

Status PlanningFileSystem::removeItem(const fs::path& path) {
  if (passesThrough(path)) return target().removeItem(path);
  if (!itemExists(path)) return failure(removeFailedText, path, Operation::remove, ENOENT);
  const bool wasPlanned = planned(path) != nullptr;
  forget(path);
  if (!wasPlanned) removed_.insert(path.native());
  return {};
}

Status PlanningFileSystem::flush(const fs::path&, Flush) { return {}; }

Result<int> PlanningProcessRunner::run(const fs::path& executable,
                                       const std::vector<std::string>& arguments, RunEffect effect,
                                       std::string* errorOutput) {
  if (effect == RunEffect::readsOnly) return real_.run(executable, arguments, effect, errorOutput);
  // `errorOutput` is left as the caller passed it, so a tool that was not run adds no text there.
  return 0;
}

}  // namespace tarvo
