// The sequence both front ends drive, on a temporary home with the real
// services and the real preferences tool: a plan or a run with its
// verification.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "flow/migration_sequence.h"
#include "tests/migration/migration_fixture.h"
#include "tests/support/recording_front_end.h"

namespace tarvo::testing {

inline const std::filesystem::path defaultsTool =
    std::filesystem::path(TARVO_LIBEXEC_DIR) / "defaults";

// Source preferences with OCR languages of which the basic edition lacks some.
inline std::string preferencesWithLanguages() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "<key>ocrLanguages</key><array>";
  for (int language : {1, 119, 7, 122}) {
    text +=
        "<dict><key>languageEnum</key><integer>" + std::to_string(language) + "</integer></dict>";
  }
  return text + "</array><key>zoom</key><real>1.5</real>\n</dict>\n</plist>\n";
}

class PlanAndRunTest : public MigrationTest {
 public:
  void SetUp() override {
    MigrationTest::SetUp();
    if (const char* old = std::getenv("TMPDIR")) savedTmp_ = old;
    std::filesystem::create_directories(home.home() / "tmp");
    setenv("TMPDIR", (home.home() / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (savedTmp_) {
      setenv("TMPDIR", savedTmp_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    MigrationTest::TearDown();
  }

  using MigrationTest::home;
  using MigrationTest::platform;
  using MigrationTest::write;
  // A plan or a run through the sequence both front ends drive, with its
  // verification.
  MigrationOutcome migrateFully(const Platform& platform, const std::string& target, bool plan,
                                ContentCheck check = ContentCheck::sizeAndTime) {
    RecordingFrontEnd frontEnd;
    MigrationSequence sequence(platform, defaultsTool, frontEnd);
    MigrationRequest request;
    request.plan = plan;
    request.contentCheck = check;
    sequence.migrate(request, appRecord(sourceID), appRecord(target));
    EXPECT_TRUE(frontEnd.outcome);
    return frontEnd.outcome.value_or(MigrationOutcome{});
  }
  std::vector<StepReport> migrate(const Platform& platform, const std::string& target, bool plan,
                                  StepResult* result = nullptr) {
    MigrationOutcome outcome = migrateFully(platform, target, plan);
    if (result != nullptr) *result = outcome.failure;
    return outcome.steps;
  }

 private:
  std::optional<std::string> savedTmp_;
};

}  // namespace tarvo::testing
