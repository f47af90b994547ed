#include "flow/migration_sequence.h"

#include <cerrno>
#include <memory>
#include <utility>

#include "discovery/catalogue.h"
#include "discovery/installed_apps.h"
#include "migration/migration_run.h"
#include "migration/run_lock.h"
#include "platform/planning.h"

namespace tarvo {

std::string_view productName(AppRole role) {
  return role == AppRole::source ? sourceProductName : targetProductName;
}

void MigrationFrontEnd::otherRunActive(const AppInfoRef& source, const AppInfoRef& target) {
  MigrationOutcome outcome;
  outcome.source = source;
  outcome.target = target;
  outcome.steps = std::move(MigrationRecorder().steps());
  outcome.failure = StepFailure(std::string(otherRunActiveText));
  migrationFinished(std::move(outcome));
}

MigrationSequence::MigrationSequence(const Platform& platform, std::filesystem::path defaultsTool,
                                     MigrationFrontEnd& frontEnd, StepObserver* observer)
    : platform_(platform),
      defaultsTool_(std::move(defaultsTool)),
      frontEnd_(frontEnd),
      observer_(observer) {}

void MigrationSequence::settle(AppRole role, const std::optional<std::string>& named,
                               std::function<void(AppInfoRef)> then) {
  auto next = [this, role, then = std::move(then)](AppInfoRef app) {
    frontEnd_.editionSettled(role, app);
    then(std::move(app));
  };
  const std::vector<AppInfoRef> installed =
      findInstalledApps(platform_, role == AppRole::source ? sourceBundleIDs() : targetBundleIDs());
  if (named) {
    for (const AppInfoRef& app : installed) {
      if (app->bundleID() == *named) return next(app);
    }
    return frontEnd_.notInstalled(role, named);
  }
  // Two or more first, then none, then exactly one.
  if (installed.size() >= 2) {
    return frontEnd_.chooseEdition(role, installed, [next = std::move(next)](AppInfoRef chosen) {
      if (chosen) next(std::move(chosen));
    });
  }
  if (installed.empty()) return frontEnd_.notInstalled(role, std::nullopt);
  next(installed.front());
}

void MigrationSequence::start(const MigrationRequest& request) {
  settle(AppRole::source, request.sourceBundleID,
         [this, request](AppInfoRef source) { selectTarget(request, std::move(source)); });
}

void MigrationSequence::selectTarget(const MigrationRequest& request, AppInfoRef source) {
  settle(AppRole::target, request.targetBundleID,
         [this, request, source = std::move(source)](const AppInfoRef& target) {
           checkRunning(request, source, target);
         });
}

void MigrationSequence::checkRunning(const MigrationRequest& request, const AppInfoRef& source,
                                     const AppInfoRef& target) {
  // Only the target is looked for: a running source is neither reported nor quit.
  const RunningApps running = findRunningApps(platform_, target->bundleID());
  if (running.empty()) return migrate(request, source, target);
  frontEnd_.targetRunning(source, target, running,
                          [this, request, source, target] { migrate(request, source, target); });
}

void MigrationSequence::migrate(const MigrationRequest& request, const AppInfoRef& source,
                                const AppInfoRef& target) {
  MigrationOutcome outcome;
  outcome.plan = request.plan;
  outcome.source = source;
  outcome.target = target;

  // Held until the outcome has been handed over: the verification reads what
  // the run wrote, and nobody else may write there meanwhile. A plan changes
  // nothing and takes no lock.
  std::unique_ptr<RunLock> lock;
  if (!request.plan) {
    Result<std::unique_ptr<RunLock>> taken =
        RunLock::take(platform_.files, platform_.files.homeDirectory(), request.otherRunWait,
                      [this, &request] { frontEnd_.waitingForOtherRun(request.otherRunWait); });
    if (!taken && taken.error().code == EWOULDBLOCK) {
      return frontEnd_.otherRunActive(source, target);
    }
    if (!taken) {
      frontEnd_.migrationStarting(source, target);
      outcome.steps = std::move(MigrationRecorder().steps());
      outcome.failure = StepFailure(taken.error().description, causeOf(taken.error()));
      return frontEnd_.migrationFinished(std::move(outcome));
    }
    lock = std::move(*taken);
  }
  frontEnd_.migrationStarting(source, target);

  MigrationRecorder recorder(observer_);
  // The one place where a plan and a run differ: the services the steps see.
  PlanningPlatform planning(platform_);
  const Platform planned = planning.platform();
  const Platform& services = request.plan ? planned : platform_;
  const StepContext context(services, recorder, request.contentCheck, lock.get());
  outcome.failure = runMigration(context, defaultsTool_, source->bundleID(), target->bundleID());
  outcome.steps = std::move(recorder.steps());
  outcome.space = std::move(recorder.space());

  if (!request.plan) {
    outcome.verificationFailures =
        verifyMigration(platform_.files, outcome.steps, request.contentCheck);
    if (!outcome.failure && !outcome.verificationFailures.empty()) {
      outcome.failure = outcome.verificationFailures.front();
    }
  }
  frontEnd_.migrationFinished(std::move(outcome));
}

}  // namespace tarvo
