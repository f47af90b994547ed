// What tarvo-migrate reports about a run or a dry run: the --json report, the
// plain-text plan of --dry-run, and the counts after a run. The README
// documents them, with examples ("Dry runs and reports", "The JSON report").
#pragma once

#include <string>
#include <vector>

#include "discovery/app_info.h"
#include "migration/migration_report.h"

namespace tarvo {

struct RunSummary {
  bool dryRun = false;
  AppInfoRef source, target;      // null when none was settled
  std::vector<StepReport> steps;  // empty when the run ended before the steps
  StepResult failure;             // the message that made the exit status 1
  std::vector<std::string> verificationFailures;
  // The run was stopped by a signal before its end (the failure is then the
  // stop's): the steps report what was done up to the stop.
  bool stopped = false;
  int exitStatus = 0;
};

// The JSON report: one object, ending with a newline.
std::string jsonReport(const RunSummary& summary);

// The plan of a dry run, for people: for each step one line per item, the
// counts, then the index and the entries it would gain (for preferences the
// keys to set). Ends with a newline.
std::string planText(const RunSummary& summary);

// What a run moved, for people: one line per step, "Library items: 3 copied,
// 1 already there, 2 kept (other content in the target)", the kept names
// below it; ends with a newline.
std::string countsText(const RunSummary& summary);

}  // namespace tarvo
