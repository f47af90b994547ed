// What the finished page says about the run: one plain sentence of what was
// copied ("3 documents, 2 stamps and 3 settings copied."), then only where
// there are any, what was already there with the same content and what was
// kept because the target holds other content under the same name (those
// names in a list below); and which application the data went to. Counts
// take their plural forms and the locale's grouping.
#pragma once

#include <QString>
#include <QStringList>

#include "discovery/app_info.h"
#include "flow/migration_sequence.h"

class QWidget;

namespace tarvo {

// The counts: the copied sentence, then the already-there and kept lines
// where they have any count; localized.
QString migrationCountsText(const MigrationOutcome& outcome);

// Whether the run copied anything at all (a document, a stamp or a setting).
bool copiedAnything(const MigrationOutcome& outcome);

// The names kept in the target, each after its kind ("Library document:
// NAME", "Stamp: NAME", localized), in run order; a name's control
// characters shown escaped, as tarvo-migrate shows them (shownName). Empty when nothing was
// kept.
QStringList keptNames(const MigrationOutcome& outcome);

// Fills the finished page of `window`: its label "finishedCounts", and the
// list "finishedKeptList" with its heading "finishedKeptHeading", both shown
// only when something was kept. A missing element is left out.
void showMigrationCounts(QWidget& window, const MigrationOutcome& outcome);

// The product name of the target's basic edition. Not translated.
inline constexpr char basicTargetProductName[] = "Tarvo PDF";

// The name the finished page gives `target`: basicTargetProductName for the
// basic edition (isBasicTarget), else its display name without the version,
// the last bracketed part unless that is the edition suffix
// ("Tarvo PDF Pro (Mac App Store) (4.2)" gives "Tarvo PDF Pro (Mac App
// Store)"). targetProductName when there is no target.
QString finishedPageTargetName(const AppInfoRef& target);

// Puts `name` in place of every "%@" in the finished page's texts that name
// the target: the labels "finishedText" and "finishedKeptHeading", the button
// "launchButton" and the tool tip of "finishedKeptList". Each element's
// first text (as loaded from the interface file, translated) is its format
// for every call. The name is shown as it is: the labels are plain text, an
// "&" makes no shortcut of the button. A missing element is left out.
void showTargetName(QWidget& window, const QString& name);

}  // namespace tarvo
