// What the window shows of each step: a row per step of migrationSteps
// (migration/migration_step.h), in the same order, with the window's
// translated texts. Adding a step adds its row here.
#pragma once

#include <array>

#include "app/localized.h"
#include "migration/migration_step.h"

namespace tarvo {

struct StepWindowTexts {
  MigrationStep step;
  // The progress sheet's title while the step runs.
  const LocalizedText* progressTitle;
  // The finished page's count of what the step copied ("%Ln document(s)").
  const LocalizedText* countText;
  // An entry of the finished page's list of kept names ("%@" for the name);
  // none for a step that copies no items.
  const LocalizedText* keptNameText;
};

inline constexpr std::array<StepWindowTexts, migrationSteps.size()> stepWindowTexts = {{
    {MigrationStep::library, &copyingLibraryProgressText, &documentsCountText,
     &keptLibraryDocumentText},
    {MigrationStep::userStamps, &copyingStampsProgressText, &stampsCountText, &keptStampText},
    {MigrationStep::preferences, &copyingPreferencesProgressText, &settingsCountText, nullptr},
}};

// The row of `step`.
constexpr const StepWindowTexts& stepWindowText(MigrationStep step) {
  return stepWindowTexts[static_cast<std::size_t>(step)];
}

// The rows stand in the order of migrationSteps, so that a step's row is
// found by its value. (Whether a row's kept-name text is there cannot be
// checked here: a sanitized build does not take a global's address as a
// constant.)
static_assert([] {
  for (std::size_t i = 0; i < stepWindowTexts.size(); ++i) {
    if (stepWindowTexts[i].step != migrationSteps[i].step) return false;
  }
  return true;
}());

}  // namespace tarvo
