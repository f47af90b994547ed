// What the finished page says about the run: for each kind of data, how
// many items were copied, how many were already there with the same content,
// and how many were kept because the target holds other content under the
// same name (those names in a list below).
#pragma once

#include <QString>
#include <QStringList>

#include "flow/migration_sequence.h"

class QWidget;

namespace tarvo {

// The counts, one line per kind, localized.
QString migrationCountsText(const MigrationOutcome& outcome);

// The names kept in the target, each after its kind ("Library document:
// NAME", "Stamp: NAME", localized), in run order. Empty when nothing was
// kept.
QStringList keptNames(const MigrationOutcome& outcome);

// Fills the finished page of `window`: its label "finishedCounts", and the
// list "finishedKeptList" with its heading "finishedKeptHeading", both shown
// only when something was kept. A missing element is left out.
void showMigrationCounts(QWidget& window, const MigrationOutcome& outcome);

}  // namespace tarvo
