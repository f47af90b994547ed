// The plain-text plan of --dry-run. The README shows one ("Dry runs and
// reports").
#pragma once

#include <string>

#include "cli/run_report.h"

namespace tarvo {

// The plan of a dry run, for people: for each step one line per item, the
// counts, then the index and the entries it would gain (for preferences the
// keys to set). Ends with a newline.
std::string planText(const RunSummary& summary);

}  // namespace tarvo
