// The text of a one-line label that names something of any length.
#include "app/elided_name.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>

namespace tarvo::testing {
namespace {

// Fits one sentence with a name in it to four widths, measured in the application's font so that
// the cases hold whatever font is in use. The widths go from room for the whole text down to half
// of what the fixed words need, and no result may be wider than the width it was given. The last
// check uses the full width of the long name, so nothing is cut there and only the placeholder
// handling counts.
TEST(ElidedNameTest, TheNameLosesItsMiddleAndTheSentenceKeepsItsWords) {
  const QFontMetrics metrics(QApplication::font());
  const QString format = QStringLiteral("Waiting for %@ to quit…");
  const QString name = QStringLiteral("Tarvo PDF Pro Edition ") +
                       QStringLiteral("with Extended Annotations ").repeated(8) +
                       QStringLiteral("Final (4.2)");
  const QString whole = QStringLiteral("Waiting for ") + name + QStringLiteral(" to quit…");
  const int wholeWidth = metrics.horizontalAdvance(whole);
  // The fixed words with an empty name, hence the two spaces: what remains of a width after this
  // is left for the name.
  const int restWidth = metrics.horizontalAdvance(QStringLiteral("Waiting for  to quit…"));
  const struct {
    const char* what;
    int width;
    bool nameElided;  // else the whole text is, or nothing
  } cases[] = {
      {"room for all", wholeWidth, false},
      {"room for half", wholeWidth / 2, true},
      {"room for the sentence and little of the name",
       restWidth + metrics.horizontalAdvance(QStringLiteral("TaFi…")), true},
      {"less room than the sentence", restWidth / 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString shown = textWithElidedName(metrics, format, name, c.width);
    EXPECT_LE(metrics.horizontalAdvance(shown), c.width) << shown.toStdString();
    // The uncut text would also pass the start and end test below, while its nameElided is false,
    // so this case has to end here.
    if (c.width >= wholeWidth) {
      EXPECT_EQ(shown, whole);
      continue;
    }
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // Both ends of the sentence and of the name survive only if the cut falls inside the name. At
    // half of restWidth the fixed words alone do not fit, so the comparison must come out false.
    EXPECT_EQ(shown.startsWith(QStringLiteral("Waiting for T")) &&
                  shown.endsWith(QStringLiteral(") to quit…")),
              c.nameElided)
        << shown.toStdString();
  }
  // A placeholder inside the name is the name's.
  EXPECT_EQ(textWithElidedName(metrics, format, QStringLiteral("%@ %1"), wholeWidth),
            QStringLiteral("Waiting for %@ %1 to quit…"));
}

}  // namespace
}  // namespace tarvo::testing
