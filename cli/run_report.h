// What tarvo-migrate reports about a run or a dry run: the --json report and
// the plain-text plan of --dry-run. Their fields are documented, with an
// example, in docs/cli-report.md.
#pragma once

#include <string>
#include <vector>

#include "discovery/app_info.h"
#include "migration/migration_report.h"

namespace tarvo {

struct RunSummary {
  bool dryRun = false;
  AppInfoRef source, target;     // null when none was settled
  std::vector<StepReport> steps;  // empty when the run ended before the steps
  StepResult failure;             // the message that made the exit status 1
  std::vector<std::string> verificationFailures;
  int exitStatus = 0;
};

// The JSON report: one object, ending with a newline.
std::string jsonReport(const RunSummary& summary);

// The plan of a dry run, for people: one line per item and per index, then
// the counts. Ends with a newline.
std::string planText(const RunSummary& summary);

// What a run moved, for people: one line per step, "Library items: 3 copied,
// 1 already there, 2 kept (other content in the target)", the kept names
// below it; ends with a newline.
std::string countsText(const RunSummary& summary);

}  // namespace tarvo
