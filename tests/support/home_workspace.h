// The workspace limited to one home: tests running side by side start fake
// applications under the same catalogue identifiers, and each test must see
// only its own running.
#pragma once

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "platform/workspace.h"

namespace tarvo::testing {

class HomeWorkspace : public ForwardingWorkspace {
 public:
  HomeWorkspace(Workspace& inner, std::filesystem::path home)
      : ForwardingWorkspace(inner), home_(std::move(home)) {}

  // The running applications whose bundles lie inside the home.
  std::vector<std::shared_ptr<RunningApplication>> runningApplications() override {
    std::vector<std::shared_ptr<RunningApplication>> mine;
    for (auto& app : target().runningApplications()) {
      if (app->bundleURL().string().rfind(home_.string() + "/", 0) == 0) mine.push_back(app);
    }
    return mine;
  }

 private:
  const std::filesystem::path home_;
};

}  // namespace tarvo::testing
