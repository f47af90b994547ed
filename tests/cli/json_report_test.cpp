// The JSON report of the endings that no command line here can bring about
// at will (a signal between two pieces of work, an identity that cannot be
// changed), held to the schema like the others (tests/cli/unattended_run_test.cpp).
#include "cli/json_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/report_schema.h"
#include "tests/support/test_home.h"

namespace tarvo {
namespace {

TEST(RunReportTest, EndingsBeyondTheCommandLineHoldToTheSchema) {
  testing::TestHome scratch;
  ReportContext context;
  context.startedAt =
      std::chrono::sys_days{std::chrono::January / 31 / 2026} + std::chrono::hours(8);
  context.host = "host";
  context.home = "/home/someone";
  context.uid = 1000;
  context.userName = "someone";
  struct Case {
    RunEnding ending;
    int status;
    std::string kind;
  };
  const Case cases[] = {
      {RunEnding::stopped, 1, "stopped"},
      {RunEnding::error, 1, "error"},
  };
  for (const Case& c : cases) {
    RunSummary summary;
    summary.ending = c.ending;
    summary.message = "what was said";
    summary.exitStatus = c.status;
    const std::string report =
        jsonReport(summary, context, context.startedAt + std::chrono::seconds(75));
    EXPECT_NE(report.find("\"kind\": \"" + c.kind + "\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"startedAt\": \"2026-01-31T08:00:00Z\",\n"
                          "  \"finishedAt\": \"2026-01-31T08:01:15Z\""),
              std::string::npos)
        << report;
    EXPECT_EQ(testing::reportTextFaults(report, scratch.home()), "") << report;
  }
}

}  // namespace
}  // namespace tarvo
