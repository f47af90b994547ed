// What files hold, as the file system writes and reads them whole: the
// content of a new file (FileContent) and the content of a file read
// (FileText).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo {

// What a new file is to hold: bytes at hand, or text made piece by piece
// while the file is written, so that a large file is never held whole.
class FileContent {
 public:
  // Takes one piece; false when the write failed and no more is wanted.
  using Put = std::function<bool(std::string_view piece)>;
  // Hands every piece to `put`, in order, and stops when `put` returns false.
  using Producer = std::function<void(const Put& put)>;

  // The bytes are referred to, not copied: they must outlive the content.
  FileContent(std::string_view bytes) : bytes_(bytes) {}    // NOLINT: bytes convert implicitly
  FileContent(const std::string& bytes) : bytes_(bytes) {}  // NOLINT
  FileContent(const char* bytes) : bytes_(bytes) {}         // NOLINT
  explicit FileContent(Producer producer) : producer_(std::move(producer)) {}

  // The most bytes the content may make. More is an error: writeTo stops
  // and answers false, and FileSystem::writeNewFile fails with EFBIG and
  // leaves no file, so that nothing is written that could not be read back.
  FileContent& limitedTo(std::uintmax_t maxBytes) {
    limit_ = maxBytes;
    return *this;
  }

  // Hands the pieces to `put`; false when the content went over its limit
  // (nothing beyond the limit was handed over).
  bool writeTo(const Put& put) const {
    std::uintmax_t made = 0;
    bool within = true;
    const Put bounded = [&](std::string_view piece) {
      if (piece.size() > limit_ - made) {
        within = false;
        return false;
      }
      made += piece.size();
      return put(piece);
    };
    if (producer_) {
      producer_(bounded);
    } else if (!bytes_.empty()) {
      (void)bounded(bytes_);
    }
    return within;
  }

 private:
  std::string_view bytes_;
  Producer producer_;
  std::uintmax_t limit_ = UINTMAX_MAX;
};

// The whole content of a file, for a reader that goes through it about once
// from start to end (FileSystem::readFileText): bytes in memory of their own,
// or a read-only mapping of the file, which copies nothing into fresh memory
// and lets go of the pages the reader has passed.
class FileText {
 public:
  FileText() = default;
  explicit FileText(std::string held) : held_(std::move(held)), bytes_(held_) {}
  virtual ~FileText() = default;
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;

  // Valid while the object lives.
  std::string_view bytes() const { return bytes_; }
  // The reader is done with the bytes before `offset` for now: the memory
  // they take may be given back. They stay readable (a mapping reads them
  // from the file again when they are looked at).
  virtual void passed(std::size_t offset) { (void)offset; }
  // Asked once the bytes are read: success when they were the file's
  // content all along; else the Error to report instead of what was read
  // (a mapped file cut short meanwhile, whose missing part read as zeros).
  virtual Status intact() const { return {}; }
  // The bytes as a string of their own, which the object no longer holds:
  // moved out when they are in memory of their own, copied from a mapping.
  std::string takeBytes() {
    std::string taken = held_.data() == bytes_.data() ? std::move(held_) : std::string(bytes_);
    held_.clear();
    bytes_ = {};
    return taken;
  }

 protected:
  void setBytes(std::string_view bytes) { bytes_ = bytes; }

 private:
  std::string held_;
  std::string_view bytes_;
};

}  // namespace tarvo
