#pragma once
// File > Open Recent: the last files opened, newest first, once each, kept
// in the settings; the menu lists them with &1 .. &8 and the full path.
#include <QObject>
#include <QString>
#include <QStringList>

class QMenu;

namespace sv {

class TRecentFiles : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRecentFiles = 8;
  // menu: the submenu to fill (borrowed; owned by the window).
  explicit TRecentFiles(QMenu* menu);
  void Remember(const QString& path);
  QStringList Files() const;
  QMenu* Menu() const { return FMenu; }

 signals:
  void chosen(const QString& path);

 private:
  void Rebuild();
  QMenu* FMenu;
};

}  // namespace sv
