#pragma once
// Helpers shared by the Qt tests of the program: a temporary settings store
// (never the user's), the generated streams, and an independent scan of a
// file's packet starts to check the packet list against.
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "GoCommands.h"
#include "Unit1.h"
#include "common/TestData.h"

namespace sv::test {

// Points QSettings at a fresh temporary folder for as long as it lives.
class ScopedSettingsLocation {
 public:
  ScopedSettingsLocation() { UseSettingsLocation(dir_.path()); }
  QString Path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
};

// Find runs off the window's thread: starts it and waits for its end;
// whether it found the pattern.
inline bool FindAndWait(TGoCommands& go, const std::vector<std::uint8_t>& pattern, bool forward) {
  QSignalSpy done(&go, &TGoCommands::findFinished);
  go.Find(pattern, forward);
  if (done.isEmpty() && !done.wait(30000)) return false;
  return done.takeFirst().at(0).toBool();
}

// Offsets of every picture, sequence header, sequence end and group start
// code in the file, found byte by byte.
inline std::vector<std::int64_t> PacketStarts(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int64_t> starts;
  for (std::size_t p = 0; p + 4 <= bytes.size(); ++p) {
    if (bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1 &&
        (bytes[p + 3] == 0x00 || bytes[p + 3] == 0xB3 || bytes[p + 3] == 0xB7 || bytes[p + 3] == 0xB8))
      starts.push_back(static_cast<std::int64_t>(p));
  }
  return starts;
}

// Offsets of every occurrence of pattern in bytes.
inline std::vector<std::int64_t> Matches(const std::vector<std::uint8_t>& bytes,
                                         const std::vector<std::uint8_t>& pattern) {
  std::vector<std::int64_t> at;
  for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), pattern.begin(), pattern.end())) != bytes.end();
       ++it)
    at.push_back(it - bytes.begin());
  return at;
}

// The main window, shown and mapped (resized first when a size is given).
// For looking at the window by eye: SV_SCREENSHOT_SIZE=1280x800 opens every
// window at that size, SV_SCREENSHOTS=folder saves the shots tests take.
inline QSize ScreenshotSize(QSize size) {
  if (const char* wanted = std::getenv("SV_SCREENSHOT_SIZE")) {
    const QStringList parts = QString::fromLatin1(wanted).split(QLatin1Char('x'));
    if (parts.size() == 2) return QSize(parts[0].toInt(), parts[1].toInt());
  }
  return size;
}
inline void Screenshot(QWidget* w, const char* name) {
  const char* dir = std::getenv("SV_SCREENSHOTS");
  if (dir == nullptr) return;
  QTest::qWait(300);  // pending layouts and the picture's decode
  w->grab().save(QString::fromLocal8Bit(dir) + "/" + name);
}

inline std::unique_ptr<TForm1> ShowForm(QSize size = QSize()) {
  auto form = std::make_unique<TForm1>();
  size = ScreenshotSize(size);
  if (size.isValid()) form->resize(size);
  form->show();
  if (!QTest::qWaitForWindowExposed(form.get())) qWarning("window not exposed");
  return form;
}

inline QString StreamPath(const char* name) { return QString::fromStdString(Stream(name)); }

}  // namespace sv::test
