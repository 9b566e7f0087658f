// strandview [FILE]: the main window, opening FILE as File > Open would.
#include <QApplication>
#include <QStringList>
#include <QTimer>

#include "Unit1.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Strandview");
  QApplication::setOrganizationName("Parvell");

  sv::TForm1 form;
  form.show();
  const QStringList args = QApplication::arguments();
  if (args.size() > 1) {
    // Opened once the window is laid out, so the list knows how many rows it shows.
    const QString path = args.at(1);
    QTimer::singleShot(0, &form, [&form, path] { form.OpenChosenFile(path); });
  }
  return app.exec();
}
