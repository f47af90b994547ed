#include "app/progress_sheet.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QVBoxLayout>
#include <limits>

#include "app/localized.h"

namespace tarvo {

namespace {

constexpr char stepLabelName[] = "progressStepLabel";
constexpr char barName[] = "progressBar";
constexpr char filesLabelName[] = "progressFilesLabel";
// Wide enough for the longest title in every language, so that the sheet
// keeps its size from step to step.
constexpr int sheetTextWidth = 400;

const LocalizedText& phaseTitle(RunPhase phase) {
  switch (phase) {
    case RunPhase::library:
      return copyingLibraryProgressText;
    case RunPhase::userStamps:
      return copyingStampsProgressText;
    case RunPhase::preferences:
      return copyingPreferencesProgressText;
    case RunPhase::checking:
      break;
  }
  return checkingCopiesProgressText;
}

bool isCopying(RunPhase phase) {
  return phase == RunPhase::library || phase == RunPhase::userStamps;
}

// A progress bar holds an int; a Library may hold more files than that.
int barValue(std::size_t count, std::size_t total) {
  constexpr std::size_t most = std::numeric_limits<int>::max();
  if (total <= most) return static_cast<int>(count);
  return static_cast<int>(static_cast<double>(count) / static_cast<double>(total) * most);
}

}  // namespace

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

  auto* layout = new QVBoxLayout(this);
  // Of one size, like the alerts: nothing in it gains from more room.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(stepLabel_);
  layout->addWidget(bar_);
  layout->addWidget(filesLabel_);
  // The counts' row keeps its room while a phase without counts is shown.
  filesLabel_->setMinimumHeight(filesLabel_->sizeHint().height());
}

void ProgressSheet::display(RunPhase phase, std::size_t done, std::size_t total,
                            std::uintmax_t bytes) {
  stepLabel_->setText(localized(phaseTitle(phase)));
  if (!isCopying(phase)) {
    bar_->setRange(0, 0);  // busy: nothing to count
    filesLabel_->clear();
    return;
  }
  bar_->setRange(0, barValue(total, total));
  bar_->setValue(barValue(done, total));
  const QLocale locale;
  // One substitution for all three, so that nothing in a value is read as a
  // placeholder.
  filesLabel_->setText(localized(filesProgressText)
                           .arg(locale.toString(static_cast<qulonglong>(done)),
                                locale.toString(static_cast<qulonglong>(total)),
                                locale.formattedDataSize(static_cast<qint64>(bytes), 1,
                                                         QLocale::DataSizeTraditionalFormat)));
}

void ProgressSheet::finish() {
  finishing_ = true;
  done(Accepted);
}

void ProgressSheet::reject() {
  if (finishing_) QDialog::reject();
}

RunProgress::~RunProgress() { end(); }

void RunProgress::begin(QWidget& window) {
  end();
  window_ = &window;
  running_ = true;
  phase_ = RunPhase::library;
  done_ = total_ = 0;
  bytes_ = 0;
  sinceBegin_.start();
}

void RunProgress::end() {
  running_ = false;
  if (sheet_) {
    sheet_->finish();
    delete sheet_;
  }
}

void RunProgress::stepStarted(MigrationStep step) {
  phase_ = step == MigrationStep::library      ? RunPhase::library
           : step == MigrationStep::userStamps ? RunPhase::userStamps
                                               : RunPhase::preferences;
  done_ = total_ = 0;
  bytes_ = 0;
  progressed(true);
}

void RunProgress::stepFinished(MigrationStep step, const StepResult& result) {
  // After the last step, or the one that failed, the copies are checked.
  if (step == MigrationStep::preferences || result) {
    phase_ = RunPhase::checking;
    progressed(true);
  } else {
    progressed(false);
  }
}

void RunProgress::itemsListed(MigrationStep, std::size_t count) {
  total_ = count;
  progressed(true);
}

void RunProgress::itemCopied(MigrationStep, std::string_view, std::uintmax_t bytes) {
  ++done_;
  bytes_ += bytes;
  progressed(false);
}

void RunProgress::itemDone(const StepItem& item) {
  if (item.heardAsCopied) return;  // counted when it was copied
  ++done_;
  progressed(false);
}

void RunProgress::progressed(bool now) {
  // An observer call from within the loop it runs would be a second run
  // inside this one; the sheet and the delegate allow none.
  if (!running_ || !window_ || pumping_) return;
  if (!sheet_) {
    if (sinceBegin_.elapsed() < showAfter.count()) return;
    sheet_ = new ProgressSheet(window_);
    sheet_->display(phase_, done_, total_, bytes_);
    sheet_->open();
  } else if (now || sincePump_.elapsed() >= pumpInterval.count()) {
    sheet_->display(phase_, done_, total_, bytes_);
  } else {
    return;
  }
  sincePump_.start();
  // Input for the window is refused while the modal sheet is up; posted
  // work, timers, painting and the sheet's own events are handled.
  pumping_ = true;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  pumping_ = false;
}

}  // namespace tarvo
