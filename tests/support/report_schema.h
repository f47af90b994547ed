// The JSON report held to its schema (packaging/tarvo-migrate-report.schema.json)
// by tests/support/validate-report, with Python's jsonschema: the writer and
// the schema cannot drift apart while every ending's report passes here.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/fake_app/fake_process.h"
#include "tests/support/test_home.h"

namespace tarvo::testing {

// What the validator finds wrong with the report in `file`, one line per
// fault; empty when the report is valid.
inline std::string reportFaults(const std::filesystem::path& file) {
  const std::filesystem::path said = file.string() + ".faults";
  ChildProcess validator(
      "/usr/bin/python3",
      {std::string(TARVO_SOURCE_DIR) + "/tests/support/validate-report", file.string()},
      {{}, std::nullopt, said});
  const auto status = validator.reapWithin(std::chrono::seconds(60));
  std::string faults = std::filesystem::exists(said) ? TestHome::readFile(said) : std::string();
  std::filesystem::remove(said);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return faults.empty() ? std::string("the validator did not run") : faults;
  }
  return {};
}

// The same for a report held as text; `scratch` is a folder to write it in.
inline std::string reportTextFaults(const std::string& report,
                                    const std::filesystem::path& scratch) {
  const std::filesystem::path file = scratch / "report-under-test.json";
  TestHome::writeFile(file, report);
  std::string faults = reportFaults(file);
  std::filesystem::remove(file);
  return faults;
}

}  // namespace tarvo::testing
