#include "AppSettings.h"

#include <QSettings>

namespace sv {

void UseSettingsLocation(const QString& dir) {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
}

bool ReadIntSetting(const QSettings& settings, const char* name, int& value) {
  const QVariant v = settings.value(QLatin1String(name));
  if (!v.isValid()) return false;
  bool ok = false;
  const qlonglong n = v.toLongLong(&ok);
  if (!ok || n < INT32_MIN || n > INT32_MAX) return false;
  value = static_cast<int>(n);
  return true;
}

}  // namespace sv
