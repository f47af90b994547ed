#include "platform/lock_file_notes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/shown_name.h"
#include "base/text.h"

namespace tarvo {

namespace {

// The temporary's path, shown escaped (base/text.h).
constexpr std::string_view notedFailedText = "Couldn't note the temporary {}";
constexpr char madeNote = '+';
constexpr char notOursNote = '-';

// Everything the notes hold; empty when they cannot be read.
std::string readNotes(int fd) {
  std::string notes;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    notes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  return notes;
}

}  // namespace

void LockFileNotes::clearNoted() {
  const std::string notes = readNotes(fd_);
  std::set<std::string> made, notOurs;
  for (std::size_t start = 0; start < notes.size();) {
    const std::size_t end = notes.find('\0', start);
    if (end == std::string::npos) break;  // cut short by a kill: never made
    const std::string_view note(notes.data() + start, end - start);
    if (note.size() > 1 && note.front() == madeNote) made.emplace(note.substr(1));
    if (note.size() > 1 && note.front() == notOursNote) notOurs.emplace(note.substr(1));
    start = end + 1;
  }
  std::sort(gone_.begin(), gone_.end());
  std::vector<std::filesystem::path> stayed;
  for (const std::string& noted : made) {
    // Renamed to its final name by this process: nothing stands there.
    if (std::binary_search(gone_.begin(), gone_.end(), std::hash<std::string>{}(noted))) continue;
    const std::filesystem::path path(noted);
    // Only what carries a temporary name: a note can name nothing else.
    if (notOurs.contains(noted) || !path.is_absolute() ||
        !isTemporaryName(path.filename().native()) || !files_.itemExists(path)) {
      continue;
    }
    if (!files_.removeItem(path)) stayed.push_back(path);
  }
  gone_.clear();
  if (::ftruncate(fd_, 0) != 0) return;
  (void)append(madeNote, stayed);
}

Status LockFileNotes::append(char kind, std::span<const std::filesystem::path> temporaries) const {
  if (temporaries.empty()) return {};
  std::string notes;
  for (const std::filesystem::path& temporary : temporaries) {
    notes.push_back(kind);
    notes.append(temporary.native());
    notes.push_back('\0');
  }
  std::string_view rest(notes);
  while (!rest.empty()) {
    const ssize_t put = ::write(fd_, rest.data(), rest.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errorFromErrno(formatted(notedFailedText, shownPath(temporaries.front())), errno);
    }
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

Status LockFileNotes::noteMaking(std::span<const std::filesystem::path> temporaries) {
  if (Status written = append(madeNote, temporaries); !written) return written;
  // On the disk before the temporaries exist.
  if (!temporaries.empty() && ::fdatasync(fd_) != 0) {
    return errorFromErrno(formatted(notedFailedText, shownPath(temporaries.front())), errno);
  }
  return {};
}

void LockFileNotes::noteGone(std::span<const std::filesystem::path> temporaries) {
  gone_.reserve(gone_.size() + temporaries.size());
  for (const std::filesystem::path& temporary : temporaries) {
    gone_.push_back(std::hash<std::string>{}(temporary.native()));
  }
}

void LockFileNotes::noteNotOurs(const std::filesystem::path& temporary) {
  // Should this note fail, the item may be taken for a leftover: ours are
  // made with fresh random names, so only a name met by chance is at stake.
  (void)append(notOursNote, std::span<const std::filesystem::path>(&temporary, 1));
}

}  // namespace tarvo
