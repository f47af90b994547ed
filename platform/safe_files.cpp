#include "platform/safe_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/paths.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

// ".migrating-0123456789abcdef.partial": hidden, says what it is, and short
// enough beside any name limit.
constexpr std::string_view temporaryPrefix = ".migrating-";
constexpr std::string_view temporarySuffix = ".partial";
constexpr std::size_t temporaryRandomDigits = 16;
constexpr std::string_view hexDigits = "0123456789abcdef";

constexpr std::string_view noRandomnessText = "Couldn't choose a temporary name";

// A batch holds at most this many unnamed copies open, and leaves this many
// descriptors of the process's limit to everything else it opens.
constexpr std::size_t maxUnnamedPerBatch = 1024;
constexpr rlim_t descriptorsKeptFree = 256;

// How many unnamed copies one batch may hold open, asked when the batch is
// made. Two batches are held at once at most (one flushed while the next is
// copied): the soft limit of open files is raised toward what that takes,
// as far as the hard limit allows (the process's children inherit the
// raised limit, which changes nothing for a tool that opens few files).
std::size_t unnamedPerBatch() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  constexpr rlim_t wanted = 2 * maxUnnamedPerBatch + descriptorsKeptFree;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    }
  }
  if (limit.rlim_cur == RLIM_INFINITY) return maxUnnamedPerBatch;
  if (limit.rlim_cur <= descriptorsKeptFree) return 0;
  return std::min(maxUnnamedPerBatch,
                  static_cast<std::size_t>((limit.rlim_cur - descriptorsKeptFree) / 2));
}

// Eight random bytes from the kernel: getrandom, else /dev/urandom.
std::optional<std::uint64_t> randomBits() {
  std::uint64_t bits = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&bits);
  std::size_t have = 0;
  while (have < sizeof bits) {
    ssize_t got = ::getrandom(bytes + have, sizeof bits - have, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    have += static_cast<std::size_t>(got);
  }
  if (have == sizeof bits) return bits;

  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  have = 0;
  while (have < sizeof bits) {
    ssize_t got = ::read(fd, bytes + have, sizeof bits - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (have == sizeof bits) return bits;
  return std::nullopt;
}

// The temporary name that `bits` spell, in `folder`.
fs::path temporaryNamed(const fs::path& folder, std::uint64_t bits) {
  std::string name(temporaryPrefix);
  for (std::size_t i = 0; i < temporaryRandomDigits; ++i) {
    name.push_back(hexDigits[(bits >> (4 * i)) & 0xf]);
  }
  name.append(temporarySuffix);
  // As folder / name, in one step: a batch makes a thousand of these.
  if (folder.empty()) return name;
  return appendingPathComponent(folder, name);
}

// A fresh temporary location in `folder`, the folder of the final name, so
// that linking it into place never crosses file systems.
Result<fs::path> temporaryIn(const fs::path& folder) {
  std::optional<std::uint64_t> bits = randomBits();
  if (!bits) return errorFromErrno(noRandomnessText, errno != 0 ? errno : EIO);
  return temporaryNamed(folder, *bits);
}

// The `n`th of the names drawn from one random `seed`: splitmix64, whose
// outputs for distinct `n` are distinct, so a batch's names never repeat one
// another, and each is as hard to guess as the seed. A name met by chance is
// refused by O_EXCL all the same (EEXIST).
std::uint64_t nthName(std::uint64_t seed, std::uint64_t n) {
  std::uint64_t z = seed + (n + 1) * 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

Result<fs::path> temporaryBeside(const fs::path& finalPath) {
  return temporaryIn(finalPath.parent_path());
}

// A fresh temporary location beside `finalPath`, noted before it is used.
Result<fs::path> notedTemporaryBeside(const fs::path& finalPath, TemporaryNotes* notes) {
  Result<fs::path> temporary = temporaryBeside(finalPath);
  if (!temporary) return temporary;
  if (notes != nullptr) {
    if (Status noted = notes->noteMaking(*temporary); !noted) return noted.error();
  }
  return temporary;
}

// After a failed operation that may have left `temporary` behind. EEXIST
// means the name belonged to something else before we came: not ours to remove.
void discardTemporary(FileSystem& files, const fs::path& temporary, const Error& failure,
                      TemporaryNotes* notes) {
  if (failure.code == EEXIST) {
    if (notes != nullptr) notes->noteNotOurs(temporary);
    return;
  }
  if (files.itemExists(temporary)) {
    // Best effort: a leftover never stands under a final name, and the run
    // lock removes it when it was noted (migration/run_lock.h).
    (void)files.removeItem(temporary);
  }
}

}  // namespace

bool isTemporaryName(std::string_view name) {
  if (name.size() != temporaryPrefix.size() + temporaryRandomDigits + temporarySuffix.size()) {
    return false;
  }
  if (!name.starts_with(temporaryPrefix) || !name.ends_with(temporarySuffix)) return false;
  std::string_view digits = name.substr(temporaryPrefix.size(), temporaryRandomDigits);
  return digits.find_first_not_of(hexDigits) == std::string_view::npos;
}

Result<CopyOutcome> copyItemSafely(FileSystem& files, const fs::path& from, const fs::path& to,
                                   TemporaryNotes* notes) {
  if (files.itemExists(to)) return CopyOutcome::destinationExists;
  const fs::path folder = to.parent_path();
  // A file is copied as an unnamed file, flushed, and named once complete:
  // no temporary name at all, and nothing left should the process die.
  const Status direct = files.copyFileNoReplace(from, to);
  if (direct) {
    if (Status flushed = files.flushFolder(folder); !flushed) return flushed.error();
    return CopyOutcome::copied;
  }
  if (direct.error().code == EEXIST) return CopyOutcome::destinationExists;
  if (direct.error().code != EOPNOTSUPP) return direct.error();
  // A folder, a link, or a file system without unnamed files: a batch of one.
  CopyBatch batch(files, folder, notes);
  if (Result<fs::path> temporary = batch.add(from, to.filename().native()); !temporary) {
    return temporary.error();
  }
  const CopyBatch::Committed committed = batch.commit();
  if (committed.failure) return *committed.failure;
  return committed.states.front() == CopyBatch::State::named ? CopyOutcome::copied
                                                             : CopyOutcome::destinationExists;
}

// The flushes of a batch's data, on one thread of the batch's own: started
// at the first flush, handed each flush in turn, and ended by the
// destructor once the flush under way (if any) is over. It calls nothing but
// the file system's flush of the folder's file system.
class CopyBatch::Flusher {
 public:
  Flusher(FileSystem& files, fs::path folder) : files_(files), folder_(std::move(folder)) {}
  ~Flusher() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;

  // Begins a flush. Where no thread can be had, the flush is made here.
  void start() {
    if (!thread_.joinable() && !threadless_) {
      try {
        thread_ = std::thread([this] { work(); });
      } catch (const std::system_error&) {
        threadless_ = true;
      }
    }
    if (threadless_) {
      flush();
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      state_ = State::asked;
    }
    changed_.notify_all();
  }

  // The outcome of the flush begun, once it is over; what it threw (memory
  // that ran out) is thrown here.
  Status wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return state_ == State::done; });
    state_ = State::idle;
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    return std::exchange(outcome_, Status());
  }

 private:
  enum class State { idle, asked, done };

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return state_ == State::asked || ending_; });
      if (state_ != State::asked) return;
      lock.unlock();
      flush();
      lock.lock();
    }
  }

  // Flushes and hands the outcome over (the lock not held).
  void flush() {
    Status outcome;
    std::exception_ptr thrown;
    try {
      outcome = files_.syncFileSystem(folder_);
    } catch (...) {
      thrown = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      outcome_ = std::move(outcome);
      thrown_ = thrown;
      state_ = State::done;
    }
    changed_.notify_all();
  }

  FileSystem& files_;
  const fs::path folder_;
  std::thread thread_;
  bool threadless_ = false;  // no thread could be started: flushes made by start()
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::idle;
  bool ending_ = false;
  Status outcome_;
  std::exception_ptr thrown_;
};

CopyBatch::CopyBatch(FileSystem& files, fs::path folder, TemporaryNotes* notes)
    : files_(files),
      folder_(std::move(folder)),
      notes_(notes),
      unnamedPerBatch_(unnamedPerBatch()) {}

CopyBatch::~CopyBatch() {
  // The flush under way is over before anything it covers is removed. An
  // unnamed copy goes with its object.
  flusher_.reset();
  for (const Copy& copy : flushing_) removeTemporary(copy.temporary);
  for (const Copy& copy : copies_) removeTemporary(copy.temporary);
}

void CopyBatch::removeTemporary(const fs::path& temporary) {
  // Best effort: a leftover never stands under a final name, and the run
  // lock removes it when it was noted (migration/run_lock.h).
  if (temporary.empty()) return;  // an unnamed copy
  if (files_.itemExists(temporary)) (void)files_.removeItem(temporary);
}

std::size_t CopyBatch::unnamedRoom() const {
  if (unnamedRefused_ || heldUnnamed_ >= unnamedPerBatch_) return 0;
  return unnamedPerBatch_ - heldUnnamed_;
}

Status CopyBatch::reserve(std::size_t count, std::size_t files) {
  // The names used so far are done with.
  reserved_.erase(reserved_.begin(),
                  reserved_.begin() + static_cast<std::ptrdiff_t>(nextReserved_));
  nextReserved_ = 0;
  // The files among them that will be unnamed copies need no name: the
  // copies are those of a batch still to begin, which has all its room.
  const std::size_t unnamed = unnamedRefused_ ? 0 : std::min({files, count, unnamedPerBatch_});
  const std::size_t named = count - unnamed;
  unreserved_ = unnamed;
  if (named == 0) return {};
  std::vector<fs::path> fresh;
  fresh.reserve(named);
  // One draw from the kernel for the whole batch.
  std::optional<std::uint64_t> seed = randomBits();
  if (!seed) return errorFromErrno(noRandomnessText, errno != 0 ? errno : EIO);
  for (std::size_t i = 0; i < named; ++i) {
    fresh.push_back(temporaryNamed(folder_, nthName(*seed, i)));
  }
  if (notes_ != nullptr) {
    if (Status noted = notes_->noteMaking(fresh); !noted) return noted;
  }
  reserved_.insert(reserved_.end(), std::make_move_iterator(fresh.begin()),
                   std::make_move_iterator(fresh.end()));
  return {};
}

Result<fs::path> CopyBatch::add(const fs::path& from, std::string name, ItemKind kind) {
  if (kind == ItemKind::file && unnamedRoom() > 0) {
    Result<std::unique_ptr<UnnamedFile>> unnamed = files_.copyUnnamed(from, folder_);
    if (unnamed) {
      if (copies_.empty()) copies_.reserve(reservedCopies());
      copies_.push_back(Copy{{}, std::move(*unnamed), std::move(name)});
      ++heldUnnamed_;
      if (unreserved_ > 0) --unreserved_;
      return fs::path();
    }
    const int err = unnamed.error().code;
    // No unnamed files on this file system (or the file turned into
    // something else since it was looked at): named copies from now on.
    if (err == EOPNOTSUPP) unnamedRefused_ = true;
    // No descriptor left to hold it: this one is named.
    if (err != EOPNOTSUPP && err != EMFILE && err != ENFILE) return unnamed.error();
  }
  if (nextReserved_ == reserved_.size()) {
    // The files of the batch that were to be unnamed need names now: all
    // of them noted at once, with one flush.
    if (Status reserved = reserve(std::max<std::size_t>(unreserved_, 1)); !reserved) {
      return reserved.error();
    }
  }
  fs::path temporary = reserved_[nextReserved_++];
  if (Status copied = files_.copyItem(from, temporary); !copied) {
    if (copied.error().code == EEXIST) {
      // The name belonged to something else before we came: not ours.
      if (notes_ != nullptr) notes_->noteNotOurs(temporary);
    } else {
      removeTemporary(temporary);
    }
    return copied.error();
  }
  if (copies_.empty()) copies_.reserve(reservedCopies());
  copies_.push_back(Copy{std::move(temporary), nullptr, std::move(name)});
  return copies_.back().temporary;
}

std::size_t CopyBatch::reservedCopies() const {
  // Room for the batch's reserved copies at once: no copy moves as it grows.
  return reserved_.size() - nextReserved_ + unnamedRoom() + 1;
}

void CopyBatch::discardLast() {
  if (copies_.empty()) return;
  if (copies_.back().unnamed) --heldUnnamed_;
  removeTemporary(copies_.back().temporary);
  copies_.pop_back();
}

CopyBatch::Committed CopyBatch::commit() {
  if (copies_.empty()) return {};
  // Every copy's data on the disk before any of them has a name.
  const Status flushed = files_.syncFileSystem(folder_);
  heldUnnamed_ = 0;
  return name(std::exchange(copies_, {}), flushed);
}

void CopyBatch::beginCommit() {
  if (copies_.empty()) return;
  if (!flusher_) flusher_ = std::make_unique<Flusher>(files_, folder_);
  // The flush begins once the copies it covers are made: it covers their data.
  flushing_ = std::exchange(copies_, {});
  heldUnnamed_ = 0;  // the next batch's own
  flusher_->start();
  committing_ = true;
}

CopyBatch::Committed CopyBatch::finishCommit() {
  if (!committing_) return {};
  // Should the wait throw, the copies stay, and the destructor removes them.
  const Status flushed = flusher_->wait();
  committing_ = false;
  return name(std::exchange(flushing_, {}), flushed);
}

CopyBatch::Committed CopyBatch::name(std::vector<Copy> copies, const Status& flushed) {
  Committed result;
  result.states.assign(copies.size(), State::notNamed);
  if (copies.empty()) return result;
  if (!flushed) {
    // The unnamed copies go with `copies`.
    for (const Copy& copy : copies) removeTemporary(copy.temporary);
    result.failure = flushed.error();
    return result;
  }
  std::optional<std::size_t> firstNamed;
  std::size_t next = 0;
  bool temporaryNamed = false;
  for (; next < copies.size(); ++next) {
    Copy& copy = copies[next];
    const fs::path to = appendingPathComponent(folder_, copy.name);
    const Status linked = copy.unnamed ? files_.nameUnnamed(*copy.unnamed, to)
                                       : files_.linkNoReplace(copy.temporary, to);
    if (linked) {
      result.states[next] = State::named;
      if (!firstNamed) firstNamed = next;
      if (!copy.unnamed) temporaryNamed = true;
      continue;
    }
    // The copy is ours whatever the cause; on EEXIST it is the final name
    // that belongs to someone else, and it is kept.
    removeTemporary(copy.temporary);
    copy.unnamed.reset();
    if (linked.error().code == EEXIST) {
      result.states[next] = State::destinationExists;
      continue;
    }
    result.failure = linked.error();
    result.failedCopy = next++;
    break;
  }
  for (; next < copies.size(); ++next) removeTemporary(copies[next].temporary);
  if (notes_ != nullptr && temporaryNamed) {
    std::vector<fs::path> named;
    named.reserve(copies.size());
    for (std::size_t i = 0; i < copies.size(); ++i) {
      if (result.states[i] == State::named && !copies[i].unnamed) {
        named.push_back(std::move(copies[i].temporary));
      }
    }
    notes_->noteGone(named);
  }
  // The names on the disk, once for the whole batch.
  if (firstNamed) {
    if (Status flushed = files_.flushFolder(folder_); !flushed && !result.failure) {
      result.failure = flushed.error();
      result.failedCopy = *firstNamed;
    }
  }
  return result;
}

namespace {

// Writes `content` under a fresh noted temporary name beside `path` and hands
// it to `replace`; the temporary does not stay whatever the outcome.
Status writeThenReplace(FileSystem& files, const fs::path& path, const FileContent& content,
                        mode_t mode, TemporaryNotes* notes,
                        const std::function<Status(const fs::path& temporary)>& replace) {
  Result<fs::path> temporary = notedTemporaryBeside(path, notes);
  if (!temporary) return temporary.error();
  if (Status written = files.writeNewFile(*temporary, content, mode); !written) {
    discardTemporary(files, *temporary, written.error(), notes);
    return written;
  }
  if (Status replaced = replace(*temporary); !replaced) {
    // Ours, whatever the cause. After a rename that worked but a folder
    // flush that did not, it is gone and the new content stands.
    if (files.itemExists(*temporary)) (void)files.removeItem(*temporary);  // best effort
    return replaced;
  }
  return {};
}

}  // namespace

Status replaceFileAtomically(FileSystem& files, const fs::path& path, const FileContent& content,
                             mode_t newFileMode, TemporaryNotes* notes) {
  return writeFileAtomically(files, path, content, files.permissionBits(path).value_or(newFileMode),
                             notes);
}

Status writeFileAtomically(FileSystem& files, const fs::path& path, const FileContent& content,
                           mode_t mode, TemporaryNotes* notes) {
  return writeThenReplace(files, path, content, mode, notes, [&](const fs::path& temporary) {
    return files.replaceItem(temporary, path);
  });
}

Status replaceFileIfUnchanged(FileSystem& files, const fs::path& path, const FileContent& content,
                              const ItemInfo& expected, TemporaryNotes* notes) {
  const mode_t mode = files.permissionBits(path).value_or(0644);
  return writeThenReplace(files, path, content, mode, notes, [&](const fs::path& temporary) {
    return files.replaceItemIfUnchanged(temporary, path, expected);
  });
}

Status writeFileIfUnchanged(FileSystem& files, const fs::path& path, const FileContent& content,
                            mode_t mode, const std::optional<ItemInfo>& expected,
                            TemporaryNotes* notes) {
  return writeThenReplace(files, path, content, mode, notes, [&](const fs::path& temporary) {
    if (expected) return files.replaceItemIfUnchanged(temporary, path, *expected);
    Status linked = files.linkNoReplace(temporary, path);
    if (!linked && linked.error().code == EEXIST) {
      // Made by another writer since it was found absent.
      Error changed = linked.error();
      changed.code = ESTALE;
      return Status(changed);
    }
    if (!linked) return linked;
    return files.syncFileSystem(path);
  });
}

}  // namespace tarvo
