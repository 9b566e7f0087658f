#pragma once
// Where the window settings live: QSettings("Parvell", "Strandview") in the
// user's settings store. Tests point the store at a temporary folder before
// any window is made, so they never touch the user's settings.
#include <QString>

class QSettings;

namespace sv {

inline constexpr char kSettingsOrganization[] = "Parvell";
inline constexpr char kSettingsApplication[] = "Strandview";

// Redirects every later QSettings of the user scope (native and INI formats)
// into dir.
void UseSettingsLocation(const QString& dir);

// A 32-bit integer setting; false for an absent value or one of another kind.
bool ReadIntSetting(const QSettings& settings, const char* name, int& value);

}  // namespace sv
