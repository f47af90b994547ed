// The counts tarvo-migrate prints after a run.
#pragma once

#include <string>

#include "cli/run_report.h"

namespace tarvo {

// What a run moved, for people: one line per step, "Library items: 3 copied,
// 1 already there, 2 kept (other content in the target)", the kept names
// below it; ends with a newline.
std::string countsText(const RunSummary& summary);

}  // namespace tarvo
