#include "app/version_popup.h"

#include <QComboBox>
#include <QVariant>

namespace tarvo {

void populateVersionPopUp(const std::vector<AppInfoRef>& apps, QComboBox& popUp) {
  popUp.clear();
  if (apps.empty()) {
    popUp.addItem(QString::fromUtf8(noAppsFoundTitle));
    popUp.setEnabled(false);
    return;
  }
  for (const AppInfoRef& app : apps) {
    popUp.addItem(QString::fromStdString(app->displayName()), QVariant::fromValue(app));
    popUp.setItemData(popUp.count() - 1, QString::fromStdString(app->url().string()),
                      Qt::ToolTipRole);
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
