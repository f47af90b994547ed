#include "cli/unattended_run.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/shown_name.h"
#include "base/text.h"
#include "cli/counts_text.h"
#include "cli/json_report.h"
#include "cli/list.h"
#include "cli/plan_text.h"
#include "cli/progress.h"
#include "discovery/catalogue.h"
#include "flow/front_end_texts.h"
#include "flow/migration_sequence.h"
#include "migration/migration_run.h"
#include "platform/main_queue.h"
#include "platform/safe_files.h"
#include "running/running_apps.h"

namespace tarvo {

namespace {

constexpr int exitSuccess = 0;
constexpr int exitStepFailed = 1;
constexpr int exitUsage = 2;
constexpr int exitNotInstalled = 3;
constexpr int exitTargetRunning = 4;
constexpr int exitOtherRunActive = 5;

// The texts of base/text.h; names are shown escaped (shownName).

// Every message on standard error.
constexpr std::string_view programMessageText = "tarvo-migrate: {}\n";
// The target's display name.
constexpr std::string_view dryRunTargetRunningText =
    "{} is running; a run would need it to quit first (--quit-target). Nothing is asked of it now.";

// The product name and the option that names an edition; then one
// editionRowText per edition: its bundle identifier and display name.
constexpr std::string_view severalInstalledText =
    "Several versions of {} are installed; name one with {}:";
constexpr std::string_view editionRowText = "  {}\t{}\n";
// The bundle identifier and the option that named it.
constexpr std::string_view namedNotInstalledText = "{} ({}) is not installed";
// The target's display name (and the seconds waited).
constexpr std::string_view quittingText = "Asking {} to quit and waiting for it to exit";
constexpr std::string_view notQuitText = "Gave up waiting: {} is still running after {} seconds";
// The target's display name.
constexpr std::string_view notQuitAtOnceText =
    "Gave up: {} is still running when looked at again, right after it was asked to quit";
// With --wait-seconds 0 the run does not wait, but looks once more after
// asking: a target that exits at once on the request lets the run go on.
// The look is this long, the time the exit takes to be seen.
constexpr std::chrono::milliseconds lookAgainAfterAsking{250};
// alreadyRunningAlertText (flow/front_end_texts.h), filled in.
constexpr std::string_view waitStoppedText = "Stopped waiting: {}";
// The failure's cause.
constexpr std::string_view causeText = "Cause: {}";
// otherRunActiveText and the seconds of the wait.
constexpr std::string_view otherRunWaitText = "{}; waiting up to {} seconds for it to end";
constexpr std::string_view otherRunGaveUpText =
    "Gave up waiting: {} after {} seconds; nothing was changed";

// The report file's name shown escaped, and the reason.
constexpr std::string_view reportNotWrittenText = "Couldn't write the report to {}: {}";
// The report file is the user's alone: it names their files.
constexpr mode_t reportFileMode = 0600;
// The signal's name; the stop ends the run with the counts of what was done.
constexpr std::string_view stoppedBySignalText =
    "Stopped by {}: what was copied stays; running tarvo-migrate again finishes the rest";

// The signals that stop a run, and their names: the exit status is then
// 128 and the signal's number (130, 143, 129), as a shell reports a process
// that the signal ended.
struct StopSignal {
  int number;
  std::string_view name;
};
constexpr StopSignal stopSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

// What the handler reaches: the first signal received, and the sequence
// whose steps run now (null before and after them).
std::atomic<int> receivedSignal{0};
std::atomic<MigrationSequence*> stoppable{nullptr};

// The first signal during the steps stops the run between two chunks of its
// copy; a second one, or one before the steps have begun (nothing has been
// written yet), ends the process at once, as the signal's default does:
// nothing is half-written either way (the copies are made under names of
// their own until complete). Only async-signal-safe calls.
extern "C" void stopOnSignal(int number) {
  MigrationSequence* sequence = stoppable.load();
  if (receivedSignal.exchange(number) != 0 || sequence == nullptr) {
    std::signal(number, SIG_DFL);
    std::raise(number);  // delivered once the handler returns
    return;
  }
  sequence->requestStop();
}

// Installs stopOnSignal for the run's length; the defaults come back after.
class StopSignalHandlers {
 public:
  explicit StopSignalHandlers(bool install) : installed_(install) {
    if (!installed_) return;
    receivedSignal = 0;
    struct sigaction action {};
    action.sa_handler = stopOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const StopSignal& stop : stopSignals) ::sigaction(stop.number, &action, nullptr);
  }
  ~StopSignalHandlers() {
    if (!installed_) return;
    for (const StopSignal& stop : stopSignals) std::signal(stop.number, SIG_DFL);
  }
  StopSignalHandlers(const StopSignalHandlers&) = delete;
  StopSignalHandlers& operator=(const StopSignalHandlers&) = delete;

 private:
  bool installed_;
};

std::string_view signalName(int number) {
  for (const StopSignal& stop : stopSignals) {
    if (stop.number == number) return stop.name;
  }
  return "a signal";
}

// How long to keep serving the main queue after cancelling the waiting tasks:
// they notice a cancel at once, so the group's completion arrives promptly.
constexpr std::chrono::seconds cancelDrainLimit{10};

void say(std::string_view text) {
  const std::string line = formatted(programMessageText, text);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Asks every instance to quit and waits until all have exited or the time is
// up. None when all have exited, else what was said of it.
std::optional<std::string> quitAndWait(const RunningApps& running, const AppInfo& target,
                                       int waitSeconds) {
  // The queue and the outcome are shared with the waiting tasks' completion;
  // both stay alive until that completion has been served (see below).
  auto queue = std::make_unique<EventLoopQueue>();
  auto outcome = std::make_shared<std::optional<bool>>();
  const WaitingTasks tasks =
      quitRunningApps(*queue, running, [outcome](bool allExited) { *outcome = allExited; });

  say(formatted(quittingText, shownName(target.displayName())));
  // A refused or undelivered request shows up as an instance that does not exit.
  for (const auto& app : running) app->terminate();

  const auto arrived = [&outcome] { return outcome->has_value(); };
  const std::chrono::milliseconds wait =
      waitSeconds == 0 ? lookAgainAfterAsking : std::chrono::seconds(waitSeconds);
  if (queue->runUntil(arrived, wait) && outcome->value()) return std::nullopt;
  std::string message;
  if (!outcome->has_value()) {
    message = waitSeconds == 0
                  ? formatted(notQuitAtOnceText, shownName(target.displayName()))
                  : formatted(notQuitText, shownName(target.displayName()), waitSeconds);
    say(message);
    for (const auto& task : tasks) task->cancel();
    // The group posts its completion to the queue once the cancelled tasks
    // have ended; the queue must outlive that post.
    if (!queue->runUntil(arrived, cancelDrainLimit)) {
      (void)queue.release();  // still referenced by a task that has not ended: kept alive
    }
  } else {
    message = formatted(waitStoppedText, formatted(formatOf(alreadyRunningAlertText),
                                                   shownName(target.displayName())));
    say(message);
  }
  return message;
}

void put(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// How tarvo-migrate answers the sequence: from the options, on standard
// error, without asking anybody.
class UnattendedFrontEnd : public MigrationFrontEnd {
 public:
  UnattendedFrontEnd(const Options& options, const ReportContext& context, RunSummary& summary)
      : options_(options), context_(context), summary_(summary) {}

  int status() const { return status_; }

  void chooseEdition(AppRole role, const std::vector<AppInfoRef>& apps,
                     std::function<void(AppInfoRef)> chosen) override {
    end(RunEnding::ambiguous, exitUsage,
        formatted(severalInstalledText, productName(role), optionFor(role)));
    for (const auto& app : apps) {
      const std::string row =
          formatted(editionRowText, app->bundleID(), shownName(app->displayName()));
      std::fwrite(row.data(), 1, row.size(), stderr);
      summary_.candidates.push_back(Candidate{role == AppRole::source ? "source" : "target", app});
    }
    chosen(nullptr);
  }

  void editionSettled(AppRole role, const AppInfoRef& app) override {
    (role == AppRole::source ? summary_.source : summary_.target) = app;
  }

  void notInstalled(AppRole role, const std::optional<std::string>& named) override {
    end(RunEnding::notInstalled, exitNotInstalled,
        named ? formatted(namedNotInstalledText, *named, optionFor(role))
              : formatted(formatOf(notInstalledAlertText), productName(role)),
        whereLookedText(context_.home));
  }

  void targetRunning(const AppInfoRef& source, const AppInfoRef& target, const RunningApps& running,
                     std::function<void()> proceed) override {
    summary_.source = source;
    summary_.target = target;
    if (options_.dryRun) {
      // A plan changes nothing, and asking an application to quit is a change.
      say(formatted(dryRunTargetRunningText, shownName(target->displayName())));
      return proceed();
    }
    if (!options_.quitTarget) {
      return end(RunEnding::targetRunning, exitTargetRunning,
                 formatted(formatOf(alreadyRunningAlertText), shownName(target->displayName())));
    }
    if (std::optional<std::string> notQuit = quitAndWait(running, *target, options_.waitSeconds)) {
      summary_.ending = RunEnding::targetRunning;
      summary_.message = std::move(*notQuit);
      status_ = exitTargetRunning;
      return;
    }
    proceed();
  }

  void waitingForOtherRun(std::chrono::seconds limit) override {
    say(formatted(otherRunWaitText, otherRunActiveText, limit.count()));
  }

  void otherRunActive(const AppInfoRef& source, const AppInfoRef& target) override {
    summary_.source = source;
    summary_.target = target;
    end(RunEnding::busy, exitOtherRunActive,
        formatted(otherRunGaveUpText, otherRunActiveText, options_.waitSeconds));
  }

  void migrationStarting(const AppInfoRef& source, const AppInfoRef& target) override {
    summary_.source = source;
    summary_.target = target;
    if (!options_.dryRun) stoppable = sequence_;
  }

  void migrationFinished(MigrationOutcome outcome) override {
    stoppable = nullptr;
    summary_.steps = std::move(outcome.steps);
    summary_.space = std::move(outcome.space);
    summary_.verificationFailures = outcome.verificationFailures;
    summary_.failure = outcome.failure;
    for (const std::string& message : outcome.verificationFailures) say(message);
    // A signal may also end a step some other way first (the preferences
    // tool, in the same process group, gets the terminal's SIGINT too): the
    // run was stopped all the same.
    if (const int number = receivedSignal.load();
        number != 0 && (outcome.stopped || outcome.failure)) {
      summary_.stopped = true;
      summary_.ending = RunEnding::stopped;
      summary_.message = formatted(stoppedBySignalText, signalName(number));
      say(*summary_.message);
      status_ = 128 + number;
      return;
    }
    if (!outcome.failure) {
      status_ = exitSuccess;
      return;
    }
    // The sequence makes the first verification failure the run's failure
    // only when every step succeeded.
    summary_.ending = !outcome.verificationFailures.empty() &&
                              outcome.failure->message == outcome.verificationFailures.front()
                          ? RunEnding::verificationFailed
                          : RunEnding::stepFailed;
    summary_.message = outcome.failure->message;
    if (!outcome.failure->cause.empty()) summary_.cause = outcome.failure->cause;
    // A plan's failure is one that the run would meet; nothing failed yet.
    if (!outcome.plan) {
      log_->write(formatted(migrationFailedWithErrorText, outcome.failure->message));
    }
    if (!outcome.failure->cause.empty()) say(formatted(causeText, outcome.failure->cause));
    status_ = exitStepFailed;
  }

  void setLog(Log& log) { log_ = &log; }
  void setSequence(MigrationSequence& sequence) { sequence_ = &sequence; }

 private:
  static std::string_view optionFor(AppRole role) {
    return role == AppRole::source ? "--source" : "--target";
  }

  // Says `message` and records the ending for the report.
  void end(RunEnding ending, int status, std::string message,
           std::optional<std::string> cause = std::nullopt) {
    say(message);
    if (cause) say(*cause);
    summary_.ending = ending;
    summary_.message = std::move(message);
    summary_.cause = std::move(cause);
    status_ = status;
  }

  const Options& options_;
  const ReportContext& context_;
  RunSummary& summary_;
  Log* log_ = nullptr;
  MigrationSequence* sequence_ = nullptr;
  int status_ = exitSuccess;
};

}  // namespace

bool deliverReport(FileSystem& files, const ReportRequest& request, const std::string& report) {
  if (request.json) put(stdout, report);
  if (!request.reportFile) return true;
  if (Status written = writeFileAtomically(files, *request.reportFile, report, reportFileMode);
      !written) {
    say(formatted(reportNotWrittenText, shownPath(*request.reportFile),
                  written.error().description));
    return false;
  }
  return true;
}

int runUnattended(const Platform& platform, const Options& options, const ReportContext& context) {
  RunSummary summary;
  summary.dryRun = options.dryRun;

  ProgressLine progress(stderr, !options.dryRun && ::isatty(STDERR_FILENO) == 1);
  ProgressLog log(platform.log, progress);
  const Platform services{platform.files, platform.workspace, platform.processes, log,
                          platform.accounts};
  UnattendedFrontEnd frontEnd(options, context, summary);
  frontEnd.setLog(platform.log);
  MigrationSequence sequence(services, standardDefaultsToolURL(), frontEnd, &progress);
  frontEnd.setSequence(sequence);
  // A dry run changes nothing: a signal ends it at once, as by default.
  const StopSignalHandlers handlers(!options.dryRun);
  MigrationRequest request;
  request.sourceBundleID = options.source;
  request.targetBundleID = options.target;
  request.plan = options.dryRun;
  request.contentCheck = options.compareContents ? ContentCheck::bytes : ContentCheck::sizeAndTime;
  request.otherRunWait = std::chrono::seconds(options.waitSeconds);
  sequence.start(request);

  // Every exit after the options were accepted goes through here, so that a
  // --json caller always gets a report with the exit status.
  summary.exitStatus = frontEnd.status();
  if (!options.json) {
    if (options.dryRun && !summary.steps.empty()) {
      put(stdout, planText(summary));
    } else if (!summary.steps.empty()) {
      put(stderr, countsText(summary));
    }
  }
  if (options.json || options.reportFile) {
    const std::string report = jsonReport(summary, context, std::chrono::system_clock::now());
    // A report asked for and not written fails a run that did not fail
    // otherwise: the caller cannot tell its outcome.
    if (!deliverReport(platform.files, ReportRequest{options.json, options.reportFile}, report) &&
        summary.exitStatus == exitSuccess) {
      return exitStepFailed;
    }
  }
  return summary.exitStatus;
}

}  // namespace tarvo
