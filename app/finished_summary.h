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

// The names kept in the target, "Library: NAME" and "Stamps: NAME".
QStringList keptNames(const MigrationOutcome& outcome);

// Fills the finished page of `window` (its label "finishedCounts" and list
// "finishedKeptList", shown only when something was kept).
void showMigrationCounts(QWidget& window, const MigrationOutcome& outcome);

}  // namespace tarvo
