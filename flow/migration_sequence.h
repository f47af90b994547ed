// One migration, from the lookup of the installed editions to the verified
// outcome: the engine that both front ends drive.
//
// The sequence settles the source and the target (the named one, the only
// one installed, or the one the front end's user chooses), makes sure the
// target is not running, runs the three steps (or plans them: the same steps
// on the planning services of platform/planning.h), verifies what a run
// wrote, and hands the outcome to the front end. What differs between the
// window and tarvo-migrate is only how they ask (MigrationFrontEnd) and how
// they show the outcome.
//
// A run (never a plan) holds the run lock of the home (migration/run_lock.h)
// from before its first step until it is verified: a second run into the
// same home, from either front end, waits for it a bounded time (the
// request's otherRunWait) and then ends without doing anything.
//
// A run can be stopped (requestStop): the copy under way ends between two of
// its chunks and is discarded, nothing after it runs, what was copied is
// flushed and verified as after any run, and the outcome says "stopped". A
// later run finishes the rest and ends as an uninterrupted run does.
//
// Threads: the main thread calls the sequence, and hears every front-end
// call there. Every front-end call may answer later (the window answers from
// a sheet's completion) or at once (tarvo-migrate); the sequence keeps
// nothing between calls but what the continuations hold, and must outlive
// the answers it waits for. Made with a main queue, the sequence runs its
// last stage (the lock, the steps, the flush, the verification) on a thread
// of its own, and posts that stage's front-end calls (waitingForOtherRun,
// otherRunActive, migrationStarting, migrationFinished) to the main queue in
// their order; the observer then hears the steps on that thread. Without
// one, everything runs on the caller's thread before migrate() returns.
// Within a step, the index merge writes its "New plist is" line to the log
// on a second thread while the merged index is written, and ends both before
// the step returns (mergeIntoTargetPlist in migration/plist_merge.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "discovery/app_info.h"
#include "migration/migration_record.h"
#include "migration/step_context.h"
#include "migration/step_observer.h"
#include "platform/copy_progress.h"
#include "platform/main_queue.h"
#include "platform/platform.h"
#include "running/running_apps.h"

namespace tarvo {

enum class AppRole { source, target };

// The plain product name of a role ("Dravik", "Tarvo PDF Pro").
std::string_view productName(AppRole role);

// What a front end tells its user when another run into the same home holds
// the run lock.
inline constexpr std::string_view otherRunActiveText =
    "Another migration into this home is running";

struct MigrationRequest {
  // The editions to use, by bundle identifier (tarvo-migrate's --source and
  // --target); none lets the sequence settle on the only one installed, or
  // ask.
  std::optional<std::string> sourceBundleID, targetBundleID;
  // A plan: the steps run on the planning services and change nothing; no
  // verification follows.
  bool plan = false;
  // How existing names are told apart and fresh copies verified.
  ContentCheck contentCheck = ContentCheck::sizeAndTime;
  // How long a run waits for another run into the same home to end. The
  // window waits not at all: it runs on the main thread.
  std::chrono::seconds otherRunWait{0};
};

struct MigrationOutcome {
  bool plan = false;
  AppInfoRef source, target;
  std::vector<StepReport> steps;  // the three, in run order
  // What the run (or plan) will add to each target file system, against what
  // is free there; empty when it ended before the check.
  std::vector<SpaceNeed> space;
  // The messages of the verification after a run (empty for a plan).
  std::vector<std::string> verificationFailures;
  // What made the run fail: the failing step's failure, else the first
  // verification failure; none on success. For a plan, the first failure a
  // run would meet where it is known beforehand.
  StepResult failure;
  // The run was stopped on request before its end (failure is then
  // stoppedFailure(), unless the verification found a mismatch in what was
  // copied): the steps report what was done up to the stop.
  bool stopped = false;
};

class MigrationFrontEnd {
 public:
  virtual ~MigrationFrontEnd() = default;

  // Two or more editions of `role` are installed and none was named. Calls
  // `chosen` once, now or later, with one of `apps` or with null, which ends
  // the sequence silently.
  virtual void chooseEdition(AppRole role, const std::vector<AppInfoRef>& apps,
                             std::function<void(AppInfoRef)> chosen) = 0;

  // The edition of `role` is settled (named, the only one, or chosen).
  virtual void editionSettled(AppRole /*role*/, const AppInfoRef& /*app*/) {}

  // No edition of `role` is installed, or not the `named` one. The sequence
  // is over.
  virtual void notInstalled(AppRole role, const std::optional<std::string>& named) = 0;

  // The target runs: `running` are its instances. Calls `proceed` once every
  // instance has exited (or at once, for a plan, which asks nothing of
  // them), or never, which ends the sequence.
  virtual void targetRunning(const AppInfoRef& source, const AppInfoRef& target,
                             const RunningApps& running, std::function<void()> proceed) = 0;

  // Another run into the same home holds the run lock: the sequence waits up
  // to `limit` for it to end. Told once, when the wait begins; not when the
  // lock is free at once.
  virtual void waitingForOtherRun(std::chrono::seconds /*limit*/) {}

  // The other run still held the lock when the wait was over (at once, for
  // a wait of 0): nothing was done, and the sequence is over. By default the
  // front end hears it as a run that failed before its first step, with
  // otherRunActiveText as the failure (the window shows its failure alert).
  virtual void otherRunActive(const AppInfoRef& source, const AppInfoRef& target);

  // The steps are about to run with these two.
  virtual void migrationStarting(const AppInfoRef& /*source*/, const AppInfoRef& /*target*/) {}

  // The steps have run (and a run has been verified).
  virtual void migrationFinished(MigrationOutcome outcome) = 0;
};

class MigrationSequence {
 public:
  // `platform`, `frontEnd` and `observer` (when given: it hears every step,
  // after the sequence's own recorder) must outlive the sequence; so must
  // `mainQueue`, when given (see Threads above).
  MigrationSequence(const Platform& platform, std::filesystem::path defaultsTool,
                    MigrationFrontEnd& frontEnd, StepObserver* observer = nullptr,
                    MainQueue* mainQueue = nullptr);
  // Stops a run under way and waits for its thread; its outcome is no
  // longer told.
  ~MigrationSequence();
  MigrationSequence(const MigrationSequence&) = delete;
  MigrationSequence& operator=(const MigrationSequence&) = delete;

  // Settles the source, then the target, then checks that the target is not
  // running, then migrates.
  void start(const MigrationRequest& request);

  // The same from the second stage, with the source settled.
  void selectTarget(const MigrationRequest& request, AppInfoRef source);

  // The same from the third stage, with both settled.
  void checkRunning(const MigrationRequest& request, const AppInfoRef& source,
                    const AppInfoRef& target);

  // The last stage alone: takes the run lock (for a run), runs (or plans)
  // the three steps for the two, verifies a run, and hands the outcome to
  // the front end. A lock that cannot be made at all (the reason is the
  // outcome's failure) fails the run before its first step.
  void migrate(const MigrationRequest& request, const AppInfoRef& source, const AppInfoRef& target);

  // Asks the run under way to stop as soon as it can (within a chunk of the
  // copy under way); its outcome then says so. Nothing when no run is under
  // way; the next migrate() starts afresh. Any thread, a signal handler's
  // included (it only sets an atomic flag).
  void requestStop() { stop_.stop = true; }

  // With a main queue: from migrate() until its outcome (migrationFinished,
  // or otherRunActive) has reached the front end. Main thread.
  bool runUnderWay() const { return shared_->underWay; }

  // What a run on the sequence's own thread shares with the calls it posts.
  struct Shared {
    std::atomic<bool> alive{true};  // the sequence lives
    bool underWay = false;          // main thread only
  };

 private:
  // What the file system and the steps consult during a run: the stop, and
  // the bytes of the copy under way, passed on to the observer.
  struct RunControl : CopyProgress {
    void copied(std::uintmax_t bytes) override {
      if (observer != nullptr) observer->copyProgressed(bytes);
    }
    bool stopRequested() const override { return stop; }
    std::atomic<bool> stop{false};
    StepObserver* observer = nullptr;  // set for each run, on its thread
  };

  // The last stage, on the calling thread, telling `frontEnd` (the sequence's
  // own, or one that posts to the main queue).
  void migrateHere(const MigrationRequest& request, const AppInfoRef& source,
                   const AppInfoRef& target, MigrationFrontEnd& frontEnd);

  // Settles the edition of `role` and calls `then` with it, or tells the
  // front end that there is none.
  void settle(AppRole role, const std::optional<std::string>& named,
              std::function<void(AppInfoRef)> then);

  const Platform& platform_;
  const std::filesystem::path defaultsTool_;
  MigrationFrontEnd& frontEnd_;
  StepObserver* observer_;
  MainQueue* mainQueue_;
  RunControl stop_;
  // The thread of the last run (with a main queue), and what its posts check
  // before they reach the front end.
  std::thread worker_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tarvo
