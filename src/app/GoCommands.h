#pragma once
// The Go menu: Go To an offset, a picture or a display time; the next and
// previous I picture and group; Find a start code or bytes, forwards or
// backwards, from the selected packet or again from the last match. Each
// moves the packet list through the document and names the bytes it found
// so the window can show them in the hex view.
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "BackgroundJob.h"
#include "document/Navigation.h"
#include "document/Search.h"

class QWidget;

namespace sv {

class StreamDocument;
class TPictureTable;

class TGoCommands : public QObject {
  Q_OBJECT
 public:
  // window: the dialogs' parent; doc and pictures are borrowed;
  // selectedOffset gives the selected packet's offset (-1 for none).
  TGoCommands(QWidget* window, StreamDocument& doc, const TPictureTable& pictures,
              std::function<std::int64_t()> selectedOffset);

  // Go > Go To (Ctrl+G): the dialog, then GoTo.
  void AskGoTo();
  // An offset selects the packet holding it, with the byte under the
  // cursor; #N and a time use the scan's table when it has them, else scan.
  bool GoTo(const QString& text);
  // F5 / Shift+F5, F6 / Shift+F6 from the selected packet.
  bool Jump(TJumpKind kind, bool next);

  // Go > Find (Ctrl+F): the dialog, then Find.
  void AskFind();
  // F3 / Shift+F3: the last pattern again (the dialog when there is none).
  void FindAgain(bool forward);
  // From the selected packet, or from the last match while its packet is the
  // one selected. A file of any size: the search runs on a thread of its own
  // with a progress dialog and Cancel while the window goes on; the match is
  // selected and findFinished says whether there was one.
  void Find(const std::vector<std::uint8_t>& pattern, bool forward);
  bool Searching() const { return FFind.Running(); }
  // A new file (or none): the last match means nothing there, and a search
  // still running is of the old one.
  void Forget();

 signals:
  // For the status bar; an empty text clears it.
  void message(const QString& text);
  // The list shows the packet now; these bytes belong under the hex view's cursor.
  void bytesFound(qint64 offset, qint64 length);
  // A Find ended (found, not found, stopped or failed).
  void findFinished(bool found);

 private:
  QWidget* FWindow;
  StreamDocument& FDoc;
  const TPictureTable& FPictures;
  std::function<std::int64_t()> FSelected;
  void Found(bool opened, const TFindResult& result, std::int64_t from, const std::vector<std::uint8_t>& pattern,
             bool forward);
  std::vector<std::uint8_t> FFindPattern;
  QString FFindText;
  bool FFindStartCode = true;
  bool FFindBackwards = false;
  std::int64_t FLastMatch = -1;
  QPointer<QProgressDialog> FProgress;  // while a Find runs (the window owns it)
  TBackgroundJob FFind{this};                   // last: stopped before the rest goes
};

}  // namespace sv
