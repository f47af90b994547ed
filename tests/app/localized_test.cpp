// The translation tables: German texts under a German locale, for the window
// and the alerts (their titles too); English when there is no table; the
// finished page within the fixed-size window in every language, naming the
// chosen target; and the one-time replacement of "%@".
#include "app/localized.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTranslator>
#include <QWindow>
#include <algorithm>
#include <set>

#include "base/byte_size.h"
#include "tests/app/app_fixture.h"

namespace tarvo::testing {
namespace {

// The second row uses "%@" itself as the argument. Code that searched again from the start after a
// replacement would find it there and never finish. The third row carries %1, %@ and %% through
// unchanged, so inserted text must not be treated as a format.
TEST(ReplacingPlaceholder, ReplacesTheFirstPlaceholderOnceAndNeverReadsTheArgument) {
  struct Case {
    const char* format;
    const char* argument;
    const char* expected;
  };
  // The last two rows are the edges. A format without a placeholder comes back as it is and the
  // argument is dropped; an empty argument removes the placeholder but keeps the space before it.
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
  // A locale without a table is not an error here: installed() then returns false, and the test
  // decides whether that is expected.
  explicit Translated(const QLocale& locale)
      : installed_(installTranslation(*QCoreApplication::instance(), translator_, locale)) {}
  // This body runs before translator_ is destroyed, so the application lets go of the table while
  // it still exists. In a loop over locales, that also takes one language out before the next is
  // installed.
  ~Translated() {
    if (installed_) QCoreApplication::removeTranslator(&translator_);
  }
  bool installed() const { return installed_; }
  // True when the table has an entry for `text`, also one that reads like
  // the English.
  bool holds(const LocalizedText& text) const {
    // The translator is asked directly because it returns an empty string for a missing entry.
    // localized() could not tell the two cases apart: an entry equal to its key and a missing
    // entry both show the key.
    return !translator_.translate(translationContext, text.key, text.comment).isEmpty();
  }

 private:
  // Must stay declared before installed_. Members are initialised in declaration order, and the
  // initialiser of installed_ passes this translator to installTranslation.
  QTranslator translator_;
  bool installed_;
};

class LocalizedWindowTest : public AppFixture {
 protected:
  // Reloads the window, so that its texts are looked up under the table.
  void reload() {
    // Replaces the fixture's delegate, so widgets and sheets found through the old window have to
    // be looked up again after this call. The Translated object must already exist here, and has
    // to outlive the texts that are checked.
    delegate = std::make_unique<AppDelegate>(platform, mainQueue, TARVO_LIBEXEC_DIR "/defaults");
    // A failed ASSERT returns from reload() only, which is enough to keep the next line from using
    // a window that was not loaded; the calling test goes on.
    ASSERT_TRUE(delegate->loadInterface());
    delegate->window()->show();
  }
};

TEST_F(LocalizedWindowTest, GermanLocaleShowsGermanWindowAndAlerts) {
  Translated german(QLocale(QLocale::German, QLocale::Germany));
  ASSERT_TRUE(german.installed());
  reload();

  EXPECT_EQ(delegate->window()->windowTitle(), QStringLiteral("Tarvo-Migrationsassistent"));
  EXPECT_EQ(delegate->migrateButton()->text(), QStringLiteral("&Migrieren"));

  // This test installs no application, so the migration is expected to end at once in the alert
  // about the missing Dravik.
  delegate->migrate();
  SheetAlert* alert = openSheet();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("Programm nicht gefunden"));
  // Only the first sentence is pinned, with the name already put in place of the placeholder. The
  // text may go on after it.
  EXPECT_TRUE(alert->informativeText().startsWith(QStringLiteral("Dravik ist nicht installiert.")))
      << alert->informativeText().toStdString();
  EXPECT_EQ(buttonTitles(*alert), std::vector<QString>{QStringLiteral("&Schließen")});
  // Closes the first alert, so that the next openSheet() call can only mean the failure alert.
  press(*alert, 0);

  // The error text holds a placeholder of its own. It goes into the German form of "Error: %@" and
  // must come out as "Fehler: 50% %@", with the inserted "%@" left alone.
  delegate->showMigrationFailedAlert("50% %@");
  alert = openSheet();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("Migration fehlgeschlagen"));
  EXPECT_EQ(alert->informativeText(), QStringLiteral("Fehler: 50% %@"));
  // The log is for people who read the program's output, not the window's
  // user: it stays in English.
  EXPECT_EQ(log.lines().back(), "MIGRATION FAILED WITH ERROR: 50% %@");
}

TEST_F(LocalizedWindowTest, EverySheetCarriesTheWindowsTranslatedTitle) {
  Translated german(QLocale(QLocale::German, QLocale::Germany));
  ASSERT_TRUE(german.installed());
  reload();
  const QString title = QStringLiteral("Tarvo-Migrationsassistent");
  ASSERT_EQ(delegate->window()->windowTitle(), title);

  // One made-up application is enough: the chooser below gets it twice, since its title is what
  // matters and not the choice.
  const auto app = std::make_shared<const AppInfo>("id.a", "/Applications/A.app", "A (1)", "/a");
  // The lambdas capture by reference and run later, inside the loop, so that one sheet at a time
  // is opened, checked and closed. A new kind of sheet is covered by adding a row.
  const struct {
    const char* what;
    std::function<void()> show;
  } sheets[] = {
      {"not-installed alert", [&] { delegate->showNotInstalledAlert(QStringLiteral("Dravik")); }},
      {"failure alert", [&] { delegate->showMigrationFailedAlert("disk full", "No space"); }},
      {"version chooser",
       [&] {
         // The callback ignores the chosen application, because the press on button 0 serves only
         // to close the sheet.
         delegate->showVersionChooser({app, app}, QStringLiteral("?"), [](AppInfoRef) {});
       }},
  };
  for (const auto& sheet : sheets) {
    SCOPED_TRACE(sheet.what);
    sheet.show();
    SheetAlert* alert = openSheet();
    ASSERT_NE(alert, nullptr);
    // The title is checked twice: here as the widget's property, and below on the native window,
    // which exists only once the sheet has really been shown.
    EXPECT_EQ(alert->windowTitle(), title);
    // What a title bar of the sheet shows.
    ASSERT_NE(alert->windowHandle(), nullptr);
    EXPECT_EQ(alert->windowHandle()->title(), title);
    press(*alert, 0);
    // Gives the events of the closing sheet time to be handled before the next sheet opens on the
    // same window.
    settle(50);
  }
}

TEST_F(LocalizedWindowTest, FinishedPageNamesTheChosenTargetInEveryLanguage) {
  const std::string source = sourceBundleIDs().at(0);
  // The test needs a target called "Tarvo PDF" without "Pro", so that a page with a fixed edition
  // name in its text would be caught.
  const std::string basic = basicTargetBundleIDs().at(1);
  installSource(0);
  AppSpec target;
  target.bundleID = basic;
  target.name = "Tarvo PDF";
  target.version = "2.0";
  home.installApp(target);
  // Data that is partly in the target already makes the run keep some names, which gives the
  // finished page the heading checked at the end.
  addDataPartlyInTarget(source, basic);

  // The ampersand makes the letter after it the button's mnemonic: O in English and French, the
  // first f in German. The name of the target stands at a different place in each language, so it
  // cannot simply be appended.
  const struct {
    QLocale locale;
    const char* text;
    const char* open;
  } cases[] = {
      {QLocale(QLocale::English),
       "Your Library documents, stamps and preferences are now in Tarvo PDF. You can open Tarvo "
       "PDF now, or close the assistant.",
       "&Open Tarvo PDF"},
      {QLocale(QLocale::German, QLocale::Germany),
       "Ihre Bibliotheksdokumente, Stempel und Einstellungen sind jetzt in Tarvo PDF. Sie können "
       "Tarvo PDF jetzt öffnen oder den Assistenten schließen.",
       "Tarvo PDF ö&ffnen"},
      {QLocale(QLocale::French, QLocale::France),
       "Les documents de votre bibliothèque, vos tampons et vos préférences se trouvent "
       "maintenant dans Tarvo PDF. Vous pouvez ouvrir Tarvo PDF maintenant ou fermer l’assistant.",
       "&Ouvrir Tarvo PDF"},
  };
  // The home is not reset between languages. The second and third runs start from what the first
  // one copied, and must still reach the finished page with the same kind of text.
  for (const auto& c : cases) {
    const std::string name = c.locale.name().toStdString();
    Translated table(c.locale);
    ASSERT_TRUE(table.installed()) << name;
    reload();
    delegate->migrate();
    ASSERT_TRUE(finishRun());
    // Tab 1 is the finished page. The log is printed on failure because it tells where the run
    // ended instead.
    ASSERT_EQ(delegate->tabView()->currentIndex(), 1) << name << "\n" << log.text();
    QWidget& window = *delegate->window();
    auto* text = window.findChild<QLabel*>(QStringLiteral("finishedText"));
    auto* open = window.findChild<QPushButton*>(QStringLiteral("launchButton"));
    auto* heading = window.findChild<QLabel*>(QStringLiteral("finishedKeptHeading"));
    ASSERT_NE(text, nullptr);
    ASSERT_NE(open, nullptr);
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(text->text().toStdString(), c.text) << name;
    EXPECT_EQ(open->text().toStdString(), c.open) << name;
    // Both halves are needed: "Tarvo PDF Pro" also contains "Tarvo PDF " with its trailing space,
    // so the first check alone would accept the wrong edition.
    EXPECT_TRUE(heading->text().contains(QStringLiteral("Tarvo PDF ")) &&
                !heading->text().contains(QStringLiteral("Tarvo PDF Pro")))
        << name << ": " << heading->text().toStdString();
  }
}

// Every text of localized.h.
constexpr LocalizedText allTexts[] = {migrationFailedText,
                                      errorText,
                                      closeText,
                                      applicationNotFoundText,
                                      notInstalledText,
                                      continueMigrationText,
                                      cancelText,
                                      multipleSourcesText,
                                      multipleTargetsText,
                                      quitApplicationsText,
                                      alreadyRunningText,
                                      quitAndMigrateText,
                                      copiedSentenceText,
                                      nothingCopiedText,
                                      alreadyThereSentenceText,
                                      keptSentenceText,
                                      nothingCopiedBeforeStopText,
                                      otherRunActiveMessageText,
                                      keptLibraryDocumentText,
                                      keptStampText,
                                      windowTitleText,
                                      waitingForQuitText,
                                      copyingLibraryProgressText,
                                      copyingStampsProgressText,
                                      copyingPreferencesProgressText,
                                      checkingCopiesProgressText,
                                      flushingProgressText,
                                      stoppingProgressText,
                                      stopButtonText,
                                      stopQuestionText,
                                      stopQuestionInformativeText,
                                      keepGoingText,
                                      migrationStoppedTitleText,
                                      migrationStoppedInformativeText};

// The texts with a count: looked up with it, through the plural forms.
constexpr LocalizedText countedTexts[] = {filesProgressText, secondsLeftText,    minutesLeftText,
                                          hoursLeftText,     documentsCountText, stampsCountText,
                                          settingsCountText};

// Texts that read the same in every language: their tables hold them all the
// same.
constexpr LocalizedText textsAlikeInEveryLanguage[] = {sameTitleItemText};

TEST_F(LocalizedWindowTest, EveryTextOfTheTablesIsTranslatedInGermanAndFrench) {
  // A translation may move placeholders around but not lose or double one, so their numbers are
  // compared and not their positions. A text with %1 and %2 may therefore name %2 first.
  const QString placeholders[] = {QStringLiteral("%@"), QStringLiteral("%1"), QStringLiteral("%2"),
                                  QStringLiteral("%3")};
  for (const QLocale& locale : {QLocale(QLocale::German), QLocale(QLocale::French)}) {
    Translated table(locale);
    ASSERT_TRUE(table.installed()) << locale.name().toStdString();
    for (const LocalizedText& text : allTexts) {
      const QString shown = localized(text);
      // A missing entry shows up as the key itself. A text that rightly reads like its key would
      // fail here, and belongs in textsAlikeInEveryLanguage instead.
      EXPECT_NE(shown, QString::fromUtf8(text.key))
          << locale.name().toStdString() << ": " << text.key;
      for (const QString& placeholder : placeholders) {
        EXPECT_EQ(QString::fromUtf8(text.key).count(placeholder), shown.count(placeholder))
            << locale.name().toStdString() << ": " << text.key << " and "
            << placeholder.toStdString();
      }
    }
    for (const LocalizedText& text : textsAlikeInEveryLanguage) {
      // Comparing texts proves nothing for these, as the key is shown with or without an entry;
      // holds() looks for the entry itself.
      EXPECT_TRUE(table.holds(text)) << locale.name().toStdString() << ": " << text.key;
      EXPECT_EQ(localized(text), QString::fromUtf8(text.key)) << locale.name().toStdString();
    }
    // The failure alert's own buttons for the cause of a failure.
    for (const char* button : messageBoxDetailButtons) {
      // translate() returns its source text when no installed table has an entry, so a different
      // text shows that the button is translated.
      EXPECT_NE(QCoreApplication::translate(messageBoxContext, button), QString::fromUtf8(button))
          << locale.name().toStdString() << ": " << button;
    }
  }
}

// Every count takes the form of its number in each language: one, and more
// (French reads 0 as singular), never the key's "(s)".
TEST_F(LocalizedWindowTest, CountsTakeThePluralFormOfTheirNumber) {
  struct Case {
    QLocale locale;
    int count;
    const char* files;  // filesAndBytesText(0, count, 0, 0)'s start
    const char* seconds;
  };
  // The plural follows the total and not the number done: with 0 of 1 the word is "file", with 0
  // of 2 it is "files".
  const Case cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedKingdom), 1, "0 of 1 file,", "About 1 second left"},
      {QLocale(QLocale::English, QLocale::UnitedKingdom), 2, "0 of 2 files,",
       "About 2 seconds left"},
      {QLocale(QLocale::German, QLocale::Germany), 1, "0 von 1 Datei,", "Noch etwa 1 Sekunde"},
      {QLocale(QLocale::German, QLocale::Germany), 5, "0 von 5 Dateien,", "Noch etwa 5 Sekunden"},
      {QLocale(QLocale::French, QLocale::France), 1, "0 sur 1 fichier,",
       "Environ 1 seconde restante"},
      {QLocale(QLocale::French, QLocale::France), 3, "0 sur 3 fichiers,",
       "Environ 3 secondes restantes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString() + " " + std::to_string(c.count));
    Translated table(c.locale);
    ASSERT_TRUE(table.installed());
    // The table supplies the words and the plural form, while numbers are formatted by the default
    // locale. Both have to be set to the same language for the expected texts.
    QLocale::setDefault(c.locale);
    // Only the start is compared, up to the comma after the files; the part about bytes follows
    // it.
    EXPECT_TRUE(filesAndBytesText(0, static_cast<std::size_t>(c.count), 0, 0)
                    .startsWith(QString::fromUtf8(c.files)))
        << filesAndBytesText(0, static_cast<std::size_t>(c.count), 0, 0).toStdString();
    EXPECT_EQ(timeLeftText(std::chrono::seconds(c.count)), QString::fromUtf8(c.seconds));
    // The default locale belongs to the whole process. It is put back here so that later cases and
    // tests do not inherit it.
    QLocale::setDefault(QLocale::c());
  }
  // Counts are grouped by the locale.
  Translated english(QLocale(QLocale::English, QLocale::UnitedKingdom));
  // With this locale 1234 must read "1,234" and 20000 "20,000", which shows that both numbers are
  // grouped, not just the one that selects the plural.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
  EXPECT_TRUE(
      filesAndBytesText(1234, 20000, 0, 0).startsWith(QStringLiteral("1,234 of 20,000 files")))
      << filesAndBytesText(1234, 20000, 0, 0).toStdString();
  QLocale::setDefault(QLocale::c());
  for (const LocalizedText& text : countedTexts) {
    // Qt replaces %Ln with the count in the format of the default locale. With a plain %n the
    // number would appear without grouping.
    EXPECT_NE(QString::fromUtf8(text.key).indexOf(QStringLiteral("%Ln")), -1) << text.key;
  }
}

// Sizes show the figure tarvo-migrate shows, in the words of the locale.
TEST(SizeText, ShowsTheFigureOfBothFrontEndsInTheLocalesWords) {
  // The units are decimal: 3149 bytes are 3.149 kB, shown as 3.1, and 3,221,225,472 bytes are 3.2
  // GB. 999,950 bytes would round to 1000.0 kB, so the next unit is used and the text is "1.0 MB".
  const struct {
    QLocale locale;
    std::uintmax_t bytes;
    const char* text;
  } cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), 999, "999 bytes"},
      {QLocale(QLocale::English, QLocale::UnitedStates), 3149, "3.1 kB"},
      {QLocale(QLocale::English, QLocale::UnitedStates), 999'950, "1.0 MB"},
      {QLocale(QLocale::English, QLocale::UnitedStates), 3'221'225'472, "3.2 GB"},
      {QLocale(QLocale::German, QLocale::Germany), 3149, "3,1 kB"},
      {QLocale(QLocale::German, QLocale::Germany), 999'950, "1,0 MB"},
      {QLocale(QLocale::French, QLocale::France), 3149, "3,1 ko"},
      {QLocale(QLocale::French, QLocale::France), 2'000'000'000, "2,0 Go"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sizeText(c.bytes, c.locale).toStdString(), c.text) << c.bytes;
  }
  // In English, exactly tarvo-migrate's text.
  for (std::uintmax_t bytes : {std::uintmax_t{0}, std::uintmax_t{1000}, std::uintmax_t{999'949},
                               std::uintmax_t{5'000'000'000'000}}) {
    EXPECT_EQ(sizeText(bytes, QLocale(QLocale::English, QLocale::UnitedStates)).toStdString(),
              byteSizeText(bytes));
  }
}

// Every button has a mnemonic in every language, and no two buttons shown
// together share one.
TEST_F(LocalizedWindowTest, EveryButtonHasItsOwnMnemonicInEveryLanguage) {
  // Returns the letter after the first single ampersand, in lower case, or a null QChar if there
  // is none. "&Migrieren" gives m. The bound i + 1 < size keeps the look ahead inside the string,
  // also for an empty title or one that ends in an ampersand.
  const auto mnemonic = [](const QString& title) -> QChar {
    for (qsizetype i = 0; i + 1 < title.size(); ++i) {
      if (title[i] == QLatin1Char('&')) {
        if (title[i + 1] == QLatin1Char('&')) {
          // A double ampersand is a literal one. Together with the loop's own step this passes
          // both characters, so "A && &B" gives b; otherwise the second ampersand would be read as
          // a marker for the space.
          ++i;
          continue;
        }
        return title[i + 1].toLower();
      }
    }
    return QChar();
  };
  // Mnemonics must differ only within a group, because only those buttons are on screen together.
  // cancelText may therefore stand in two groups.
  const std::vector<std::vector<LocalizedText>> together = {
      {continueMigrationText, cancelText},  // the chooser
      {quitAndMigrateText, cancelText},     // the quit alert
      {stopButtonText, keepGoingText},      // Stop the migration?
      {closeText},                          // the other alerts
  };
  for (const QLocale& locale :
       {QLocale(QLocale::English, QLocale::UnitedKingdom),
        QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::French, QLocale::France)}) {
    SCOPED_TRACE(locale.name().toStdString());
    Translated table(locale);
    ASSERT_TRUE(table.installed());
    for (const auto& group : together) {
      std::set<QChar> keys;
      for (const LocalizedText& text : group) {
        const QChar key = mnemonic(localized(text));
        EXPECT_FALSE(key.isNull()) << localized(text).toStdString();
        // insert() reports false when the key is already in the set, which means that an earlier
        // button of this group uses the same letter.
        EXPECT_TRUE(keys.insert(key).second) << localized(text).toStdString();
      }
    }
    // The window's own buttons, page by page, as the interface file has them.
    reload();
    // Each inner list is one page with its own set of letters, so a button of the first page may
    // share its mnemonic with one of the second.
    const std::vector<std::vector<const char*>> pages = {{"migrateButton", "cancelWaitButton"},
                                                         {"closeButton", "launchButton"}};
    for (const auto& page : pages) {
      std::set<QChar> keys;
      for (const char* name : page) {
        auto* button = delegate->window()->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        const QChar key = mnemonic(button->text());
        EXPECT_FALSE(key.isNull()) << name << ": " << button->text().toStdString();
        EXPECT_TRUE(keys.insert(key).second) << name << ": " << button->text().toStdString();
      }
    }
  }
}

// countedTexts are left out because their English form depends on the number, so it differs from
// the key with its "(s)".
TEST_F(LocalizedWindowTest, EnglishTableShowsEveryTextAsItsKey) {
  Translated english(QLocale(QLocale::English, QLocale::UnitedKingdom));
  ASSERT_TRUE(english.installed());
  for (const LocalizedText& text : allTexts) {
    EXPECT_EQ(localized(text), QString::fromUtf8(text.key));
  }
  for (const LocalizedText& text : textsAlikeInEveryLanguage) {
    // An equal text would also appear without an entry, so the table is asked whether it really
    // has one.
    EXPECT_TRUE(english.holds(text)) << text.key;
  }
}

// Where an element of the finished page lacks the room it asks for, or lies
// outside the page: the reasons, one per line; empty when all fits.
std::string cutOffElements(QWidget& page) {
  std::string found;
  auto report = [&](const QWidget& widget, const std::string& why) {
    found += widget.objectName().toStdString() + ": " + why + "\n";
  };
  for (QWidget* widget : page.findChildren<QWidget*>()) {
    // findChildren() also returns nested widgets, such as a list's viewport. Only direct children
    // of the page are measured; hidden ones take no room and are skipped.
    if (!widget->isVisible() || widget->parentWidget() != &page) continue;
    const QRect area(widget->mapTo(&page, QPoint(0, 0)), widget->size());
    if (!page.rect().contains(area)) report(*widget, "outside the page");
    // A wrapped label needs a height that depends on its present width, so its size hint is no
    // measure. A label without word wrap falls through to the general check at the end.
    if (auto* label = qobject_cast<QLabel*>(widget); label && label->wordWrap()) {
      const int needed = label->heightForWidth(label->width());
      if (label->height() < needed) {
        report(*label,
               "height " + std::to_string(label->height()) + ", needs " + std::to_string(needed));
      }
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
      if (list->height() < list->minimumHeight()) report(*list, "below its minimum height");
      // A few names fit without scrolling.
      const int last = std::min(list->count(), 3) - 1;
      // QRect::bottom() is the last row of pixels inside the rectangle. An item from 0 to 19 fits
      // a viewport 20 high, so a bottom equal to the height is already cut off.
      if (last >= 0 &&
          list->visualItemRect(list->item(last)).bottom() >= list->viewport()->height()) {
        report(*list, "its first names do not fit");
      }
    } else if (widget->width() < widget->sizeHint().width() ||
               widget->height() < widget->minimumSizeHint().height()) {
      // The width is held to the full size hint, since a narrower button would cut its text. For
      // the height the minimum is enough.
      report(*widget, "narrower or lower than it asks");
    }
  }
  return found;
}

TEST_F(LocalizedWindowTest, FinishedPageWithKeptNamesFitsTheWindowInEveryLanguage) {
  const std::string source = sourceBundleIDs().at(0);
  const std::string target = targetBundleIDs().at(0);
  installSource(0);
  installTarget(0);
  addDataPartlyInTarget(source, target);
  // The page names the chosen edition, the longest of the target's names.
  const QString englishHeading = QStringLiteral(
      "Not copied, because Tarvo PDF Pro (Mac App Store) already holds other content under these "
      "names:");

  for (const QLocale& locale :
       {QLocale(QLocale::English), QLocale(QLocale::German, QLocale::Germany),
        QLocale(QLocale::French, QLocale::France)}) {
    const std::string name = locale.name().toStdString();
    Translated table(locale);
    ASSERT_TRUE(table.installed()) << name;
    reload();
    // Each language runs a migration in the same home. The names in conflict are kept again each
    // time, so the list holds 2 names in every round.
    delegate->migrate();
    ASSERT_TRUE(finishRun());
    ASSERT_EQ(delegate->tabView()->currentIndex(), 1) << name << "\n" << log.text();
    settle(100);  // the page's layout follows the new texts through posted events

    QWidget& page = *delegate->tabView()->currentWidget();
    auto* list = page.findChild<QListWidget*>(QStringLiteral("finishedKeptList"));
    auto* heading = page.findChild<QLabel*>(QStringLiteral("finishedKeptHeading"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(heading, nullptr);
    // Has to be certain before the measuring, because cutOffElements passes over hidden widgets
    // and would report nothing for a list that is not shown.
    ASSERT_TRUE(list->isVisible()) << name;
    EXPECT_EQ(list->count(), 2) << name;
    // Compares two truth values: the heading must be the English one for English and must differ
    // from it otherwise, so an untranslated heading fails in German and French.
    EXPECT_EQ(heading->text() == englishHeading, locale.language() == QLocale::English) << name;
    // Comparing with an empty string, and not just asking whether anything was found, prints the
    // reasons for each element that does not fit.
    EXPECT_EQ(cutOffElements(page), "") << name;
  }
}

TEST_F(LocalizedWindowTest, WithoutATableTheEnglishTextsAreShown) {
  // With no Japanese table nothing is installed, and the destructor has nothing to remove. The
  // texts below are then the keys themselves.
  Translated none(QLocale(QLocale::Japanese, QLocale::Japan));
  EXPECT_FALSE(none.installed());
  reload();
  EXPECT_EQ(delegate->window()->windowTitle(), QStringLiteral("Tarvo Migration Assistant"));
  // Takes the same path as the German test, so the alert's title and its button are seen to fall
  // back to English too, not only the window.
  delegate->migrate();
  SheetAlert* alert = openSheet();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("Application Not Found"));
  EXPECT_EQ(buttonTitles(*alert), std::vector<QString>{QStringLiteral("&Close")});
}

}  // namespace
}  // namespace tarvo::testing
