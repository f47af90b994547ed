#include "cli/unattended_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/catalogue.h"
#include "discovery/installed_apps.h"
#include "cli/progress.h"
#include "cli/run_report.h"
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

constexpr std::string_view programPrefix = "tarvo-migrate: ";
constexpr std::string_view dryRunTargetRunning =
    " is running; a run would need it to quit first (--quit-target). Nothing is asked of it now.";

// The informative texts of the window's not-installed and quit alerts; "%@"
// is replaced by the product name or the target's display name.
constexpr std::string_view notInstalledFormat =
    "%@ is not installed. Please check the application is installed before trying again.";
constexpr std::string_view alreadyRunningFormat =
    "It appears that %@ is already running. Please quit it and try again.";

constexpr std::string_view severalInstalledStart = "Several versions of ";
constexpr std::string_view severalInstalledMiddle = " are installed; name one with ";
constexpr std::string_view namedNotInstalledEnd = " is not installed";
constexpr std::string_view quittingStart = "Asking ";
constexpr std::string_view quittingEnd = " to quit and waiting for it to exit";
constexpr std::string_view notQuitStart = "Gave up waiting: ";
constexpr std::string_view notQuitMiddle = " is still running after ";
constexpr std::string_view notQuitEnd = " seconds";
constexpr std::string_view waitStopped = "Stopped waiting: ";

// How long to keep serving the main queue after cancelling the waiting tasks:
// they notice a cancel at once, so the group's completion arrives promptly.
constexpr std::chrono::seconds cancelDrainLimit{10};

void say(std::string_view text) {
  std::string line(programPrefix);
  line.append(text).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The format with its one "%@" replaced by `argument`, which is inserted as it
// is (a "%@" inside it stays).
std::string formatted(std::string_view format, std::string_view argument) {
  std::string text(format);
  const auto at = text.find("%@");
  if (at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

struct Role {
  std::string_view productName;
  std::string_view option;  // "--source" or "--target"
  const std::vector<std::string>& bundleIDs;
};

// The application to use for one role, or the exit status that ends the run.
struct Choice {
  AppInfoRef app;
  int status = exitSuccess;
};

Choice choose(const Platform& platform, const Role& role, const std::optional<std::string>& named) {
  const auto installed = findInstalledApps(platform, role.bundleIDs);
  if (named) {
    for (const auto& app : installed) {
      if (app->bundleID() == *named) return {app, exitSuccess};
    }
    say(std::string(*named) + " (" + std::string(role.option) + ")" +
        std::string(namedNotInstalledEnd));
    return {nullptr, exitNotInstalled};
  }
  if (installed.size() >= 2) {
    say(std::string(severalInstalledStart) + std::string(role.productName) +
        std::string(severalInstalledMiddle) + std::string(role.option) + ":");
    for (const auto& app : installed) {
      const std::string row = "  " + app->bundleID() + "\t" + app->displayName() + "\n";
      std::fwrite(row.data(), 1, row.size(), stderr);
    }
    return {nullptr, exitUsage};
  }
  if (installed.empty()) {
    say(formatted(notInstalledFormat, role.productName));
    return {nullptr, exitNotInstalled};
  }
  return {installed.front(), exitSuccess};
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

  say(std::string(quittingStart) + target.displayName() + std::string(quittingEnd));
  // A refused or undelivered request shows up as an instance that does not exit.
  for (const auto& app : running) app->terminate();

  const auto arrived = [&outcome] { return outcome->has_value(); };
  if (queue->runUntil(arrived, std::chrono::seconds(waitSeconds)) && outcome->value()) {
    return true;
  }
  if (!outcome->has_value()) {
    say(std::string(notQuitStart) + target.displayName() + std::string(notQuitMiddle) +
        std::to_string(waitSeconds) + std::string(notQuitEnd));
    for (const auto& task : tasks) task->cancel();
    // The group posts its completion to the queue once the cancelled tasks
    // have ended; the queue must outlive that post.
    if (!queue->runUntil(arrived, cancelDrainLimit)) {
      (void)queue.release();  // still referenced by a task that has not ended: kept alive
    }
  } else {
    say(std::string(waitStopped) + formatted(alreadyRunningFormat, target.displayName()));
  }
  return false;
}

void put(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int runUnattended(const Platform& platform, const Options& options) {
  RunSummary summary;
  summary.dryRun = options.dryRun;
  // Every exit after the options were accepted goes through here, so that a
  // --json caller always gets a report with the exit status.
  const auto finish = [&](int status) {
    summary.exitStatus = status;
    if (options.json) {
      put(stdout, jsonReport(summary));
    } else if (options.dryRun && !summary.steps.empty()) {
      put(stdout, planText(summary));
    }
    return status;
  };

  const Choice source =
      choose(platform, {sourceProductName, "--source", sourceBundleIDs()}, options.source);
  if (!source.app) return finish(source.status);
  summary.source = source.app;
  const Choice target =
      choose(platform, {targetProductName, "--target", targetBundleIDs()}, options.target);
  if (!target.app) return finish(target.status);
  summary.target = target.app;

  const RunningApps running = findRunningApps(platform, target.app->bundleID());
  if (!running.empty()) {
    if (options.dryRun) {
      // A plan changes nothing, and asking an application to quit is a change.
      say(target.app->displayName() + std::string(dryRunTargetRunning));
    } else if (!options.quitTarget) {
      say(formatted(alreadyRunningFormat, target.app->displayName()));
      return finish(exitTargetRunning);
    } else if (!quitAndWait(running, *target.app, options.waitSeconds)) {
      return finish(exitTargetRunning);
    }
  }

  ProgressLine progress(stderr, !options.dryRun && ::isatty(STDERR_FILENO) == 1);
  MigrationRecorder recorder(&progress);
  ProgressLog log(platform.log, progress);
  const Platform steps{platform.files, platform.workspace, platform.processes, log};
  StepResult failure =
      runMigration(steps, standardDefaultsToolURL(), source.app->bundleID(),
                   target.app->bundleID(), StepMode{options.dryRun, &recorder});
  summary.steps = std::move(recorder.steps());

  if (!options.dryRun) {
    summary.verificationFailures = verifyMigration(platform.files, summary.steps);
    for (const std::string& message : summary.verificationFailures) say(message);
    if (!failure && !summary.verificationFailures.empty()) {
      failure = summary.verificationFailures.front();
    }
  }
  summary.failure = failure;
  if (!failure) return finish(exitSuccess);
  // A plan's failure is one that the run would meet; nothing failed yet.
  if (!options.dryRun) platform.log.write(std::string(migrationFailedLinePrefix) + *failure);
  return finish(exitStepFailed);
}

}  // namespace tarvo
