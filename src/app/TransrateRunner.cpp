#include "TransrateRunner.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStatusBar>
#include <QThread>
#include <filesystem>
#include <memory>
#include <vector>

#include "TransrateForm.h"
#include "document/StreamDocument.h"
#include "platform/FileStream.h"
#include "platform/Guard.h"
#include "transrate/MPEG2VideoTransrateClass.h"

namespace sv {
namespace {

constexpr int kProgressSteps = 1000;

QString ReadText(std::int64_t done, std::int64_t total) {
  return QStringLiteral("Read %1 of %2 bytes").arg(done).arg(total);
}

}  // namespace

TTransrateRunner::TTransrateRunner(const FileStream& input, QString outputPath, std::int32_t bitrate, QObject* parent)
    : QObject(parent), FInput(input), FOutputPath(std::move(outputPath)), FBitrate(bitrate) {}

TTransrateRunner::~TTransrateRunner() = default;

void TTransrateRunner::Work(TransrateOutcome& outcome) {
  FileStream output;
  if (!output.Open(FOutputPath.toStdString(), FileStream::Mode::CreateTruncate)) {
    WriteErrorLine("TForm1.Transrater1Click");
    outcome.status = TransrateOutcome::Status::Failed;
    outcome.error = QStringLiteral("cannot create %1: %2").arg(FOutputPath, QString::fromStdString(output.LastError()));
    return;
  }
  Guarded("TForm1.Transrater1Click", [&] {
    TMPEG2VideoTransrateClass driver;
    driver.SetMPEGESTransReceiveFunctionObj([&](const std::uint8_t* data, std::int32_t size, std::int32_t) {
      return Guarded("TForm1.MPEGESTransReceiveFunctionObj", E_FAIL, [&] {
        if (size < 0 || !output.Append(data, static_cast<std::size_t>(size))) {
          ++outcome.failedWrites;
          throw OperationFailed();
        }
        outcome.bytesWritten += size;
        return S_OK;
      });
    });
    driver.SetMaxOutputBitrate(FBitrate);

    std::vector<std::uint8_t> piece(static_cast<std::size_t>(kPieceSize));
    for (;;) {
      if (FCancel) break;
      const std::int64_t n = FInput.ReadAt(outcome.bytesRead, piece.data(), piece.size());
      if (n < 0) {
        outcome.error = QStringLiteral("cannot read the open file: %1").arg(QString::fromStdString(FInput.LastError()));
        throw OperationFailed();
      }
      if (n == 0) break;
      driver.AddData(piece.data(), static_cast<std::int32_t>(n));
      outcome.bytesRead += n;
      emit Progress(outcome.bytesRead);
      if (PieceHook) PieceHook(outcome.bytesRead);
    }
    if (FCancel) {
      outcome.status = TransrateOutcome::Status::Cancelled;
      return;
    }
    driver.Flush();
    outcome.status = TransrateOutcome::Status::Done;
  });
  if (outcome.status == TransrateOutcome::Status::Failed && outcome.error.isEmpty())
    outcome.error = QStringLiteral("the run stopped after %1 bytes").arg(outcome.bytesRead);
  output.Close();
  // Only a plain file is ours to remove; a device or pipe chosen as the
  // output stays where it is.
  std::error_code ec;
  if (outcome.status == TransrateOutcome::Status::Cancelled &&
      std::filesystem::is_regular_file(std::filesystem::symlink_status(FOutputPath.toStdString(), ec)))
    std::filesystem::remove(FOutputPath.toStdString(), ec);
}

TransrateOutcome TTransrateRunner::Run(QWidget* dialogParent) {
  TransrateOutcome outcome;
  FCancel = false;
  const std::int64_t total = std::max<std::int64_t>(FInput.Size(), 0);

  QProgressDialog progress(ReadText(0, total), QStringLiteral("Cancel"), 0, kProgressSteps, dialogParent);
  progress.setWindowTitle(QStringLiteral("Transrate"));
  progress.setWindowModality(Qt::ApplicationModal);
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  progress.setMinimumDuration(0);
  progress.setValue(0);
  connect(&progress, &QProgressDialog::canceled, this, [this] { Cancel(); });
  auto update = connect(this, &TTransrateRunner::Progress, &progress, [&progress, total](qint64 done) {
    progress.setLabelText(ReadText(done, total));
    progress.setValue(total > 0 ? static_cast<int>(done * kProgressSteps / total) : kProgressSteps);
  });
  FProgress = &progress;
  progress.show();

  QEventLoop loop;
  std::unique_ptr<QThread> worker(QThread::create([this, &outcome] { Work(outcome); }));
  connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
  worker->start();
  loop.exec();
  worker->wait();
  // Progress signals still queued must not reach the dialog about to go.
  disconnect(update);
  FProgress = nullptr;
  return outcome;
}

void TransrateCommand(QWidget* parent, StreamDocument& document, QStatusBar* statusBar) {
  Guarded("TForm1.Transrater1Click", [&] {
    if (!document.IsOpen()) return;
    std::int32_t bitrate = 0;
    if (!GetOutputMaxBitrate(parent, bitrate)) return;
    const QString output = QFileDialog::getSaveFileName(parent);
    if (output.isEmpty()) return;
    // Writing onto the open file would destroy the input while it is read.
    if (SameFile(document.FileName(), output.toStdString())) {
      QMessageBox::warning(parent, QStringLiteral("Transrate"),
                           QStringLiteral("The output file cannot be the open file. Choose another name."));
      return;
    }
    TTransrateRunner runner(document.Stream(), output, bitrate);
    const TransrateOutcome r = runner.Run(parent);
    const QString name = QFileInfo(output).fileName();
    QString text;
    switch (r.status) {
      case TransrateOutcome::Status::Done:
        text = QStringLiteral("Transrate: %1 bytes written to %2").arg(r.bytesWritten).arg(name);
        if (r.failedWrites > 0)
          text += QStringLiteral("; %1 frames could not be written").arg(r.failedWrites);
        break;
      case TransrateOutcome::Status::Cancelled:
        text = QStringLiteral("Transrate cancelled; %1 removed").arg(name);
        break;
      case TransrateOutcome::Status::Failed:
        text = QStringLiteral("Transrate failed: %1").arg(r.error);
        break;
    }
    if (statusBar != nullptr) statusBar->showMessage(text);
  });
}

}  // namespace sv
