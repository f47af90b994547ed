// A migration run without a window: the single installed source and target,
// or the ones named in the options, through the same steps the window uses.
#pragma once

#include <string>

#include "cli/options.h"
#include "cli/run_report.h"
#include "platform/platform.h"

namespace tarvo {

// Runs the migration the options describe and returns the exit status of
// tarvo-migrate: 0 success, 1 a step failed (in a dry run: would fail, as far
// as can be known beforehand) or the verification found a mismatch, 2 several
// installed and none named, 3 source or target not installed, 4 the target
// is running, 5 another run into the same home held the run lock for all of
// options.waitSeconds (nothing was changed; a dry run never waits), 129, 130
// or 143 a run stopped by SIGHUP, SIGINT or SIGTERM (128 and the signal's
// number). The options are those parseOptions accepted (usage errors never
// get here). A report asked for (--report) that cannot be written makes a
// status of 0 a 1.
//
// While the steps of a real run go on, the first of those signals stops the
// run between two chunks of its copy: the copy under way is discarded,
// nothing after it runs, and the counts (or the --json report, whose
// "stopped" is true) say what was done; running again finishes the rest. A
// second signal, or one before the steps have begun, ends the process at
// once, as the signal's default does.
//
// This is the front end on standard error of the sequence both front ends
// drive (flow/migration_sequence.h): it answers the sequence's questions from
// the options and asks nobody. Log lines go to platform.log. Standard output
// gets the plan (options.dryRun) or, with options.json, the report, for every
// status this returns (cli/run_report.h), about `context`; with
// options.reportFile the report also goes to that file, and the plan stays
// on standard output unless options.json. Everything else goes to standard
// error: refusals, the cause of a failure beside its message, the counts
// after a run, and, while a real run copies and standard error is a
// terminal, the progress line. Names from outside (paths, application names)
// are shown escaped (shownName), the JSON report aside.
int runUnattended(const Platform& platform, const Options& options, const ReportContext& context);

// Puts a JSON report where `request` asks: on standard output (json), and in
// request.reportFile, replaced atomically and durably (writeFileAtomically),
// mode 0600, by the user the process works as, so that a run by root on
// another user's home leaves a file of that user's (its folder must be one
// they can write). False, after saying why on standard error, when the file
// could not be written.
bool deliverReport(FileSystem& files, const ReportRequest& request, const std::string& report);

}  // namespace tarvo
