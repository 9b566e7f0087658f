#pragma once
// Where the window settings live: QSettings("Parvell", "Strandview") in the
// user's settings store. Tests point the store at a temporary folder before
// any window is made, so they never touch the user's settings.
#include <QString>

namespace sv {

inline constexpr char kSettingsOrganization[] = "Parvell";
inline constexpr char kSettingsApplication[] = "Strandview";

// Redirects every later QSettings of the user scope (native and INI formats)
// into dir.
void UseSettingsLocation(const QString& dir);

}  // namespace sv
