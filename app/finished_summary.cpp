#include "app/finished_summary.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QWidget>

#include "app/localized.h"

namespace tarvo {

namespace {

constexpr char countsLabelName[] = "finishedCounts";
constexpr char keptListName[] = "finishedKeptList";
constexpr char keptHeadingName[] = "finishedKeptHeading";

}  // namespace

QString migrationCountsText(const MigrationOutcome& outcome) {
  QStringList lines;
  for (const StepReport& step : outcome.steps) {
    if (!step.ran) continue;
    if (step.step == MigrationStep::preferences) {
      const std::size_t keys = step.preferences ? step.preferences->keysSet.size() : 0;
      lines << localized(preferencesCountsFormat).arg(static_cast<qulonglong>(keys));
      continue;
    }
    const ItemCounts counts = countItems(step);
    lines << localized(step.step == MigrationStep::library ? libraryCountsFormat
                                                           : stampsCountsFormat)
                 .arg(static_cast<qulonglong>(counts.added))
                 .arg(static_cast<qulonglong>(counts.skippedIdentical))
                 .arg(static_cast<qulonglong>(counts.skippedConflict));
  }
  return lines.join(QLatin1Char('\n'));
}

QStringList keptNames(const MigrationOutcome& outcome) {
  QStringList names;
  for (const StepReport& step : outcome.steps) {
    if (step.step == MigrationStep::preferences) continue;
    const LocalizedText& format =
        step.step == MigrationStep::library ? keptLibraryDocumentFormat : keptStampFormat;
    // A name that is not valid UTF-8 is shown with replacement characters.
    for (const std::string& name : conflictingNames(step)) {
      names << localizedFormat(format, QString::fromStdString(name));
    }
  }
  return names;
}

void showMigrationCounts(QWidget& window, const MigrationOutcome& outcome) {
  if (auto* label = window.findChild<QLabel*>(QString::fromLatin1(countsLabelName))) {
    label->setTextFormat(Qt::PlainText);
    label->setText(migrationCountsText(outcome));
  }
  if (auto* list = window.findChild<QListWidget*>(QString::fromLatin1(keptListName))) {
    list->clear();
    const QStringList names = keptNames(outcome);
    list->addItems(names);
    list->setVisible(!names.isEmpty());
    if (auto* heading = window.findChild<QLabel*>(QString::fromLatin1(keptHeadingName))) {
      heading->setVisible(!names.isEmpty());
    }
  }
}

}  // namespace tarvo
