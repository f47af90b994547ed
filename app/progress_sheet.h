// The progress of a run on the window: a sheet that names what the run is
// doing and, for the two copying steps, how many of the step's files are
// done, how many bytes of those to copy are copied (inside a large file
// too), and, once it can be estimated, the time left; fed by the steps'
// observer.
//
// The steps run off the GUI thread (the sequence's own thread, see
// flow/migration_sequence.h). RunProgress hears them there and keeps what it
// heard under a lock; on the GUI thread a timer shows it every pumpInterval,
// so the observer's calls reach the sheet as throttled updates and the GUI
// thread never waits for the disk. The sheet comes up once the run has
// lasted showAfter; a shorter run shows none.
//
// The sheet is window-modal, so the window takes no input while it is up.
// Its Stop button asks the run to stop; Escape and its title bar's close ask
// the delegate (which asks the user first). It closes only through finish().
//
// Threads: the StepObserver calls on any one thread at a time; everything
// else on the GUI thread.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "migration/step_observer.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tarvo {

// What the run is doing: a step (RunSnapshot::step), the flush of the copies
// to the disk, or the check of the copies that follows; or stopping, once a
// stop was asked for.
enum class RunPhase { step, flushing, checking, stopping };

// What the sheet shows at one moment.
struct RunSnapshot {
  RunPhase phase = RunPhase::step;
  MigrationStep step = MigrationStep::library;  // for RunPhase::step
  std::size_t done = 0, total = 0;              // files of the copying step
  std::uintmax_t copied = 0, toCopy = 0;        // bytes of the copying step
  std::chrono::milliseconds copyingFor{0};      // since the step's first copy began
};

// The time left of a copying step, from its pace so far: none until it has
// copied for a few seconds (before that the pace says little) or when the
// bytes to copy are not known to be more than those copied.
std::optional<std::chrono::seconds> estimatedTimeLeft(const RunSnapshot& snapshot);

// The sheet itself: a window-modal dialog on the window, with the phase's
// title, a progress bar, the counts, the time left and a Stop button. Plain
// text only.
class ProgressSheet : public QDialog {
  Q_OBJECT

 public:
  explicit ProgressSheet(QWidget* window);

  void display(const RunSnapshot& snapshot);

  // Closes the sheet. The only way it closes.
  void finish();

  // Escape and the title bar's close: the sheet stays, and asks (stopAsked).
  void reject() override;

 signals:
  // The Stop button.
  void stopPressed();
  // Escape or the title bar's close.
  void stopAsked();

 private:
  QLabel* stepLabel_;
  QProgressBar* bar_;
  QLabel* filesLabel_;
  QLabel* timeLabel_;
  QPushButton* stopButton_;
  bool finishing_ = false;
};

// The observer that keeps the run's progress and feeds the sheet.
class RunProgress : public QObject, public StepObserver {
  Q_OBJECT

 public:
  // How long a run goes on before its sheet comes up.
  static constexpr std::chrono::milliseconds showAfter{200};
  // How often, at most, the sheet is updated.
  static constexpr std::chrono::milliseconds pumpInterval{50};

  RunProgress();
  ~RunProgress() override;

  // A run of the steps begins (GUI thread), with `window` as the sheet's
  // window. Counts what the observer heard since the run's first step.
  void begin(QWidget& window);
  // The run has ended: closes its sheet, when one came up.
  void end();
  // A stop was asked for: the sheet says so until the run ends.
  void stopping();

  // Between begin() and end().
  bool running() const { return running_; }
  // The sheet of the run under way, once it has come up; else null.
  ProgressSheet* sheet() const { return sheet_; }
  // What the observer heard last. Any thread.
  RunSnapshot snapshot() const;

  // What the sheet's Stop button and its Escape call (GUI thread).
  std::function<void()> onStopPressed, onStopAsked;

  void stepStarted(MigrationStep step) override;
  void itemsListed(MigrationStep step, std::size_t count) override;
  void itemCopied(MigrationStep step, std::string_view name, std::uintmax_t bytes) override;
  void bytesToCopy(MigrationStep step, std::uintmax_t bytes) override;
  void copyProgressed(std::uintmax_t bytes) override;
  void itemDone(const StepItem& item) override;
  void finishing(FinishingWork work) override;

 private:
  void tick();

  mutable std::mutex mutex_;
  RunSnapshot heard_;
  std::uintmax_t inFile_ = 0;  // bytes of the copy under way, not yet done
  std::chrono::steady_clock::time_point firstCopy_{};
  bool copyBegun_ = false;

  QPointer<QWidget> window_;
  QPointer<ProgressSheet> sheet_;
  QTimer timer_;
  QElapsedTimer sinceBegin_;
  bool running_ = false;
  bool stopping_ = false;
};

}  // namespace tarvo
