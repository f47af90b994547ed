/*
 * Pins the contents and order of the catalogue's lists and the rules that classify a bundle
 * identifier, then checks that AppInfo returns its constructor values. Entries are checked by
 * position because app discovery reports its results in list order, so moving one changes
 * behaviour too.
 */
#include "discovery/catalogue.h"

#include <gtest/gtest.h>

#include "discovery/app_info.h"

namespace tarvo {
namespace {

TEST(Catalogue, ListsHoldTheirEntriesInOrder) {
  const auto& sources = sourceBundleIDs();
  // Stops the test on a wrong size, since the indexing below would otherwise read past the end of
  // a shorter list.
  ASSERT_EQ(sources.size(), 9u);
  EXPECT_EQ(sources[2], "com.quendale.Dravik13.MacAppStore");
  EXPECT_EQ(sources[4], "com.quendale.dravik-setapp");  // between versions 13 and 12
  EXPECT_EQ(sources[5], "com.quendale.Dravik12.MacAppStore");

  const auto& targets = targetBundleIDs();
  ASSERT_EQ(targets.size(), 6u);
  EXPECT_EQ(targets[0], "com.brevan.TarvoPDFPro.mas");
  EXPECT_EQ(targets[3], "com.brevan.TarvoPDFPro");
  const auto& basic = basicTargetBundleIDs();
  ASSERT_EQ(basic.size(), 2u);
  // The basic targets must equal the tail of the target list, in the same order: with six targets,
  // entries 4 and 5 counted from zero.
  EXPECT_EQ(std::vector<std::string>(targets.end() - 2, targets.end()), basic);

  EXPECT_TRUE(isBasicTarget("com.brevan.TarvoPDF.retail"));
  EXPECT_FALSE(isBasicTarget("com.brevan.TarvoPDFPro.retail"));
  // Differs from the accepted identifier only in letter case, so matching has to be exact.
  EXPECT_FALSE(isBasicTarget("com.brevan.tarvopdf.retail"));
}

TEST(Catalogue, EditionSuffixes) {
  const struct {
    const char* bundleID;
    const char* suffix;
  } cases[] = {
      {"com.quendale.Dravik", ""},
      {"com.quendale.DravikPro", ""},
      {"com.quendale.Dravik13.MacAppStore", " (Mac App Store)"},
      {"com.quendale.DravikPro11.MacAppStore", " (Mac App Store)"},
      {"com.quendale.dravik-setapp", " (Setapp)"},
      {"com.brevan.TarvoPDFPro.mas", " (Mac App Store)"},
      {"com.brevan.TarvoPDF.mas", " (Mac App Store)"},
      {"com.brevan.TarvoPDFPro.retail", ""},
      {"com.brevan.TarvoPDF.retail", ""},
      {"com.brevan.TarvoPDFPro-setapp", " (Setapp)"},  // the ending wins over the maker
      {"com.brevan.TarvoPDFPro", " (Enterprise)"},
      // Letter case counts: none of the store or Setapp endings match.
      {"com.brevan.TarvoPDFPro.MAS", " (Enterprise)"},
      {"com.quendale.Dravik.MAS", ""},
      {"com.quendale.dravik-SETAPP", ""},
      {"com.quendale.Dravik13.macappstore", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editionSuffix(c.bundleID), c.suffix) << "bundle identifier: \"" << c.bundleID << '"';
  }
}

TEST(AppInfo, HandsBackTheValuesItWasMadeFrom) {
  // All four values differ, so a constructor or getter that mixed up two of them would fail here.
  const AppInfo info("com.quendale.Dravik", "/A/Dravik.app", "Dravik (1.0)", "/H/p.plist");
  EXPECT_EQ(info.bundleID(), "com.quendale.Dravik");
  EXPECT_EQ(info.url(), "/A/Dravik.app");
  EXPECT_EQ(info.displayName(), "Dravik (1.0)");
  EXPECT_EQ(info.prefsURL(), "/H/p.plist");
}

}  // namespace
}  // namespace tarvo
