#include "cli/unattended_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "cli/progress.h"
#include "cli/run_report.h"
#include "discovery/catalogue.h"
#include "flow/migration_sequence.h"
#include "migration/migration_report.h"
#include "migration/migration_run.h"
#include "platform/main_queue.h"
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

// The informative texts of the window's not-installed and quit alerts (there
// with the placeholder of the translation tables): the product name or the
// target's display name.
constexpr std::string_view notInstalledText =
    "{} is not installed. Please check the application is installed before trying again.";
constexpr std::string_view alreadyRunningText =
    "It appears that {} is already running. Please quit it and try again.";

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
// alreadyRunningText, filled in.
constexpr std::string_view waitStoppedText = "Stopped waiting: {}";
// The failure's cause.
constexpr std::string_view causeText = "Cause: {}";
// otherRunActiveText and the seconds of the wait.
constexpr std::string_view otherRunWaitText = "{}; waiting up to {} seconds for it to end";
constexpr std::string_view otherRunGaveUpText =
    "Gave up waiting: {} after {} seconds; nothing was changed";

// How long to keep serving the main queue after cancelling the waiting tasks:
// they notice a cancel at once, so the group's completion arrives promptly.
constexpr std::chrono::seconds cancelDrainLimit{10};

void say(std::string_view text) {
  const std::string line = formatted(programMessageText, text);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Asks every instance to quit and waits until all have exited or the time is
// up. True when all have exited.
bool quitAndWait(const RunningApps& running, const AppInfo& target, int waitSeconds) {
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
  if (queue->runUntil(arrived, wait) && outcome->value()) return true;
  if (!outcome->has_value()) {
    say(waitSeconds == 0 ? formatted(notQuitAtOnceText, shownName(target.displayName()))
                         : formatted(notQuitText, shownName(target.displayName()), waitSeconds));
    for (const auto& task : tasks) task->cancel();
    // The group posts its completion to the queue once the cancelled tasks
    // have ended; the queue must outlive that post.
    if (!queue->runUntil(arrived, cancelDrainLimit)) {
      (void)queue.release();  // still referenced by a task that has not ended: kept alive
    }
  } else {
    say(formatted(waitStoppedText, formatted(alreadyRunningText, shownName(target.displayName()))));
  }
  return false;
}

void put(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// How tarvo-migrate answers the sequence: from the options, on standard
// error, without asking anybody.
class UnattendedFrontEnd : public MigrationFrontEnd {
 public:
  UnattendedFrontEnd(const Options& options, RunSummary& summary)
      : options_(options), summary_(summary) {}

  int status() const { return status_; }

  void chooseEdition(AppRole role, const std::vector<AppInfoRef>& apps,
                     std::function<void(AppInfoRef)> chosen) override {
    say(formatted(severalInstalledText, productName(role), optionFor(role)));
    for (const auto& app : apps) {
      const std::string row =
          formatted(editionRowText, app->bundleID(), shownName(app->displayName()));
      std::fwrite(row.data(), 1, row.size(), stderr);
    }
    status_ = exitUsage;
    chosen(nullptr);
  }

  void editionSettled(AppRole role, const AppInfoRef& app) override {
    (role == AppRole::source ? summary_.source : summary_.target) = app;
  }

  void notInstalled(AppRole role, const std::optional<std::string>& named) override {
    if (named) {
      say(formatted(namedNotInstalledText, *named, optionFor(role)));
    } else {
      say(formatted(notInstalledText, productName(role)));
    }
    status_ = exitNotInstalled;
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
      say(formatted(alreadyRunningText, shownName(target->displayName())));
      status_ = exitTargetRunning;
      return;
    }
    if (!quitAndWait(running, *target, options_.waitSeconds)) {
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
    say(formatted(otherRunGaveUpText, otherRunActiveText, options_.waitSeconds));
    status_ = exitOtherRunActive;
  }

  void migrationStarting(const AppInfoRef& source, const AppInfoRef& target) override {
    summary_.source = source;
    summary_.target = target;
  }

  void migrationFinished(MigrationOutcome outcome) override {
    summary_.steps = std::move(outcome.steps);
    summary_.verificationFailures = outcome.verificationFailures;
    summary_.failure = outcome.failure;
    for (const std::string& message : outcome.verificationFailures) say(message);
    if (!outcome.failure) {
      status_ = exitSuccess;
      return;
    }
    // A plan's failure is one that the run would meet; nothing failed yet.
    if (!outcome.plan) {
      log_->write(formatted(migrationFailedWithErrorText, outcome.failure->message));
    }
    if (!outcome.failure->cause.empty()) say(formatted(causeText, outcome.failure->cause));
    status_ = exitStepFailed;
  }

  void setLog(Log& log) { log_ = &log; }

 private:
  static std::string_view optionFor(AppRole role) {
    return role == AppRole::source ? "--source" : "--target";
  }

  const Options& options_;
  RunSummary& summary_;
  Log* log_ = nullptr;
  int status_ = exitSuccess;
};

}  // namespace

int runUnattended(const Platform& platform, const Options& options) {
  RunSummary summary;
  summary.dryRun = options.dryRun;

  ProgressLine progress(stderr, !options.dryRun && ::isatty(STDERR_FILENO) == 1);
  ProgressLog log(platform.log, progress);
  const Platform services{platform.files, platform.workspace, platform.processes, log,
                          platform.accounts};
  UnattendedFrontEnd frontEnd(options, summary);
  frontEnd.setLog(platform.log);
  MigrationSequence sequence(services, standardDefaultsToolURL(), frontEnd, &progress);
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
  if (options.json) {
    put(stdout, jsonReport(summary));
  } else if (options.dryRun && !summary.steps.empty()) {
    put(stdout, planText(summary));
  } else if (!summary.steps.empty()) {
    put(stderr, countsText(summary));
  }
  return summary.exitStatus;
}

}  // namespace tarvo
