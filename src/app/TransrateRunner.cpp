#include "TransrateRunner.h"

#include <cmath>

#include <QDir>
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
#include "check/StreamCheck.h"
#include "document/StreamDocument.h"
#include "document/StreamSummary.h"
#include "platform/FileStream.h"
#include "platform/Guard.h"
#include "transrate/MPEG2VideoTransrateClass.h"
#include "transrate/TransrateJob.h"

namespace sv {
namespace {

constexpr int kProgressSteps = 1000;

QString ReadText(std::int64_t done, std::int64_t total) {
  return QStringLiteral("Read %1 of %2 bytes").arg(done).arg(total);
}

}  // namespace

TTransrateRunner::TTransrateRunner(const TByteSource& input, QString outputPath, std::int32_t bitrate, QObject* parent)
    : QObject(parent), FInput(input), FOutputPath(std::move(outputPath)), FBitrate(bitrate) {}

TTransrateRunner::~TTransrateRunner() = default;

void TTransrateRunner::Work(TransrateOutcome& outcome) {
  // The run itself is the CLI's: the output appears under its name only
  // when everything went through.
  TTransrateOptions options;
  options.bitrate = FBitrate;
  TTransrateHooks hooks;
  hooks.cancel = &FCancel;
  hooks.progress = [&](std::int64_t done) {
    outcome.bytesRead = done;
    emit Progress(done);
    if (PieceHook) PieceHook(done);
  };
  TTransrateResult r;
  Guarded("TForm1.Transrater1Click", [&] { r = RunTransrate(FInput, FOutputPath.toStdString(), options, hooks); });
  outcome.bytesRead = r.bytesRead;
  outcome.bytesWritten = r.bytesWritten;
  outcome.result = r;
  switch (r.status) {
    case TTransrateResult::Status::Done: outcome.status = TransrateOutcome::Status::Done; break;
    case TTransrateResult::Status::Cancelled: outcome.status = TransrateOutcome::Status::Cancelled; break;
    case TTransrateResult::Status::Failed:
      outcome.status = TransrateOutcome::Status::Failed;
      outcome.error = QString::fromStdString(r.error);
      WriteErrorLine("TForm1.Transrater1Click");
      break;
  }
  if (outcome.status == TransrateOutcome::Status::Done)
    Guarded("TForm1.Transrater1Click",
            [&] { outcome.verdict = TransratedVerdict(FOutputPath.toStdString(), FBitrate); });
  if (outcome.status == TransrateOutcome::Status::Failed && outcome.error.isEmpty())
    outcome.error = QStringLiteral("the run stopped after %1 bytes").arg(outcome.bytesRead);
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

void TransrateCommand(QWidget* parent, StreamDocument& document, QStatusBar* statusBar, double measuredBitRate) {
  Guarded("TForm1.Transrater1Click", [&] {
    if (!document.IsOpen()) return;
    std::int32_t bitrate = 0;
    // The input's own rate from its first sequence header: quick on any size.
    TStreamSummary head;
    QString inputRate;
    if (SummariseHead(document.Stream(), head) && head.nominalBitRate > 0)
      inputRate = QStringLiteral("The input's sequence header gives %1 bits/sec").arg(head.nominalBitRate);
    // Headers often give the largest rate allowed: the measured one is what
    // "half the rate" means.
    if (measuredBitRate > 0)
      inputRate += (inputRate.isEmpty() ? QString() : QStringLiteral("; ")) +
                   QStringLiteral("measured over the whole stream: %1 bits/sec")
                       .arg(static_cast<qint64>(std::llround(measuredBitRate)));
    if (!GetOutputMaxBitrate(parent, bitrate, inputRate)) return;
    const QFileInfo in(QString::fromStdString(document.FileName()));
    const QString suggested = in.dir().filePath(in.completeBaseName() + QStringLiteral(".transrated.m2v"));
    const QString output = QFileDialog::getSaveFileName(parent, QStringLiteral("Transrate"), suggested,
                                                        QStringLiteral("MPEG-2 video (*.m2v);;All files (*)"));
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
      case TransrateOutcome::Status::Done: {
        text = QStringLiteral("Transrate: %1 bytes written to %2").arg(r.bytesWritten).arg(name);
        if (!r.verdict.empty()) text += QStringLiteral(". ") + QString::fromStdString(r.verdict);
        const std::string warnings = r.result.Warnings(bitrate);
        if (!warnings.empty()) {
          text += QStringLiteral(" (see the warning)");
          QMessageBox::warning(parent, QStringLiteral("Transrate"),
                               QStringLiteral("%1 bytes written to %2, %3 bit/s.\n\n%4\n\n%5")
                                   .arg(r.bytesWritten)
                                   .arg(name)
                                   .arg(static_cast<qint64>(r.result.AchievedBitrate()))
                                   .arg(QString::fromStdString(warnings).trimmed())
                                   .arg(QString::fromStdString(r.verdict)));
        }
        break;
      }
      case TransrateOutcome::Status::Cancelled:
        text = QStringLiteral("Transrate cancelled; %1 not written").arg(name);
        break;
      case TransrateOutcome::Status::Failed: text = QStringLiteral("Transrate failed: %1").arg(r.error); break;
    }
    if (statusBar != nullptr) statusBar->showMessage(text);
  });
}

}  // namespace sv
