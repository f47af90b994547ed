// What a copy says while it runs, and how it hears that it is to stop.
//
// A file system that is handed a CopyProgress (FileSystem::setCopyProgress)
// consults it between the chunks of every file it copies: it tells how many
// more bytes are in the copy, and asks whether to stop. A chunk is a few
// mebibytes at most, so that a stop is heard within a fraction of a second
// even on a slow disk and in the middle of a large file. A stopped copy ends
// as a failed copy does (ECANCELED): what it made is discarded and never
// given the copy's name.
//
// Threads: called on the thread that copies; stopRequested() may be set from
// any thread, so an implementation keeps it in an atomic.
#pragma once

#include <cstdint>

namespace tarvo {

class CopyProgress {
 public:
  virtual ~CopyProgress() = default;

  // `bytes` more of the file being copied are in its copy.
  virtual void copied(std::uintmax_t bytes) = 0;

  // True once the work is to stop: the copy under way ends with ECANCELED
  // before its next chunk.
  virtual bool stopRequested() const = 0;
};

}  // namespace tarvo
