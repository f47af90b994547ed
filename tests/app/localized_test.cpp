// The translation tables: German texts under a German locale, for the window
// and the alerts; English when there is no table; and the one-time
// replacement of "%@".
#include <QLabel>
#include <QTranslator>

#include "app/localized.h"
#include "tests/app/app_fixture.h"

namespace tarvo::testing {
namespace {

TEST(ReplacingPlaceholder, ReplacesTheFirstPlaceholderOnceAndNeverReadsTheArgument) {
  struct Case {
    const char* format;
    const char* argument;
    const char* expected;
  };
  const Case cases[] = {
      {"Error: %@", "disk full", "Error: disk full"},
      {"Error: %@", "%@", "Error: %@"},
      {"Error: %@", "50% of %1 and %@ %%", "Error: 50% of %1 and %@ %%"},
      {"%@ is not installed.", "Dravik", "Dravik is not installed."},
      {"No placeholder", "x", "No placeholder"},
      {"Error: %@", "", "Error: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replacingPlaceholder(QString::fromUtf8(c.format), QString::fromUtf8(c.argument)),
              QString::fromUtf8(c.expected))
        << c.format << " with " << c.argument;
  }
}

// Installs a table for the length of a test and takes it out again.
class Translated {
 public:
  explicit Translated(const QLocale& locale)
      : installed_(installTranslation(*QCoreApplication::instance(), translator_, locale)) {}
  ~Translated() {
    if (installed_) QCoreApplication::removeTranslator(&translator_);
  }
  bool installed() const { return installed_; }

 private:
  QTranslator translator_;
  bool installed_;
};

class LocalizedWindowTest : public AppFixture {
 protected:
  // Reloads the window, so that its texts are looked up under the table.
  void reload() {
    delegate = std::make_unique<AppDelegate>(platform, mainQueue, TARVO_LIBEXEC_DIR "/defaults");
    ASSERT_TRUE(delegate->loadInterface());
    delegate->window()->show();
  }
};

TEST_F(LocalizedWindowTest, GermanLocaleShowsGermanWindowAndAlerts) {
  Translated german(QLocale(QLocale::German, QLocale::Germany));
  ASSERT_TRUE(german.installed());
  reload();

  EXPECT_EQ(delegate->window()->windowTitle(), QStringLiteral("Tarvo-Migrationsassistent"));
  EXPECT_EQ(delegate->migrateButton()->text(), QStringLiteral("Migrieren"));

  delegate->migrate();
  SheetAlert* alert = openSheet();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("Programm nicht gefunden"));
  EXPECT_TRUE(alert->informativeText().startsWith(QStringLiteral("Dravik ist nicht installiert.")))
      << alert->informativeText().toStdString();
  EXPECT_EQ(buttonTitles(*alert), std::vector<QString>{QStringLiteral("Schließen")});
  press(*alert, 0);

  delegate->showMigrationFailedAlert("50% %@");
  alert = openSheet();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("Migration fehlgeschlagen"));
  EXPECT_EQ(alert->informativeText(), QStringLiteral("Fehler: 50% %@"));
  // The log is for people who read the program's output, not the window's
  // user: it stays in English.
  EXPECT_EQ(log.lines().back(), "MIGRATION FAILED WITH ERROR: 50% %@");
}

TEST_F(LocalizedWindowTest, EveryTextOfTheTablesIsTranslatedInGermanAndFrench) {
  const LocalizedText texts[] = {
      migrationFailedText, errorFormat,          closeText,           applicationNotFoundText,
      notInstalledFormat,  continueMigrationText, cancelText,         multipleSourcesText,
      multipleTargetsText, quitApplicationsText, alreadyRunningFormat, quitAndMigrateText,
  };
  for (const QLocale& locale : {QLocale(QLocale::German), QLocale(QLocale::French)}) {
    Translated table(locale);
    ASSERT_TRUE(table.installed()) << locale.name().toStdString();
    for (const LocalizedText& text : texts) {
      const QString shown = localized(text);
      EXPECT_NE(shown, QString::fromUtf8(text.key)) << locale.name().toStdString() << ": " << text.key;
      EXPECT_EQ(QString::fromUtf8(text.key).contains(QStringLiteral("%@")),
                shown.contains(QStringLiteral("%@")))
          << text.key;
    }
  }
}

TEST_F(LocalizedWindowTest, WithoutATableTheEnglishTextsAreShown) {
  Translated none(QLocale(QLocale::Japanese, QLocale::Japan));
  EXPECT_FALSE(none.installed());
  reload();
  EXPECT_EQ(delegate->window()->windowTitle(), QStringLiteral("Tarvo Migration Assistant"));
  delegate->migrate();
  SheetAlert* alert = openSheet();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("Application Not Found"));
  EXPECT_EQ(buttonTitles(*alert), std::vector<QString>{QStringLiteral("Close")});
}

}  // namespace
}  // namespace tarvo::testing
