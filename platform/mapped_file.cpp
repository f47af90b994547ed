#include "platform/mapped_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/text.h"
#include "platform/file_system_texts.h"

namespace tarvo {

namespace {

// The mappings alive, for the signal handler: each slot a range [begin,
// end) or begin 0 (free), and whether a page of it was replaced by zeros.
// Only lock-free atomics, which a signal handler may read and write. A
// range is published end first and withdrawn begin first, so that a handler
// that sees a begin sees its end.
struct GuardSlot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> cut{false};
};
// More than the files a run reads at once (two indexes); a mapping that
// finds no free slot is not made, and the file is read instead.
constexpr std::size_t guardSlotCount = 16;
GuardSlot guardSlots[guardSlotCount];
std::uintptr_t pageSize = 4096;
struct sigaction previousBusAction;

// A look at a page past the end of a file that shrank: zeros in place of
// the rest of the mapping, and the look is made again. Any other SIGBUS
// goes where it went before.
void onBusError(int signal, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (GuardSlot& slot : guardSlots) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
    if (begin == 0 || at < begin || at >= end) continue;
    const std::uintptr_t page = at & ~(pageSize - 1);
    char* const pageStart = static_cast<char*>(info->si_addr) - (at - page);
    void* zeros =
        ::mmap(pageStart, end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      slot.cut.store(true, std::memory_order_release);
      return;
    }
    break;
  }
  if ((previousBusAction.sa_flags & SA_SIGINFO) != 0 && previousBusAction.sa_sigaction != nullptr) {
    previousBusAction.sa_sigaction(signal, info, context);
    return;
  }
  if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
    previousBusAction.sa_handler(signal);
    return;
  }
  // The default action: the look is made again and ends the process, as it
  // would have without this handler.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  (void)::sigaction(SIGBUS, &fallback, nullptr);
}

// Installs the handler once per process; false when it cannot be.
bool guardInstalled() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) pageSize = static_cast<std::uintptr_t>(page);
    struct sigaction action = {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    installed = ::sigaction(SIGBUS, &action, &previousBusAction) == 0;
  });
  return installed;
}

GuardSlot* takeSlot(std::uintptr_t begin, std::uintptr_t end) {
  static std::mutex taking;  // between threads; the handler only reads
  const std::lock_guard<std::mutex> lock(taking);
  for (GuardSlot& slot : guardSlots) {
    if (slot.begin.load(std::memory_order_acquire) != 0) continue;
    slot.cut.store(false, std::memory_order_relaxed);
    slot.end.store(end, std::memory_order_release);
    slot.begin.store(begin, std::memory_order_release);
    return &slot;
  }
  return nullptr;
}

class MappedFileText final : public FileText {
 public:
  MappedFileText(int fd, char* base, std::size_t size, GuardSlot* slot, std::filesystem::path path)
      : fd_(fd), base_(base), size_(size), slot_(slot), path_(std::move(path)) {
    setBytes(std::string_view(base, size));
  }
  ~MappedFileText() override {
    slot_->begin.store(0, std::memory_order_release);
    slot_->end.store(0, std::memory_order_release);
    (void)::munmap(base_, size_);
    (void)::close(fd_);
  }

  void passed(std::size_t offset) override {
    const std::size_t upTo = std::min(offset, size_) / pageSize * pageSize;
    // An offset before those passed: the text is read again from its start
    // (the XML reader's second pass), and what that pass leaves behind is
    // given back again.
    if (upTo < released_) released_ = 0;
    if (upTo <= released_) return;
    // The pages are the file's, unchanged: given back, they are read from
    // the file (its cache) again if looked at.
    (void)::madvise(base_ + released_, upTo - released_, MADV_DONTNEED);
    released_ = upTo;
  }

  Status intact() const override {
    struct stat now;
    const bool shrank = ::fstat(fd_, &now) == 0 && static_cast<std::uintmax_t>(now.st_size) < size_;
    if (!slot_->cut.load(std::memory_order_acquire) && !shrank) return {};
    // These texts show the path as it is, unescaped, as readFile's do.
    return errorFromErrno(formatted(fileSystemTexts::readFailedText, path_.native()), EIO,
                          Error::Operation::read, path_.native());
  }

 private:
  int fd_;
  char* base_;
  std::size_t size_;
  GuardSlot* slot_;
  std::filesystem::path path_;
  std::size_t released_ = 0;
};

}  // namespace

std::unique_ptr<FileText> mapFileText(int fd, std::size_t size, const std::filesystem::path& path) {
  if (size == 0 || !guardInstalled()) return nullptr;
  void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (base == MAP_FAILED) return nullptr;
  // Read once from start to end: the kernel reads ahead and drops behind.
  (void)::madvise(base, size, MADV_SEQUENTIAL);
  const auto begin = reinterpret_cast<std::uintptr_t>(base);
  const std::size_t mapped = (size + pageSize - 1) / pageSize * pageSize;
  GuardSlot* slot = takeSlot(begin, begin + mapped);
  const int own = slot != nullptr ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (own < 0) {
    if (slot != nullptr) {
      slot->begin.store(0, std::memory_order_release);
      slot->end.store(0, std::memory_order_release);
    }
    (void)::munmap(base, size);
    return nullptr;
  }
  try {
    return std::make_unique<MappedFileText>(own, static_cast<char*>(base), size, slot, path);
  } catch (...) {
    slot->begin.store(0, std::memory_order_release);
    slot->end.store(0, std::memory_order_release);
    (void)::munmap(base, size);
    (void)::close(own);
    throw;
  }
}

}  // namespace tarvo
