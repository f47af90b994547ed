#include "cli/progress.h"

#include <string_view>

namespace tarvo {

namespace {

constexpr std::string_view clearLine = "\r\033[K";
constexpr std::string_view libraryTitle = "Library items";
constexpr std::string_view stampsTitle = "User stamps";

}  // namespace

std::string byteCountText(std::uintmax_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

void ProgressLine::stepStarted(MigrationStep step) {
  if (step == MigrationStep::preferences) return;
  active_ = true;
  title_ = step == MigrationStep::library ? libraryTitle : stampsTitle;
  total_ = done_ = 0;
  bytes_ = 0;
}

void ProgressLine::stepFinished(MigrationStep, const StepResult&) {
  if (!active_) return;
  // The final count stays on the terminal as a line of its own.
  if (shown_) std::fputc('\n', stream_);
  std::fflush(stream_);
  shown_ = false;
  active_ = false;
}

void ProgressLine::itemsListed(MigrationStep, std::size_t count) {
  total_ = count;
  draw();
}

void ProgressLine::itemDone(const StepItem& item) {
  ++done_;
  if (item.outcome == ItemOutcome::added) bytes_ += item.bytes;
  draw();
}

void ProgressLine::clear() {
  if (!shown_) return;
  std::fwrite(clearLine.data(), 1, clearLine.size(), stream_);
  std::fflush(stream_);
  shown_ = false;
}

void ProgressLine::redraw() {
  if (active_) draw();
}

void ProgressLine::draw() {
  if (!enabled_ || !active_) return;
  const std::string line = std::string(clearLine) + title_ + ": " + std::to_string(done_) + "/" +
                           std::to_string(total_) + " files, " + byteCountText(bytes_) +
                           " copied";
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
