#include "AppSettings.h"

#include <QSettings>

namespace sv {

void UseSettingsLocation(const QString& dir) {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
}

}  // namespace sv
