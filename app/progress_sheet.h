// The progress of the migration steps on the window: a sheet that names the
// step under way and, for the two copying steps, how many of the step's
// files are done and how much was copied, fed by the steps' observer.
//
// The steps run on the main thread, as the migration sequence runs them, and
// RunProgress keeps the window's event loop going from the observer's calls
// (every pumpInterval at most), so that the window and the sheet are painted,
// the window can be moved, and posted work runs. Nothing else can start
// meanwhile: the sheet is window-modal, so the window takes no input, and it
// has no button and does not close (Escape, the title bar's close) until the
// run has ended. No event is handled while no sheet is shown: a run that is
// over within showAfter shows none, and lets no event through.
//
// Between two observer calls (one large file's copy, the flush to the disk,
// the preferences tool, the verification) the loop does not run.
//
// Main thread only.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "migration/step_observer.h"

class QLabel;
class QProgressBar;

namespace tarvo {

// What the run is doing: one of the three steps, or the check of the
// copies that follows them.
enum class RunPhase { library, userStamps, preferences, checking };

// The sheet itself: a window-modal dialog on the window, with the phase's
// title, a progress bar and, for the copying steps, the counts. Plain text
// only. Ends only through finish().
class ProgressSheet : public QDialog {
  Q_OBJECT

 public:
  explicit ProgressSheet(QWidget* window);

  // Shows `phase`; for the copying steps with `done` of `total` files done
  // and `bytes` copied (the other phases show no counts and a busy bar).
  void display(RunPhase phase, std::size_t done, std::size_t total, std::uintmax_t bytes);

  // Closes the sheet. The only way it closes.
  void finish();

  // Escape and the title bar's close: the sheet stays until the run ends.
  void reject() override;

 private:
  QLabel* stepLabel_;
  QProgressBar* bar_;
  QLabel* filesLabel_;
  bool finishing_ = false;
};

// The observer that feeds the sheet and runs the event loop.
class RunProgress : public StepObserver {
 public:
  // How long a run goes on before its sheet comes up.
  static constexpr std::chrono::milliseconds showAfter{300};
  // How often, at most, the sheet is updated and the event loop run.
  static constexpr std::chrono::milliseconds pumpInterval{50};

  RunProgress() = default;
  ~RunProgress() override;
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  // A run of the steps begins, with `window` as the sheet's window.
  void begin(QWidget& window);
  // The run has ended: closes its sheet, when one came up.
  void end();

  // Between begin() and end().
  bool running() const { return running_; }
  // The sheet of the run under way, once it has come up; else null.
  ProgressSheet* sheet() const { return sheet_; }

  void stepStarted(MigrationStep step) override;
  void stepFinished(MigrationStep step, const StepResult& result) override;
  void itemsListed(MigrationStep step, std::size_t count) override;
  void itemCopied(MigrationStep step, std::string_view name, std::uintmax_t bytes) override;
  void itemDone(const StepItem& item) override;

 private:
  // Something changed: brings the sheet up once the run has lasted
  // showAfter, and updates it and runs the event loop when the phase
  // changed (`now`) or pumpInterval has passed.
  void progressed(bool now);

  QPointer<QWidget> window_;
  QPointer<ProgressSheet> sheet_;
  QElapsedTimer sinceBegin_, sincePump_;
  bool running_ = false;
  bool pumping_ = false;  // inside the event loop run by progressed()
  RunPhase phase_ = RunPhase::library;
  std::size_t done_ = 0, total_ = 0;
  std::uintmax_t bytes_ = 0;
};

}  // namespace tarvo
