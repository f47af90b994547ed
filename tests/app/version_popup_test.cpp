// The version chooser's pop-up: one item per application, carrying its
// record, with the bundle's location beside titles that collide.
#include "app/version_popup.h"

#include <gtest/gtest.h>

#include <QChar>
#include <QComboBox>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "discovery/app_info.h"

namespace tarvo::testing {
namespace {

TEST(VersionPopUp, ItemsWhoseTitlesCollideShowTheirLocations) {
  const auto record = [](const char* path, const char* name) {
    return std::make_shared<const AppInfo>("id", path, name, "/prefs");
  };
  const auto a = record("/Applications/Tarvo PDF Pro.app", "Tarvo PDF Pro (1.2)");
  const auto b = record("/Users/u/Applications/Tarvo PDF Pro.app", "Tarvo PDF Pro (1.2)");
  const auto setapp =
      record("/Applications/Setapp/Tarvo PDF Pro.app", "Tarvo PDF Pro (Setapp) (1.2)");
  const auto oddA = record("/x/A.app", "50% %1 %2 (1.0)");
  const auto oddB = record("/x/B.app", "50% %1 %2 (1.0)");
  const struct {
    const char* what;
    std::vector<AppInfoRef> apps;
    std::vector<std::string> titles;
  } cases[] = {
      {"two of one title",
       {a, b},
       {"Tarvo PDF Pro (1.2) — /Applications/Tarvo PDF Pro.app",
        "Tarvo PDF Pro (1.2) — /Users/u/Applications/Tarvo PDF Pro.app"}},
      {"titles that differ", {a, setapp}, {"Tarvo PDF Pro (1.2)", "Tarvo PDF Pro (Setapp) (1.2)"}},
      {"only the colliding ones, in list order",
       {a, setapp, b},
       {"Tarvo PDF Pro (1.2) — /Applications/Tarvo PDF Pro.app", "Tarvo PDF Pro (Setapp) (1.2)",
        "Tarvo PDF Pro (1.2) — /Users/u/Applications/Tarvo PDF Pro.app"}},
      {"placeholders in a title are not the format's",
       {oddA, oddB},
       {"50% %1 %2 (1.0) — /x/A.app", "50% %1 %2 (1.0) — /x/B.app"}},
  };
  QComboBox popUp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    populateVersionPopUp(c.apps, popUp);
    ASSERT_EQ(popUp.count(), static_cast<int>(c.apps.size()));
    std::vector<std::string> titles;
    for (int i = 0; i < popUp.count(); ++i) {
      titles.push_back(popUp.itemText(i).toStdString());
      // Each item still carries its record and its location as the tool tip.
      EXPECT_EQ(popUp.itemData(i).value<AppInfoRef>(), c.apps.at(static_cast<std::size_t>(i)));
      EXPECT_EQ(popUp.itemData(i, Qt::ToolTipRole).toString().toStdString(),
                c.apps.at(static_cast<std::size_t>(i))->url().string());
    }
    EXPECT_EQ(titles, c.titles);
  }
}

// A long name or location in the chooser loses its middle: both ends stay in
// the title, the whole title is the item's accessible text, and a shortened
// name leads the tool tip; what fits is shown as it is.
TEST(VersionPopUp, LongNamesAndLocationsLoseTheirMiddle) {
  std::string longName = "Tarvo PDF Pro Workgroup";
  for (int i = 0; i < 10; ++i) longName += " Extended";
  longName += " Edition (4.2)";
  std::string longFolder = "/Volumes/Archive";
  for (int i = 0; i < 10; ++i) longFolder += "/Older Applications";
  const auto record = [](const std::string& path, const std::string& name) {
    return std::make_shared<const AppInfo>("id", path, name, "/prefs");
  };
  const auto longNamed = record("/Applications/Tarvo PDF Pro.app", longName);
  const auto shortNamed = record("/Applications/Tarvo.app", "Tarvo PDF Pro (4.2)");
  const auto farAway = record(longFolder + "/Tarvo.app", "Tarvo PDF Pro (4.2)");

  QComboBox popUp;
  populateVersionPopUp({longNamed, shortNamed, farAway}, popUp);
  ASSERT_EQ(popUp.count(), 3);
  const auto text = [&](int item, int role) { return popUp.itemData(item, role).toString(); };
  const QString ellipsis(QChar(0x2026));

  const QString name = QString::fromStdString(longName);
  const QString shownName = popUp.itemText(0);
  EXPECT_LT(shownName.size(), name.size());
  EXPECT_TRUE(shownName.startsWith(QStringLiteral("Tarvo PDF Pro Work")))
      << shownName.toStdString();
  EXPECT_TRUE(shownName.endsWith(QStringLiteral("Edition (4.2)"))) << shownName.toStdString();
  EXPECT_TRUE(shownName.contains(ellipsis));
  EXPECT_EQ(text(0, Qt::AccessibleTextRole), name);
  EXPECT_EQ(text(0, Qt::ToolTipRole), name + QStringLiteral("\n/Applications/Tarvo PDF Pro.app"));

  // Two of one name show their locations; the long one loses its middle.
  EXPECT_EQ(popUp.itemText(1), QStringLiteral("Tarvo PDF Pro (4.2) — /Applications/Tarvo.app"));
  EXPECT_EQ(text(1, Qt::AccessibleTextRole), popUp.itemText(1));
  EXPECT_EQ(text(1, Qt::ToolTipRole), QStringLiteral("/Applications/Tarvo.app"));
  const QString wholeFar =
      QString::fromStdString("Tarvo PDF Pro (4.2) — " + longFolder + "/Tarvo.app");
  const QString shownFar = popUp.itemText(2);
  EXPECT_LT(shownFar.size(), wholeFar.size());
  EXPECT_TRUE(shownFar.startsWith(QStringLiteral("Tarvo PDF Pro (4.2) — /Volumes/Arch")))
      << shownFar.toStdString();
  EXPECT_TRUE(shownFar.endsWith(QStringLiteral("/Tarvo.app"))) << shownFar.toStdString();
  EXPECT_TRUE(shownFar.contains(ellipsis));
  EXPECT_EQ(text(2, Qt::AccessibleTextRole), wholeFar);
  EXPECT_EQ(text(2, Qt::ToolTipRole), QString::fromStdString(longFolder + "/Tarvo.app"));
  // Neither makes the chooser wider than the window.
  popUp.adjustSize();
  EXPECT_LT(popUp.width(), 600);
}

}  // namespace
}  // namespace tarvo::testing
