// A migration run without a window: the single installed source and target,
// or the ones named in the options, through the same steps the window uses.
#pragma once

#include "cli/options.h"
#include "platform/platform.h"

namespace tarvo {

// Runs the migration the options describe and returns the exit status of
// tarvo-migrate: 0 success, 1 a migration step failed, 2 usage error or
// several installed and none named, 3 source or target not installed, 4 the
// target is running, 5 another run into the same home held the run lock for
// all of options.waitSeconds (nothing was changed; a dry run never waits). The options have passed validateOptions. Log lines go to
// platform.log; everything else the run says goes to standard error.
//
// The migration itself is the sequence both front ends drive
// (flow/migration_sequence.h); this is its front end on standard error. A real
// run is verified afterwards (every copy against what it was made from, every
// written index by its size; with options.compareContents, byte for byte and
// loaded again); a mismatch is a failure (status 1) with its message. With
// options.dryRun the steps are planned (nothing is changed, a running target
// is not asked to quit) and the plan is printed on standard output; the
// status is 1 when the run would fail in a way known beforehand. With
// options.json a report is printed on standard output instead, for every
// status this returns; otherwise a run ends with its counts on standard
// error. The cause of a failure goes to standard error beside its message.
// Names from outside (paths, application names) in what it writes, the JSON
// report aside, are shown escaped (shownName).
// While a real run copies, a progress line is drawn on standard error when it
// is a terminal.
int runUnattended(const Platform& platform, const Options& options);

}  // namespace tarvo
