#include "app/version_popup.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QVariant>
#include <map>
#include <string>

#include "app/localized.h"

namespace tarvo {

namespace {
// The most room a name and a location take in an item, in pixels: the
// chooser stays narrower than the window.
constexpr int longestNameWidth = 240;
constexpr int longestLocationWidth = 320;
}  // namespace

void populateVersionPopUp(const std::vector<AppInfoRef>& apps, QComboBox& popUp) {
  popUp.clear();
  if (apps.empty()) {
    popUp.addItem(QString::fromUtf8(noAppsFoundText));
    popUp.setEnabled(false);
    return;
  }
  std::map<std::string, int> uses;
  for (const AppInfoRef& app : apps) ++uses[app->displayName()];
  const QFontMetrics metrics = popUp.fontMetrics();
  for (const AppInfoRef& app : apps) {
    const QString location = QString::fromStdString(app->url().string());
    const QString name = QString::fromStdString(app->displayName());
    // Long names and locations lose their middle, not their end: two of
    // them differ at their start (the product, the folder) or at their end
    // (the edition, the bundle's name).
    const QString shownName = metrics.elidedText(name, Qt::ElideMiddle, longestNameWidth);
    QString title = shownName;
    QString wholeTitle = name;
    // A tool tip alone would tell such items apart only while the list is
    // open, and not at all once one is chosen. One arg call, so that a "%1"
    // in the title is not read as the format's.
    if (uses[app->displayName()] > 1) {
      const QString shownLocation =
          metrics.elidedText(location, Qt::ElideMiddle, longestLocationWidth);
      title = localized(sameTitleItemText).arg(shownName, shownLocation);
      wholeTitle = localized(sameTitleItemText).arg(name, location);
    }
    popUp.addItem(title, QVariant::fromValue(app));
    const int item = popUp.count() - 1;
    popUp.setItemData(item, shownName == name ? location : name + u'\n' + location,
                      Qt::ToolTipRole);
    popUp.setItemData(item, wholeTitle, Qt::AccessibleTextRole);
  }
}

AppInfoRef selectedApp(const QComboBox& popUp) {
  const int index = popUp.currentIndex();
  if (index < 0) return nullptr;
  const QVariant data = popUp.itemData(index);
  if (data.metaType() != QMetaType::fromType<AppInfoRef>()) return nullptr;
  return data.value<AppInfoRef>();
}

}  // namespace tarvo
