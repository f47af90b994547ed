// The context every migration step runs in: its services, whom it tells what
// it did, how it compares contents, where it notes its temporaries, and how
// it hears a stop.
//
// Threads: a context is used by one run, on the run's thread.
#pragma once

#include <string_view>

#include "migration/step_observer.h"
#include "migration/step_result.h"
#include "platform/copy_progress.h"
#include "platform/platform.h"
#include "platform/safe_files.h"

namespace tarvo {

// How an existing name in the target is told identical or conflicting, and
// how a fresh copy is verified.
enum class ContentCheck {
  // Size and modification time (a copy keeps its source's), and the bytes
  // only where those cannot tell (same size, other time).
  sizeAndTime,
  // Always the bytes as well (tarvo-migrate --compare-contents).
  bytes,
};

// Everything a step runs with.
struct StepContext {
  // With nobody told and size-and-time checks. Implicit, so that a step can
  // be called with a Platform alone.
  StepContext(const Platform& services)  // NOLINT: converts implicitly by design
      : platform(services), observer(StepObserver::none()) {}
  StepContext(const Platform& services, StepObserver& heard, ContentCheck check,
              TemporaryNotes* notes = nullptr)
      : platform(services), observer(heard), contentCheck(check), temporaries(notes) {}

  const Platform& platform;
  StepObserver& observer;
  ContentCheck contentCheck = ContentCheck::sizeAndTime;
  // When set, every temporary name a step makes an item under in the user's
  // folders is noted there first (the run lock's notes, migration/run_lock.h),
  // so that what a run that died left behind can be removed, and nothing
  // else. A plan makes none.
  TemporaryNotes* temporaries = nullptr;
  // When set, a stop it asks for ends the run: the copy loop looks before
  // each item (and the file system between the chunks of a copy), the run
  // before each step. The step then fails with stoppedFailure().
  const CopyProgress* progress = nullptr;
};

// The failure of a step that was stopped on request, before its end.
inline constexpr std::string_view migrationStoppedText = "Stopped before the end";
StepFailure stoppedFailure();
// Whether the context's progress asks the run to stop.
bool stopRequested(const StepContext& context);

}  // namespace tarvo
