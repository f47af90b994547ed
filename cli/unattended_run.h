// A migration run without a window: the single installed source and target,
// or the ones named in the options, through the same steps the window uses.
#pragma once

#include "cli/options.h"
#include "platform/platform.h"

namespace tarvo {

// Runs the migration the options describe and returns the exit status of
// tarvo-migrate: 0 success, 1 a migration step failed, 2 usage error or
// several installed and none named, 3 source or target not installed, 4 the
// target is running. The options have passed validateOptions. Log lines go to
// platform.log; everything else the run says goes to standard error.
int runUnattended(const Platform& platform, const Options& options);

}  // namespace tarvo
