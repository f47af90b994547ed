// The progress line of tarvo-migrate: while a copying step runs, one line on
// standard error, rewritten in place with "\r", that counts the files done
// out of the step's candidates and the bytes copied out of those to copy,
// inside a large file too. Redrawn at most ten times a second (and always
// when a step begins or ends). Shown only when standard error is a terminal;
// otherwise nothing at all is written.
//
// Log lines may go to the same terminal, so the log passes through
// ProgressLog, which clears the progress line before each log line and draws
// it again after.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "migration/step_observer.h"
#include "platform/log.h"

namespace tarvo {

class ProgressLine : public StepObserver {
 public:
  // `enabled`: draw at all (the caller passes isatty(fileno(stream))).
  ProgressLine(std::FILE* stream, bool enabled) : stream_(stream), enabled_(enabled) {}

  void stepStarted(MigrationStep step) override;
  void stepFinished(MigrationStep step, const StepResult& result) override;
  void itemsListed(MigrationStep step, std::size_t count) override;
  void itemCopied(MigrationStep step, std::string_view name, std::uintmax_t bytes) override;
  void itemDone(const StepItem& item) override;
  void bytesToCopy(MigrationStep step, std::uintmax_t bytes) override;
  void copyProgressed(std::uintmax_t bytes) override;

  // The least time between two redraws.
  static constexpr std::chrono::milliseconds redrawInterval{100};

  // Clears the line when it is shown; redraw() shows it again.
  void clear();
  void redraw();

 private:
  // Draws the line; unless `now`, only when redrawInterval has passed since
  // the last draw.
  void draw(bool now);

  std::FILE* stream_;
  bool enabled_;
  bool active_ = false;  // a copying step is under way
  bool shown_ = false;   // the line is on the terminal now
  std::string title_;
  std::size_t total_ = 0, done_ = 0;
  std::uintmax_t bytes_ = 0, toCopy_ = 0, inFile_ = 0;
  std::chrono::steady_clock::time_point lastDraw_{};
};

class ProgressLog : public Log {
 public:
  ProgressLog(Log& inner, ProgressLine& progress) : inner_(inner), progress_(progress) {}
  void write(std::string_view text) override;
  void writeInPieces(const std::function<void(const Put& put)>& produce) override;
  void announce(std::string_view text) override;
  void announceInPieces(const std::function<void(const Put& put)>& produce) override;

 private:
  Log& inner_;
  ProgressLine& progress_;
};

}  // namespace tarvo
