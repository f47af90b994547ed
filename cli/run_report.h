// What tarvo-migrate knows of a run or a dry run at its end, from which it
// makes its reports: the JSON report of --json and --report (json_report.h),
// the plain-text plan of --dry-run (plan_text.h), and the counts after a run
// (counts_text.h). The README documents them, with examples ("Dry runs and
// reports", "The JSON report").
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/app_info.h"
#include "migration/migration_record.h"

namespace tarvo {

// How a run of tarvo-migrate ended: the report's "outcome.kind", one per
// ending the manual page lists.
enum class RunEnding {
  success,             // exit status 0
  stepFailed,          // 1: a step failed (in a dry run: would fail)
  verificationFailed,  // 1: every step ran, and a copy or index does not match
  stopped,             // a signal stopped the run between two pieces of work
  error,               // 1: the run could not begin (the identity could not change, no memory)
  usageError,          // 2: the command line was not understood
  ambiguous,           // 2: several editions installed and none named
  notInstalled,        // 3: the source or the target is not installed
  targetRunning,       // 4: the target runs (and did not quit in time)
  busy,                // 5: another run into the same home held it for the whole wait
};

// Where and as whom the report's run happened.
struct ReportContext {
  std::chrono::system_clock::time_point startedAt;
  std::string host;                     // the machine's host name
  std::filesystem::path home;           // the home the run worked on
  uid_t uid = 0;                        // the user the run worked as
  std::optional<std::string> userName;  // none without a password database entry
};

// One of several installed editions when none was named.
struct Candidate {
  std::string role;  // "source" or "target"
  AppInfoRef app;
};

struct RunSummary {
  bool dryRun = false;
  AppInfoRef source, target;      // null when none was settled
  std::vector<StepReport> steps;  // empty when the run ended before the steps
  // What the run would add to each target file system, and what is free
  // there (migration/space_check.h); empty when it ended before the check.
  std::vector<SpaceNeed> space;
  StepResult failure;  // the message that made the exit status 1
  std::vector<std::string> verificationFailures;
  RunEnding ending = RunEnding::success;
  // What the front end said of the ending (none on success) and the
  // system's cause of it, as far as there is one.
  std::optional<std::string> message, cause;
  std::vector<Candidate> candidates;  // for RunEnding::ambiguous
  // The run was stopped by a signal before its end (the failure is then the
  // stop's): the steps report what was done up to the stop.
  bool stopped = false;
  int exitStatus = 0;
};

}  // namespace tarvo
