// strandview [FILE]: the main window, opening FILE as File > Open would.
#include <QApplication>
#include <QStringList>

#include "Unit1.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Strandview");
  QApplication::setOrganizationName("Parvell");

  sv::TForm1 form;
  form.show();
  const QStringList args = QApplication::arguments();
  if (args.size() > 1) form.OpenFromCommandLine(args.at(1));
  return app.exec();
}
