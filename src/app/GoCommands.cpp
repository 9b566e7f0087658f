#include "GoCommands.h"

#include <QEventLoop>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QRadioButton>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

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

bool TGoCommands::FindAgain(bool forward) {
  if (!FDoc.IsOpen()) return false;
  if (FFindPattern.empty()) {
    AskFind();
    return FLastMatch >= 0;
  }
  return Find(FFindPattern, forward);
}

bool TGoCommands::Find(const std::vector<std::uint8_t>& pattern, bool forward) {
  if (!FDoc.IsOpen() || pattern.empty()) return false;
  const std::int64_t selected = FSelected();
  // Again from the last match while its packet is the one selected.
  std::int64_t from;
  if (FLastMatch >= 0 && selected >= 0 && PacketHolding(FDoc.Stream(), FLastMatch) == selected)
    from = forward ? FLastMatch + 1 : FLastMatch;
  else
    from = forward ? std::max<std::int64_t>(selected, -1) + 1 : std::max<std::int64_t>(selected, 0);

  // The window keeps painting while the search runs on its own handle; the
  // progress dialog shows when it takes more than a moment.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<std::int64_t>>(0);
  TFindResult result;
  bool opened = true;
  QEventLoop loop;
  std::thread worker([&, cancel, done, path = FDoc.FileName()] {
    TStreamSource stream;
    std::string error;
    opened = stream.Open(path, {}, error);
    if (opened)
      result = FindInFile(stream, from, pattern, forward, [&](std::int64_t n) {
        done->store(n);
        return !cancel->load();
      });
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  const std::int64_t total = std::max<std::int64_t>(1, forward ? FDoc.FileSize() - from : from);
  QProgressDialog progress(QStringLiteral("Searching..."), QStringLiteral("Cancel"), 0, 1000, FWindow);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(400);
  QTimer tick;
  connect(&tick, &QTimer::timeout, &progress,
          [&] { progress.setValue(static_cast<int>(std::min<std::int64_t>(999, done->load() * 1000 / total))); });
  connect(&progress, &QProgressDialog::canceled, &progress, [&] { cancel->store(true); });
  tick.start(100);
  loop.exec();
  worker.join();
  tick.stop();
  progress.reset();

  const QString text = QString::fromStdString(BytesAsHex(pattern.data(), pattern.size()));
  if (!opened || result.readError) {
    WriteErrorLine("TGoCommands.Find");
    QMessageBox::warning(FWindow, QStringLiteral("Strandview"),
                         QStringLiteral("The file could not be read to search it."));
    return false;
  }
  if (result.stopped) {
    emit message(QStringLiteral("Find stopped"));
    return false;
  }
  if (result.offset < 0) {
    emit message(QStringLiteral("%1 not found %2 0x%3")
                     .arg(text, forward ? QStringLiteral("after") : QStringLiteral("before"),
                          QString::number(from, 16).toUpper()));
    return false;
  }
  FLastMatch = result.offset;
  const std::int64_t packet = PacketHolding(FDoc.Stream(), result.offset);
  // A match deep in a damaged stretch has no packet near: the list shows the next one.
  FDoc.GoToPacket(packet >= 0 ? packet : result.offset);
  emit bytesFound(result.offset, static_cast<qint64>(pattern.size()));
  emit message(QStringLiteral("%1 found at 0x%2").arg(text).arg(QString::number(result.offset, 16).toUpper()));
  return true;
}

}  // namespace sv
