#include "app/version_popup.h"

#include <QComboBox>
#include <QVariant>
#include <map>
#include <string>

#include "app/localized.h"

namespace tarvo {

namespace {
// The most room a location takes in an item, in pixels: the chooser stays
// narrower than the window.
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
  for (const AppInfoRef& app : apps) {
    const QString location = QString::fromStdString(app->url().string());
    QString title = QString::fromStdString(app->displayName());
    // A tool tip alone would tell such items apart only while the list is
    // open, and not at all once one is chosen. One arg call, so that a "%1"
    // in the title is not read as the format's. A long location loses its
    // middle, not its end: two locations differ at their start (the folder)
    // or at their end (the bundle's name).
    if (uses[app->displayName()] > 1) {
      const QString shown =
          popUp.fontMetrics().elidedText(location, Qt::ElideMiddle, longestLocationWidth);
      title = localized(sameTitleItemText).arg(title, shown);
    }
    popUp.addItem(title, QVariant::fromValue(app));
    popUp.setItemData(popUp.count() - 1, location, Qt::ToolTipRole);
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
