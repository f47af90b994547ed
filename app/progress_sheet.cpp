/*
 * Shows how far a running migration has come, in a window-modal sheet with a bar, counts, a time
 * estimate and a Stop button. The reports of the run, from stepStarted to finishing, only update
 * counters under a mutex and touch no widget. A timer tick copies those counters into a snapshot
 * and hands it to the sheet, which it creates once the run has lasted showAfter. begin and end
 * bracket a run. Stop presses and attempts to close the sheet go out as signals, which RunProgress
 * passes to its callbacks, so the sheet itself stops nothing.
 */
#include "app/progress_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>

#include "app/input_guard.h"
#include "app/localized.h"
#include "app/step_texts.h"

namespace tarvo {

namespace {

constexpr char stepLabelName[] = "progressStepLabel";
constexpr char barName[] = "progressBar";
constexpr char filesLabelName[] = "progressFilesLabel";
constexpr char timeLabelName[] = "progressTimeLabel";
constexpr char stopButtonName[] = "progressStopButton";
// Wide enough for the longest title in every language, so that the sheet
// keeps its size from step to step.
constexpr int sheetTextWidth = 400;
// Before this, a copy's pace says too little to promise a time.
constexpr std::chrono::seconds estimateAfter{3};

const LocalizedText& phaseTitle(const RunSnapshot& snapshot) {
  switch (snapshot.phase) {
    case RunPhase::step:
      return *stepWindowText(snapshot.step).progressTitle;
    case RunPhase::flushing:
      return flushingProgressText;
    case RunPhase::stopping:
      return stoppingProgressText;
    case RunPhase::checking:
      break;
  }
  return checkingCopiesProgressText;
}

bool isCopying(const RunSnapshot& snapshot) {
  return snapshot.phase == RunPhase::step && copiesItems(snapshot.step);
}

// A progress bar holds an int; bytes and large Libraries do not fit.
constexpr int barRange = 10000;
// Scales to the bar's range in floating point, so large byte counts cannot overflow: 1 of 3 gives
// 3333. A count above its total is capped at a full bar, and a zero total gives 0 instead of a
// division by zero.
int barValue(std::uintmax_t count, std::uintmax_t total) {
  if (total == 0) return 0;
  return static_cast<int>(static_cast<double>(std::min(count, total)) / static_cast<double>(total) *
                          barRange);
}

}  // namespace

// Extends the pace so far over the bytes that remain: 100 of 300 bytes in 4,000 ms is 40 ms a
// byte, so 8 seconds are left. The early return also keeps the division from a zero count and the
// unsigned subtraction from wrapping.
std::optional<std::chrono::seconds> estimatedTimeLeft(const RunSnapshot& snapshot) {
  if (snapshot.copyingFor < estimateAfter || snapshot.copied == 0 ||
      snapshot.toCopy <= snapshot.copied) {
    return std::nullopt;
  }
  const double perByte =
      static_cast<double>(snapshot.copyingFor.count()) / static_cast<double>(snapshot.copied);
  const double left = perByte * static_cast<double>(snapshot.toCopy - snapshot.copied) / 1000.0;
  // Rounds up, so 8.2 seconds become 9 and a short rest does not turn into 0.
  return std::chrono::seconds(static_cast<std::int64_t>(left + 0.999));
}

ProgressSheet::ProgressSheet(QWidget* window) : QDialog(window) {
  setWindowModality(Qt::WindowModal);
  // As on the alerts: a title bar of its own carries the window's title.
  setWindowTitle(localized(windowTitleText));

  stepLabel_ = new QLabel(this);
  stepLabel_->setObjectName(QString::fromLatin1(stepLabelName));
  stepLabel_->setTextFormat(Qt::PlainText);
  stepLabel_->setMinimumWidth(sheetTextWidth);
  stepLabel_->setStyleSheet(QStringLiteral("font-weight: bold;"));
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QString::fromLatin1(barName));
  bar_->setTextVisible(false);
  filesLabel_ = new QLabel(this);
  filesLabel_->setObjectName(QString::fromLatin1(filesLabelName));
  filesLabel_->setTextFormat(Qt::PlainText);
  timeLabel_ = new QLabel(this);
  timeLabel_->setObjectName(QString::fromLatin1(timeLabelName));
  timeLabel_->setTextFormat(Qt::PlainText);
  stopButton_ = new QPushButton(localized(stopButtonText), this);
  stopButton_->setObjectName(QString::fromLatin1(stopButtonName));
  // Buttons in a dialog are auto-default otherwise, and Return would then press Stop.
  stopButton_->setAutoDefault(false);
  connect(stopButton_, &QPushButton::clicked, this, &ProgressSheet::stopPressed);

  auto* layout = new QVBoxLayout(this);
  // Of one size, like the alerts: nothing in it gains from more room.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(stepLabel_);
  layout->addWidget(bar_);
  layout->addWidget(filesLabel_);
  auto* lastRow = new QHBoxLayout;
  lastRow->addWidget(timeLabel_, 1);
  lastRow->addWidget(stopButton_);
  layout->addLayout(lastRow);
  // The counts' rows keep their room while a phase without counts is shown.
  filesLabel_->setMinimumHeight(filesLabel_->sizeHint().height());
  timeLabel_->setMinimumHeight(timeLabel_->sizeHint().height());
  refuseInputBriefly(*this);
}

void ProgressSheet::display(const RunSnapshot& snapshot) {
  stepLabel_->setText(localized(phaseTitle(snapshot)));
  stopButton_->setEnabled(snapshot.phase != RunPhase::stopping);
  if (!isCopying(snapshot)) {
    bar_->setRange(0, 0);  // busy: nothing to count
    filesLabel_->clear();
    timeLabel_->clear();
    return;
  }
  bar_->setRange(0, barRange);
  // Bytes tell how far a step is better than files do (one file may be
  // most of them); a step of empty files counts its files.
  bar_->setValue(snapshot.toCopy > 0 ? barValue(snapshot.copied, snapshot.toCopy)
                                     : barValue(snapshot.done, snapshot.total));
  // The larger of the two is given as the total, so the text never claims more bytes copied than
  // there were to copy.
  filesLabel_->setText(filesAndBytesText(snapshot.done, snapshot.total, snapshot.copied,
                                         std::max(snapshot.copied, snapshot.toCopy)));
  const std::optional<std::chrono::seconds> left = estimatedTimeLeft(snapshot);
  timeLabel_->setText(left ? timeLeftText(*left) : QString());
}

void ProgressSheet::finish() {
  finishing_ = true;
  done(Accepted);
}

// QDialog sends Escape and the window's close here. Until finish has set finishing_, the sheet
// stays open and only asks, so it cannot vanish while the run goes on.
void ProgressSheet::reject() {
  if (finishing_) {
    QDialog::reject();
    return;
  }
  emit stopAsked();
}

RunProgress::RunProgress() {
  timer_.setInterval(static_cast<int>(pumpInterval.count()));
  connect(&timer_, &QTimer::timeout, this, &RunProgress::tick);
}

RunProgress::~RunProgress() { end(); }

void RunProgress::begin(QWidget& window) {
  end();
  window_ = &window;
  running_ = true;
  stopping_ = false;
  sinceBegin_.start();
  timer_.start();
  // Up at showAfter itself, not at the next tick after it.
  QTimer::singleShot(showAfter, this, &RunProgress::tick);
}

void RunProgress::end() {
  // Cleared first because the single shot from begin may still be pending; tick then returns
  // without making a new sheet.
  running_ = false;
  timer_.stop();
  if (sheet_) {
    sheet_->finish();
    delete sheet_;
  }
}

void RunProgress::stopping() {
  stopping_ = true;
  tick();
}

RunSnapshot RunProgress::snapshot() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  RunSnapshot shown = heard_;
  // Bytes of the file in progress are added to the copy only, so heard_ keeps finished items: 300
  // finished and 50 under way show as 350.
  shown.copied += inFile_;
  if (copyBegun_) {
    shown.copyingFor = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - firstCopy_);
  }
  return shown;
}

void RunProgress::stepStarted(MigrationStep step) {
  const std::lock_guard<std::mutex> lock(mutex_);
  heard_ = RunSnapshot{};
  heard_.phase = RunPhase::step;
  heard_.step = step;
  inFile_ = 0;
  copyBegun_ = false;
}

void RunProgress::itemsListed(MigrationStep, std::size_t count) {
  const std::lock_guard<std::mutex> lock(mutex_);
  heard_.total = count;
}

void RunProgress::bytesToCopy(MigrationStep, std::uintmax_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  heard_.toCopy += bytes;
}

void RunProgress::copyProgressed(std::uintmax_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The clock starts with the first bytes of a step, so time spent before them does not slow the
  // estimated pace.
  if (!copyBegun_) {
    copyBegun_ = true;
    firstCopy_ = std::chrono::steady_clock::now();
  }
  inFile_ += bytes;
}

void RunProgress::itemCopied(MigrationStep, std::string_view, std::uintmax_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++heard_.done;
  heard_.copied += bytes;
  // The item's full size has just been added, so its running count must go or those bytes would
  // count twice.
  inFile_ = 0;
}

void RunProgress::itemDone(const StepItem& item) {
  // Without this, an item already reported through itemCopied would raise the count of files
  // twice.
  if (item.heardAsCopied) return;  // counted when it was copied
  const std::lock_guard<std::mutex> lock(mutex_);
  ++heard_.done;
  inFile_ = 0;
}

void RunProgress::finishing(FinishingWork work) {
  const std::lock_guard<std::mutex> lock(mutex_);
  heard_.phase = work == FinishingWork::flush ? RunPhase::flushing : RunPhase::checking;
}

void RunProgress::tick() {
  if (!running_ || !window_) return;
  RunSnapshot shown = snapshot();
  // Overrides the phase in the copy only, so later reports from the run cannot bring back another
  // title or enable Stop again.
  if (stopping_) shown.phase = RunPhase::stopping;
  if (!sheet_) {
    if (sinceBegin_.elapsed() < showAfter.count()) return;
    sheet_ = new ProgressSheet(window_);
    connect(sheet_, &ProgressSheet::stopPressed, this, [this] {
      if (onStopPressed) onStopPressed();
    });
    connect(sheet_, &ProgressSheet::stopAsked, this, [this] {
      if (onStopAsked) onStopAsked();
    });
    // Filled before it opens, so that it never appears with empty labels.
    sheet_->display(shown);
    sheet_->open();
    return;
  }
  sheet_->display(shown);
}

}  // namespace tarvo
