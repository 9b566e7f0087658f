#include "GoCommands.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QRadioButton>
#include <memory>

#include "FindForm.h"
#include "WaitCursor.h"
#include "document/PictureTable.h"
#include "document/Search.h"
#include "document/StreamDocument.h"
#include "hex/HexViewUtils.h"
#include "container/StreamSource.h"
#include "platform/FileStream.h"
#include "platform/Guard.h"

namespace sv {

TGoCommands::TGoCommands(QWidget* window, StreamDocument& doc, const TPictureTable& pictures,
                         std::function<std::int64_t()> selectedOffset)
    : QObject(window), FWindow(window), FDoc(doc), FPictures(pictures), FSelected(std::move(selectedOffset)) {}

void TGoCommands::AskGoTo() {
  if (!FDoc.IsOpen()) return;
  bool ok = false;
  const QString text =
      QInputDialog::getText(FWindow, QStringLiteral("Go To"),
                            QStringLiteral("Offset (decimal or 0x-hex), #picture number, or time (12.5s, 1:02.5):"),
                            QLineEdit::Normal, QString(), &ok);
  if (!ok || text.trimmed().isEmpty()) return;
  GoTo(text);
}

bool TGoCommands::GoTo(const QString& text) {
  const auto target = ParseGoTo(text.toStdString());
  std::int64_t offset = -1;
  if (target) {
    // A picture or a time the scan has already listed is found at once; the
    // rest (an offset, or a picture beyond the scan so far) by scanning.
    const std::int64_t wanted = WantedPicture(FDoc.Stream(), *target);
    const std::int64_t shown = WantedDisplay(FDoc.Stream(), *target);
    if (wanted >= 0 && static_cast<std::size_t>(wanted) < FPictures.Size()) {
      offset = FPictures.At(static_cast<std::size_t>(wanted)).offset;
    } else if (shown >= 0 && static_cast<std::size_t>(shown) < FPictures.Size()) {
      offset = FPictures.At(FPictures.CodedAt(TPictureTable::Order::Display, static_cast<std::size_t>(shown))).offset;
    } else {
      WaitCursor wait;
      offset = FindGoToTarget(FDoc.Stream(), *target);
    }
  }
  if (offset < 0) {
    emit message(target ? QStringLiteral("Go To: %1 is not in the file").arg(text)
                        : QStringLiteral("Go To: '%1' is no offset, #picture or time").arg(text));
    return false;
  }
  FDoc.GoToPacket(offset);
  if (target->kind == TGoToTarget::Kind::Offset) emit bytesFound(target->value, 1);
  return true;
}

bool TGoCommands::Jump(TJumpKind kind, bool next) {
  if (!FDoc.IsOpen()) return false;
  const std::int64_t from = std::max<std::int64_t>(FSelected(), 0);
  std::int64_t offset;
  {
    WaitCursor wait;
    offset = next ? FindNextPacket(FDoc.Stream(), from, kind) : FindPreviousPacket(FDoc.Stream(), from, kind);
  }
  if (offset < 0) {
    emit message(kind == TJumpKind::IPicture
                     ? QStringLiteral("No I picture %1").arg(next ? "after this one" : "before this one")
                     : QStringLiteral("No group of pictures %1").arg(next ? "after this one" : "before this one"));
    return false;
  }
  emit message(QString());
  FDoc.GoToPacket(offset);
  return true;
}

void TGoCommands::AskFind() {
  if (!FDoc.IsOpen()) return;
  TFindForm form(FWindow);
  form.SetText(FFindText, FFindStartCode, FFindBackwards);
  if (form.exec() != QDialog::Accepted) return;
  FFindText = form.PatternEdit()->text();
  FFindStartCode = form.StartCodeButton()->isChecked();
  FFindBackwards = form.Backwards();
  FFindPattern = form.Pattern();
  Find(FFindPattern, !FFindBackwards);
}

void TGoCommands::Forget() {
  FLastMatch = -1;
  if (!FFind.Running()) return;
  FFind.Stop();
  if (FProgress) {
    FProgress->reset();
    FProgress->deleteLater();
  }
  emit findFinished(false);
}

void TGoCommands::FindAgain(bool forward) {
  if (!FDoc.IsOpen()) return;
  if (FFindPattern.empty()) {
    AskFind();
    return;
  }
  Find(FFindPattern, forward);
}

void TGoCommands::Find(const std::vector<std::uint8_t>& pattern, bool forward) {
  if (!FDoc.IsOpen() || pattern.empty()) {
    emit findFinished(false);
    return;
  }
  const std::int64_t selected = FSelected();
  // Again from the last match while its packet is the one selected.
  std::int64_t from;
  if (FLastMatch >= 0 && selected >= 0 && PacketHolding(FDoc.Stream(), FLastMatch) == selected)
    from = forward ? FLastMatch + 1 : FLastMatch;
  else
    from = forward ? std::max<std::int64_t>(selected, -1) + 1 : std::max<std::int64_t>(selected, 0);

  // The search runs on its own handle while the window goes on; the
  // progress dialog shows when it takes more than a moment.
  const std::int64_t total = std::max<std::int64_t>(1, forward ? FDoc.FileSize() - from : from);
  if (FProgress) FProgress->deleteLater();
  FProgress = new QProgressDialog(QStringLiteral("Searching..."), QStringLiteral("Cancel"), 0, 1000, FWindow);
  FProgress->setWindowModality(Qt::WindowModal);
  FProgress->setMinimumDuration(400);
  FProgress->setValue(0);
  connect(FProgress, &QProgressDialog::canceled, this, [this] { FFind.RequestStop(); });
  FFind.Start([this, from, pattern, forward, total, path = FDoc.FileName()](std::stop_token stop,
                                                                             const TBackgroundJob::Post& post) {
    TStreamSource stream;
    std::string error;
    TFindResult result;
    const bool opened = stream.Open(path, {}, error);
    int shown = -1;
    if (opened)
      result = FindInFile(stream, from, pattern, forward, [&](std::int64_t n) {
        const int permille = static_cast<int>(std::min<std::int64_t>(999, n * 1000 / total));
        if (permille != shown) {
          shown = permille;
          post([this, permille] {
            if (FProgress) FProgress->setValue(permille);
          });
        }
        return !stop.stop_requested();
      });
    post([this, opened, result, from, pattern, forward] { Found(opened, result, from, pattern, forward); });
  });
}

void TGoCommands::Found(bool opened, const TFindResult& result, std::int64_t from,
                        const std::vector<std::uint8_t>& pattern, bool forward) {
  FFind.Finished();
  if (FProgress) {
    FProgress->reset();
    FProgress->deleteLater();
  }
  const QString text = QString::fromStdString(BytesAsHex(pattern.data(), pattern.size()));
  bool found = false;
  if (!opened || result.readError) {
    WriteErrorLine("TGoCommands.Find");
    QMessageBox::warning(FWindow, QStringLiteral("Strandview"),
                         QStringLiteral("The file could not be read to search it."));
  } else if (result.stopped) {
    emit message(QStringLiteral("Find stopped"));
  } else if (result.offset < 0) {
    emit message(QStringLiteral("%1 not found %2 0x%3")
                     .arg(text, forward ? QStringLiteral("after") : QStringLiteral("before"),
                          QString::number(from, 16).toUpper()));
  } else if (FDoc.IsOpen()) {
    FLastMatch = result.offset;
    const std::int64_t packet = PacketHolding(FDoc.Stream(), result.offset);
    // A match deep in a damaged stretch has no packet near: the list shows the next one.
    FDoc.GoToPacket(packet >= 0 ? packet : result.offset);
    emit bytesFound(result.offset, static_cast<qint64>(pattern.size()));
    emit message(QStringLiteral("%1 found at 0x%2").arg(text).arg(QString::number(result.offset, 16).toUpper()));
    found = true;
  }
  emit findFinished(found);
}

}  // namespace sv
