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

constexpr int kSuccess = 0;
constexpr int kStepFailed = 1;
constexpr int kUsage = 2;
constexpr int kNotInstalled = 3;
constexpr int kTargetRunning = 4;

constexpr std::string_view kProgramPrefix = "tarvo-migrate: ";
constexpr std::string_view kDryRunTargetRunning =
    " is running; a run would need it to quit first (--quit-target). Nothing is asked of it now.";

// The informative texts of the window's not-installed and quit alerts; "%@"
// is replaced by the product name or the target's display name.
constexpr std::string_view kNotInstalledFormat =
    "%@ is not installed. Please check the application is installed before trying again.";
constexpr std::string_view kAlreadyRunningFormat =
    "It appears that %@ is already running. Please quit it and try again.";
constexpr std::string_view kFailureLinePrefix = "MIGRATION FAILED WITH ERROR: ";

constexpr std::string_view kSeveralInstalledStart = "Several versions of ";
constexpr std::string_view kSeveralInstalledMiddle = " are installed; name one with ";
constexpr std::string_view kNamedNotInstalledEnd = " is not installed";
constexpr std::string_view kQuittingStart = "Asking ";
constexpr std::string_view kQuittingEnd = " to quit and waiting for it to exit";
constexpr std::string_view kNotQuitStart = "Gave up waiting: ";
constexpr std::string_view kNotQuitMiddle = " is still running after ";
constexpr std::string_view kNotQuitEnd = " seconds";
constexpr std::string_view kWaitStopped = "Stopped waiting: ";

// How long to keep serving the main queue after cancelling the waiting tasks:
// they notice a cancel at once, so the group's completion arrives promptly.
constexpr std::chrono::seconds kCancelDrainLimit{10};

void say(std::string_view text) {
  std::string line(kProgramPrefix);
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
  int status = kSuccess;
};

Choice choose(const Platform& platform, const Role& role, const std::optional<std::string>& named) {
  const auto installed = findInstalledApps(platform, role.bundleIDs);
  if (named) {
    for (const auto& app : installed) {
      if (app->bundleID() == *named) return {app, kSuccess};
    }
    say(std::string(*named) + " (" + std::string(role.option) + ")" +
        std::string(kNamedNotInstalledEnd));
    return {nullptr, kNotInstalled};
  }
  if (installed.size() >= 2) {
    say(std::string(kSeveralInstalledStart) + std::string(role.productName) +
        std::string(kSeveralInstalledMiddle) + std::string(role.option) + ":");
    for (const auto& app : installed) {
      const std::string row = "  " + app->bundleID() + "\t" + app->displayName() + "\n";
      std::fwrite(row.data(), 1, row.size(), stderr);
    }
    return {nullptr, kUsage};
  }
  if (installed.empty()) {
    say(formatted(kNotInstalledFormat, role.productName));
    return {nullptr, kNotInstalled};
  }
  return {installed.front(), kSuccess};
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

  say(std::string(kQuittingStart) + target.displayName() + std::string(kQuittingEnd));
  // A refused or undelivered request shows up as an instance that does not exit.
  for (const auto& app : running) app->terminate();

  const auto arrived = [&outcome] { return outcome->has_value(); };
  if (queue->runUntil(arrived, std::chrono::seconds(waitSeconds)) && outcome->value()) {
    return true;
  }
  if (!outcome->has_value()) {
    say(std::string(kNotQuitStart) + target.displayName() + std::string(kNotQuitMiddle) +
        std::to_string(waitSeconds) + std::string(kNotQuitEnd));
    for (const auto& task : tasks) task->cancel();
    // The group posts its completion to the queue once the cancelled tasks
    // have ended; the queue must outlive that post.
    if (!queue->runUntil(arrived, kCancelDrainLimit)) {
      (void)queue.release();  // still referenced by a task that has not ended: kept alive
    }
  } else {
    say(std::string(kWaitStopped) + formatted(kAlreadyRunningFormat, target.displayName()));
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
      say(target.app->displayName() + std::string(kDryRunTargetRunning));
    } else if (!options.quitTarget) {
      say(formatted(kAlreadyRunningFormat, target.app->displayName()));
      return finish(kTargetRunning);
    } else if (!quitAndWait(running, *target.app, options.waitSeconds)) {
      return finish(kTargetRunning);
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
  if (!failure) return finish(kSuccess);
  // A plan's failure is one that the run would meet; nothing failed yet.
  if (!options.dryRun) platform.log.write(std::string(kFailureLinePrefix) + *failure);
  return finish(kStepFailed);
}

}  // namespace tarvo
