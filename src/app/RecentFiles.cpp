#include "RecentFiles.h"

#include <QFileInfo>
#include <QMenu>
#include <QSettings>

#include "AppSettings.h"

namespace sv {

TRecentFiles::TRecentFiles(QMenu* menu) : QObject(menu), FMenu(menu) { Rebuild(); }

void TRecentFiles::Remember(const QString& path) {
  QSettings settings(kSettingsOrganization, kSettingsApplication);
  QStringList recent = settings.value("RecentFiles").toStringList();
  const QString full = QFileInfo(path).absoluteFilePath();
  recent.removeAll(full);
  recent.prepend(full);
  while (recent.size() > kRecentFiles) recent.removeLast();
  settings.setValue("RecentFiles", recent);
  Rebuild();
}

QStringList TRecentFiles::Files() const {
  return QSettings(kSettingsOrganization, kSettingsApplication).value("RecentFiles").toStringList();
}

void TRecentFiles::Rebuild() {
  FMenu->clear();
  const QStringList recent = Files();
  for (int i = 0; i < recent.size(); ++i) {
    const QString path = recent.at(i);
    // A key for each, the full path to tell same names apart.
    FMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(path), this, [this, path] { emit chosen(path); });
  }
  FMenu->setEnabled(!recent.isEmpty());
}

}  // namespace sv
