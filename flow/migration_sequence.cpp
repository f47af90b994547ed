#include "flow/migration_sequence.h"

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "base/shown_name.h"
#include "base/text.h"
#include "discovery/catalogue.h"
#include "discovery/installed_apps.h"
#include "migration/migration_run.h"
#include "migration/run_lock.h"
#include "migration/verification.h"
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

namespace {

// The front end of a run on the sequence's own thread: each call goes to the
// main queue and reaches the real front end there, in order, while the
// sequence lives. The questions are asked before that stage, never in it.
class PostingFrontEnd : public MigrationFrontEnd {
 public:
  PostingFrontEnd(MainQueue& queue, MigrationFrontEnd& frontEnd,
                  std::shared_ptr<MigrationSequence::Shared> shared)
      : queue_(queue), frontEnd_(frontEnd), shared_(std::move(shared)) {}

  void chooseEdition(AppRole, const std::vector<AppInfoRef>&,
                     std::function<void(AppInfoRef)>) override {}
  void notInstalled(AppRole, const std::optional<std::string>&) override {}
  void targetRunning(const AppInfoRef&, const AppInfoRef&, const RunningApps&,
                     std::function<void()>) override {}

  void waitingForOtherRun(std::chrono::seconds limit) override {
    post([limit](MigrationFrontEnd& to) { to.waitingForOtherRun(limit); });
  }
  void otherRunActive(const AppInfoRef& source, const AppInfoRef& target) override {
    post([source, target](MigrationFrontEnd& to) { to.otherRunActive(source, target); }, true);
  }
  void migrationStarting(const AppInfoRef& source, const AppInfoRef& target) override {
    post([source, target](MigrationFrontEnd& to) { to.migrationStarting(source, target); });
  }
  void migrationFinished(MigrationOutcome outcome) override {
    auto kept = std::make_shared<MigrationOutcome>(std::move(outcome));
    post([kept](MigrationFrontEnd& to) { to.migrationFinished(std::move(*kept)); }, true);
  }

 private:
  // `last`: the run's outcome, after which no run is under way.
  void post(std::function<void(MigrationFrontEnd&)> call, bool last = false) {
    queue_.post([shared = shared_, to = &frontEnd_, call = std::move(call), last] {
      if (!shared->alive) return;
      if (last) shared->underWay = false;
      call(*to);
    });
  }

  MainQueue& queue_;
  MigrationFrontEnd& frontEnd_;
  std::shared_ptr<MigrationSequence::Shared> shared_;
};

}  // namespace

MigrationSequence::MigrationSequence(const Platform& platform, std::filesystem::path defaultsTool,
                                     MigrationFrontEnd& frontEnd, StepObserver* observer,
                                     MainQueue* mainQueue)
    : platform_(platform),
      defaultsTool_(std::move(defaultsTool)),
      frontEnd_(frontEnd),
      observer_(observer),
      mainQueue_(mainQueue),
      shared_(std::make_shared<Shared>()) {}

MigrationSequence::~MigrationSequence() {
  shared_->alive = false;
  requestStop();
  if (worker_.joinable()) worker_.join();
}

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
  stop_.stop = false;
  if (mainQueue_ == nullptr) return migrateHere(request, source, target, frontEnd_);
  // The previous run has told its outcome, its last act: its thread is done
  // or about to be.
  if (worker_.joinable()) worker_.join();
  shared_->underWay = true;
  worker_ = std::thread([this, request, source, target] {
    PostingFrontEnd posting(*mainQueue_, frontEnd_, shared_);
    migrateHere(request, source, target, posting);
  });
}

void MigrationSequence::migrateHere(const MigrationRequest& request, const AppInfoRef& source,
                                    const AppInfoRef& target, MigrationFrontEnd& frontEnd) {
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
                      [&frontEnd, &request] { frontEnd.waitingForOtherRun(request.otherRunWait); });
    if (!taken && taken.error().code == EWOULDBLOCK) {
      return frontEnd.otherRunActive(source, target);
    }
    if (!taken) {
      frontEnd.migrationStarting(source, target);
      outcome.steps = std::move(MigrationRecorder().steps());
      // The message names the lock; the cause is the reason alone.
      const std::string message =
          formatted(runLockFailedText, shownPath(runLockURL(platform_.files.homeDirectory())));
      std::string cause = taken.error().description;
      if (cause.starts_with(message) && cause.substr(message.size()).starts_with(": ")) {
        cause.erase(0, message.size() + 2);
      }
      outcome.failure = StepFailure(message, cause);
      return frontEnd.migrationFinished(std::move(outcome));
    }
    lock = std::move(*taken);
  }
  frontEnd.migrationStarting(source, target);

  MigrationRecorder recorder(observer_);
  // The one place where a plan and a run differ: the services the steps see.
  PlanningPlatform planning(platform_);
  const Platform planned = planning.platform();
  const Platform& services = request.plan ? planned : platform_;
  StepContext context(services, recorder, request.contentCheck, lock.get());
  context.progress = &stop_;
  // The file system tells the bytes of each copy, and hears the stop, for
  // the length of the steps.
  stop_.observer = &recorder;
  platform_.files.setCopyProgress(&stop_);
  outcome.failure = runMigration(context, defaultsTool_, source->bundleID(), target->bundleID());
  platform_.files.setCopyProgress(nullptr);
  stop_.observer = nullptr;
  outcome.steps = std::move(recorder.steps());
  outcome.stopped = outcome.failure && *outcome.failure == stoppedFailure();
  outcome.space = std::move(recorder.space());

  if (!request.plan) {
    if (observer_ != nullptr) observer_->finishing(FinishingWork::verification);
    outcome.verificationFailures =
        verifyMigration(platform_.files, outcome.steps, request.contentCheck);
    if (!outcome.verificationFailures.empty() && (!outcome.failure || outcome.stopped)) {
      // What was copied before a stop does not match: that is the news.
      outcome.failure = outcome.verificationFailures.front();
      outcome.stopped = false;
    }
  }
  frontEnd.migrationFinished(std::move(outcome));
}

}  // namespace tarvo
