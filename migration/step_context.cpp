/*
 * Tells a step whether to end early; a context without a progress never does.
 */
#include "migration/step_context.h"

#include <string>

namespace tarvo {

StepFailure stoppedFailure() { return StepFailure(std::string(migrationStoppedText)); }

bool stopRequested(const StepContext& context) {
  return context.progress != nullptr && context.progress->stopRequested();
}

}  // namespace tarvo
