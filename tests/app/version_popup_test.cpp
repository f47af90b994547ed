// The version chooser's pop-up: one item per application, carrying its
// record, with the bundle's location beside titles that collide.
#include "app/version_popup.h"

#include <gtest/gtest.h>

#include <QComboBox>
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

}  // namespace
}  // namespace tarvo::testing
