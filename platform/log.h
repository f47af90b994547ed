// The log: plain lines, each a fixed text with its values (paths, bundle
// identifiers) put in, no time stamps and no levels.
//
// The assistant writes its log to standard output; the unattended front end
// can move it to standard error (its --json report then owns standard output),
// and tests read it back from a MemoryLog.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

class Log {
 public:
  virtual ~Log() = default;
  // Writes `text` followed by one "\n", in one write, so that lines from
  // different threads or processes never interleave. `text` may itself hold
  // line breaks; it is written unchanged.
  virtual void write(std::string_view text) = 0;

  // Takes one piece of a line; false when no more is wanted.
  using Put = std::function<bool(std::string_view piece)>;
  // A line too long to be held whole in memory, made piece by piece:
  // `produce` hands each piece to `put`, in order. Written as write() writes
  // the joined text. This default joins the pieces and calls write().
  virtual void writeInPieces(const std::function<void(const Put& put)>& produce);

  // A line that announces a change the caller is about to make ("Copying ...
  // from ...", "New plist is ..."), as opposed to one that reports what was
  // found. Written like write() and writeInPieces(); a log that stands for a
  // plan, in which nothing is changed, leaves them out.
  virtual void announce(std::string_view text) { write(text); }
  virtual void announceInPieces(const std::function<void(const Put& put)>& produce) {
    writeInPieces(produce);
  }
};

// Writes to a stdio stream and flushes after every line, so that the log is
// complete up to the last line even when the process is killed.
class StreamLog : public Log {
 public:
  explicit StreamLog(std::FILE* stream) : stream_(stream) {}
  void write(std::string_view text) override;
  // Holds the stream for the whole line, so that lines written by other
  // threads come before or after it; the line itself goes out in several
  // writes.
  void writeInPieces(const std::function<void(const Put& put)>& produce) override;

 private:
  std::FILE* stream_;
};

// Keeps what was written, for tests.
class MemoryLog : public Log {
 public:
  void write(std::string_view text) override;
  // Everything written so far, each write followed by its "\n".
  std::string text() const;
  // The lines written so far, split at every "\n".
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace tarvo
