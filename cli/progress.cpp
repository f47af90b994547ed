#include "cli/progress.h"

#include <algorithm>
#include <string_view>

#include "base/byte_size.h"
#include "base/text.h"

namespace tarvo {

namespace {

// Back to the start of the line, and the line cleared.
constexpr std::string_view clearLine = "\r\033[K";
// The texts of base/text.h.
// The step's title, the files done of all, and the size copied of the size
// to copy.
constexpr std::string_view progressText = "{}: {}/{} files, {} of {} copied";

}  // namespace

void ProgressLine::stepStarted(MigrationStep step) {
  if (!copiesItems(step)) return;
  active_ = true;
  title_ = stepTraits(step).title;
  total_ = done_ = 0;
  bytes_ = toCopy_ = inFile_ = 0;
}

void ProgressLine::stepFinished(MigrationStep, const StepResult&) {
  if (!active_) return;
  // The final count stays on the terminal as a line of its own.
  if (shown_) {
    draw(true);
    std::fputc('\n', stream_);
  }
  std::fflush(stream_);
  shown_ = false;
  active_ = false;
}

void ProgressLine::itemsListed(MigrationStep, std::size_t count) {
  total_ = count;
  draw(true);
}

void ProgressLine::itemCopied(MigrationStep, std::string_view, std::uintmax_t bytes) {
  ++done_;
  bytes_ += bytes;
  inFile_ = 0;
  draw(done_ == total_);
}

void ProgressLine::itemDone(const StepItem& item) {
  if (item.heardAsCopied) return;  // counted when it was copied
  ++done_;
  inFile_ = 0;
  draw(done_ == total_);
}

void ProgressLine::bytesToCopy(MigrationStep, std::uintmax_t bytes) {
  toCopy_ += bytes;
  draw(false);
}

void ProgressLine::copyProgressed(std::uintmax_t bytes) {
  inFile_ += bytes;
  draw(false);
}

void ProgressLine::clear() {
  if (!shown_) return;
  std::fwrite(clearLine.data(), 1, clearLine.size(), stream_);
  std::fflush(stream_);
  shown_ = false;
}

void ProgressLine::redraw() {
  if (active_) draw(true);
}

void ProgressLine::draw(bool now) {
  if (!enabled_ || !active_) return;
  const auto at = std::chrono::steady_clock::now();
  if (!now && shown_ && at - lastDraw_ < redrawInterval) return;
  lastDraw_ = at;
  const std::uintmax_t copied = bytes_ + inFile_;
  const std::string line =
      joined(clearLine, formatted(progressText, title_, done_, total_, byteSizeText(copied),
                                  byteSizeText(std::max(copied, toCopy_))));
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
  shown_ = true;
}

void ProgressLog::write(std::string_view text) {
  progress_.clear();
  inner_.write(text);
  progress_.redraw();
}

void ProgressLog::writeInPieces(const std::function<void(const Put& put)>& produce) {
  progress_.clear();
  inner_.writeInPieces(produce);
  progress_.redraw();
}

void ProgressLog::announce(std::string_view text) {
  progress_.clear();
  inner_.announce(text);
  progress_.redraw();
}

void ProgressLog::announceInPieces(const std::function<void(const Put& put)>& produce) {
  progress_.clear();
  inner_.announceInPieces(produce);
  progress_.redraw();
}

}  // namespace tarvo
