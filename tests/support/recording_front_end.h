// A front end for the migration sequence that asks nobody: it takes the
// first edition offered, records what it was told and keeps the outcome.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "flow/migration_sequence.h"

namespace tarvo::testing {

class RecordingFrontEnd : public MigrationFrontEnd {
 public:
  void chooseEdition(AppRole, const std::vector<AppInfoRef>& apps,
                     std::function<void(AppInfoRef)> chosen) override {
    chosen(apps.front());
  }
  void notInstalled(AppRole role, const std::optional<std::string>&) override {
    notInstalledRoles.push_back(role);
  }
  void targetRunning(const AppInfoRef&, const AppInfoRef&, const RunningApps&,
                     std::function<void()> proceed) override {
    proceed();
  }
  void waitingForOtherRun(std::chrono::seconds limit) override { waitedFor.push_back(limit); }
  void otherRunActive(const AppInfoRef&, const AppInfoRef&) override { otherRunWasActive = true; }
  void migrationFinished(MigrationOutcome finished) override { outcome = std::move(finished); }

  std::vector<AppRole> notInstalledRoles;
  std::vector<std::chrono::seconds> waitedFor;
  bool otherRunWasActive = false;
  std::optional<MigrationOutcome> outcome;
};

// A front end that, like the window, leaves otherRunActive to the sequence:
// it takes the first edition offered and records whether the migration
// started and how it finished.
class WindowLikeFrontEnd : public MigrationFrontEnd {
 public:
  void chooseEdition(AppRole, const std::vector<AppInfoRef>& apps,
                     std::function<void(AppInfoRef)> chosen) override {
    chosen(apps.front());
  }
  void notInstalled(AppRole, const std::optional<std::string>&) override {}
  void targetRunning(const AppInfoRef&, const AppInfoRef&, const RunningApps&,
                     std::function<void()> proceed) override {
    proceed();
  }
  void migrationStarting(const AppInfoRef&, const AppInfoRef&) override { started = true; }
  void migrationFinished(MigrationOutcome finished) override { outcome = std::move(finished); }
  bool started = false;
  std::optional<MigrationOutcome> outcome;
};

// A record for an application that the test does not install.
inline AppInfoRef appRecord(const std::string& bundleID) {
  return std::make_shared<const AppInfo>(bundleID, "/Applications/" + bundleID + ".app", bundleID,
                                         "/nowhere/" + bundleID + ".plist");
}

}  // namespace tarvo::testing
