// strandview [FILE]: the main window, opening FILE as File > Open would.
#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Unit1.h"

namespace {
// Without any display the toolkit would abort with a message about platform
// plugins; say plainly what is missing instead.
bool DisplayAvailable() {
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}
}  // namespace

int main(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--version") {
      std::printf("strandview %s\n", SV_VERSION_TEXT);
      return 0;
    }
    if (a == "--help" || a == "-h") {
      std::printf(
          "usage: strandview [FILE.m2v]\n"
          "Opens FILE (an MPEG-2 video elementary stream) in the Strandview window.\n"
          "strandview-cli --help lists the same work without a window.\n");
      return 0;
    }
  }
  if (!DisplayAvailable()) {
    std::fprintf(stderr,
                 "strandview: no display found (DISPLAY and WAYLAND_DISPLAY are unset); "
                 "strandview-cli packets FILE lists a stream's packets without one.\n");
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Strandview");
  QApplication::setOrganizationName("Parvell");

  sv::TForm1 form;
  form.show();
  const QStringList args = QApplication::arguments();
  if (args.size() > 1) {
    // The caption shows the full path, as after File > Open. The file is
    // opened once the window is laid out, so the list knows its row count.
    const QString path = QFileInfo(args.at(1)).absoluteFilePath();
    QTimer::singleShot(0, &form, [&form, path] { form.OpenChosenFile(path); });
  }
  return app.exec();
}
