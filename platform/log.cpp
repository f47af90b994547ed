/*
 * Puts out each text with one "\n" behind it, to a stdio stream that is flushed each time or into
 * a string whose mutex writers and readers share.
 */
#include "platform/log.h"

namespace tarvo {

void Log::writeInPieces(const std::function<void(const Put& put)>& produce) {
  std::string line;
  produce([&line](std::string_view piece) {
    line.append(piece);
    return true;
  });
  write(line);
}

void StreamLog::write(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

void StreamLog::writeInPieces(const std::function<void(const Put& put)>& produce) {
  ::flockfile(stream_);
  produce([this](std::string_view piece) {
    // A short write answers false, which tells `produce` to stop; the line's "\n" is still written
    // afterwards.
    return std::fwrite(piece.data(), 1, piece.size(), stream_) == piece.size();
  });
  std::fputc('\n', stream_);
  std::fflush(stream_);
  ::funlockfile(stream_);
}

void MemoryLog::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  text_.append(text);
  text_.push_back('\n');
}

std::string MemoryLog::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

std::vector<std::string> MemoryLog::lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  std::string::size_type start = 0;
  while (start < text_.size()) {
    auto end = text_.find('\n', start);
    if (end == std::string::npos) end = text_.size();
    result.emplace_back(text_, start, end - start);
    // Steps over the "\n", so a closing one opens no empty last line: "a\n\nb\n" gives "a", "" and
    // "b".
    start = end + 1;
  }
  return result;
}

}  // namespace tarvo
