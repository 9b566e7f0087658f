#pragma once
// File > Export: the detail trees as text or JSON, a packet's bytes, the
// packet list and the picture table as CSV. Each asks for a name when none
// is given, refuses the open file, writes under a wait cursor through the
// core's export rules (no partial file is ever left) and says how it went:
// a message box when it failed, a status message when it worked.
#include <QObject>
#include <QString>
#include <vector>
#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace sv {

class StreamDocument;
class TextTree;
class TPictureTable;
struct TPictureFigures;

class TExportCommands : public QObject {
  Q_OBJECT
 public:
  // window: the dialogs' parent; doc: the open stream (borrowed).
  TExportCommands(QWidget* window, StreamDocument& doc);

  // The tree last used (packet details, or a slice's when slice is true) of
  // the packet at offset; JSON as the CLI prints it.
  bool ExportTree(const TextTree& tree, bool slice, std::int64_t offset, bool json, QString path = QString());
  bool ExportPacketBytes(std::int64_t offset, QString path = QString());
  bool ExportPacketList(QString path = QString());
  // complete: the background scan has listed every picture.
  // figures (optional): each picture's figures, added as columns.
  bool ExportPictureTable(const TPictureTable& table, bool complete, QString path = QString(),
                          const std::vector<TPictureFigures>* figures = nullptr);

 signals:
  // For the status bar.
  void message(const QString& text);

 private:
  // The texts an export shows the user.
  struct TExportTexts {
    QString title, suggestedName, filter;
    QString failedMessage /* %1: path */, doneMessage /* %1: file name */;
    const char* where;  // for the debug line
  };
  bool Run(QString path, const TExportTexts& texts,
           const std::function<bool(const std::string& path, std::string& error)>& write);
  QString BaseName() const;

  QWidget* FWindow;
  StreamDocument& FDoc;
};

}  // namespace sv
