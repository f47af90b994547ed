// tarvo-migrate --list: the installed sources and targets, one row each.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "discovery/app_info.h"
#include "platform/platform.h"

namespace tarvo {

// One row: role ("source" or "target"), bundle identifier, display name and
// bundle path, separated by tabs, without a line break. Tabs, line breaks and
// the other C0 controls and DEL inside a field (a display name or a folder
// name can hold any of them) become blanks, so that a row is always one line
// of four fields.
std::string listRow(const std::string& role, const AppInfo& app);

// Where applications were looked for, naming `home` and where it came from
// ($HOME or the password database), one sentence shown with paths escaped:
// for the messages that say nothing was found.
std::string whereLookedText(const std::filesystem::path& home);

// Writes the rows of the installed sources, then of the installed targets,
// each in catalogue order, to `out`. Discovery's log lines go to
// platform.log. When nothing is installed, standard error says where it was
// looked for (whereLookedText). Returns the exit status, 0: finding nothing
// installed is an answer, not a failure.
int printInstalledApps(const Platform& platform, std::FILE* out);

}  // namespace tarvo
