/*
 * Joins an item's paths on demand and supplies the silent observer.
 */
#include "migration/step_observer.h"

#include "base/paths.h"

namespace tarvo {

std::filesystem::path StepItem::source() const {
  return appendingPathComponent(sourceFolder, name);
}

std::filesystem::path StepItem::destination() const {
  return appendingPathComponent(targetFolder, name);
}

// Made on the first call, then shared by every caller.
StepObserver& StepObserver::none() {
  static StepObserver nobody;
  return nobody;
}

}  // namespace tarvo
