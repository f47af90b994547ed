// The JSON report of --json and --report. The README documents it ("The JSON
// report"); packaging/tarvo-migrate-report.schema.json is its JSON Schema, and
// the tests hold every ending's report to it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cli/run_report.h"

namespace tarvo {

// The version of the report's format, "reportVersion": raised when a field
// changes its meaning or goes away; new fields may appear without it.
inline constexpr int reportFormatVersion = 1;

// The report's name of an ending ("success", "stepFailed", ...).
std::string_view endingName(RunEnding ending);

// The JSON report: one object, ending with a newline. A usage error's report
// (RunEnding::usageError) holds only the fields about the command itself:
// versions, times, host, home, user, outcome and exit status. Without a
// context (as tests and the fuzzer call it), the times are 1970's and the
// host and home empty.
std::string jsonReport(const RunSummary& summary, const ReportContext& context = {},
                       std::chrono::system_clock::time_point finishedAt = {});

}  // namespace tarvo
