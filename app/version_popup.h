// The pop-up of the version chooser: one item per installed application.
#pragma once

#include <QMetaType>
#include <QString>
#include <vector>

#include "discovery/app_info.h"

class QComboBox;

// Items carry the shared record itself as their data.
Q_DECLARE_METATYPE(tarvo::AppInfoRef)

namespace tarvo {

// The item shown, disabled, when there is nothing to choose. Not translated.
inline constexpr char noAppsFoundText[] = "No apps found";

// Replaces the pop-up's items by one per application, in list order: title
// displayName(), tool tip the bundle's path, data the record. Applications
// whose display names are the same have their bundle's path beside it in the
// title (sameTitleItemText), so that the items, and the closed pop-up, tell
// them apart. A name or a path too long for the chooser loses its middle in
// the title (its two ends stay); the item's accessible text is then the
// whole title, and a name so shortened leads its tool tip, on a line above
// the path. An empty list gives the single item noAppsFoundText, without
// data, and disables the pop-up; otherwise its enabled state is left alone.
void populateVersionPopUp(const std::vector<AppInfoRef>& apps, QComboBox& popUp);

// The record of the pop-up's current item, or null when there is no current
// item or it carries none.
AppInfoRef selectedApp(const QComboBox& popUp);

}  // namespace tarvo
