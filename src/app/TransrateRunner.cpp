/*
 * Carries one transrate from the command to the message at its end. TransrateCommand asks for the
 * options and the output name, turns down paths that clash, and creates a TTransrateRunner that is
 * deleted once it has reported. Start shows the progress box and puts Work on the job's thread;
 * Work fills an outcome of its own, and a posted closure stores it in FOutcome before finished
 * goes out. The box's Cancel button and a stop request both go through Cancel, and the run is
 * given FCancel to watch.
 */
#include "TransrateRunner.h"

#include <cmath>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QPointer>
#include <filesystem>
#include <memory>
#include <vector>

#include "TransrateForm.h"
#include "check/StreamCheck.h"
#include "container/StreamSource.h"
#include "document/StreamDocument.h"
#include "document/StreamSummary.h"
#include "platform/FileStream.h"
#include "platform/Guard.h"
#include "transrate/MPEG2VideoTransrateClass.h"
#include "transrate/TransrateJob.h"

namespace sv {
namespace {

// The bar counts in thousandths because QProgressDialog takes int, which a byte count above 2 GiB
// does not fit: 3000000000 of 6000000000 bytes give step 500.
constexpr int kProgressSteps = 1000;

QString ReadText(std::int64_t done, std::int64_t total) {
  return QStringLiteral("Read %1 of %2 bytes").arg(done).arg(total);
}

}  // namespace

TTransrateRunner::TTransrateRunner(const TByteSource& input, QString outputPath, const TTransrateOptions& options,
                                   QObject* parent)
    : QObject(parent), FInput(input), FOutputPath(std::move(outputPath)), FOptions(options), FJob(this) {}

// Keeps the defaults of TTransrateOptions for everything but the rate. The lambda is called on the
// spot because a delegating constructor needs the options as an expression.
TTransrateRunner::TTransrateRunner(const TByteSource& input, QString outputPath, std::int32_t bitrate, QObject* parent)
    : TTransrateRunner(input, std::move(outputPath), [bitrate] {
        TTransrateOptions o;
        o.bitrate = bitrate;
        return o;
      }(), parent) {}

TTransrateRunner::~TTransrateRunner() {
  // The job's closures use this object and FProgress, so it stops before the box is closed.
  FJob.Stop();
  if (FProgress) FProgress->close();
}

// Runs on the job's thread, so it writes to the caller's outcome and leaves FOutcome to the
// closure that Start posts. The container and the plain run report through the same result, which
// is then translated into the outcome's own status.
void TTransrateRunner::Work(TransrateOutcome& outcome, const std::function<void(std::int64_t)>& progress) {
  // The run itself is the CLI's: the output appears under its name only
  // when everything went through.
  const TTransrateOptions& options = FOptions;
  TTransrateHooks hooks;
  hooks.cancel = &FCancel;
  hooks.progress = [&](std::int64_t done) {
    outcome.bytesRead = done;
    progress(done);
    if (PieceHook) PieceHook(done);
  };
  TTransrateResult r;
  Guarded("TForm1.Transrater1Click", [&] {
    // True for both kinds of container, despite the name. program then tells a program stream from
    // a transport stream, and the final message relies on the pair.
    outcome.transport = FContainer != nullptr;
    outcome.program = FContainer != nullptr && FContainer->Container() &&
                      FContainer->Container()->format.kind == container::TContainerKind::Program;
    r = FContainer != nullptr ? TransrateContainer(*FContainer, FOutputPath.toStdString(), options, hooks, &outcome.counts)
                              : RunTransrate(FInput, FOutputPath.toStdString(), options, hooks);
  });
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
  // Only a finished output is judged. The status is already Done at this point, and this step does
  // not change it.
  if (outcome.status == TransrateOutcome::Status::Done)
    Guarded("TForm1.Transrater1Click",
            [&] { outcome.verdict = TransratedVerdict(FOutputPath.toStdString(), FOptions.bitrate); });
  // The closing message quotes error, so an empty one is replaced by how far the run got.
  if (outcome.status == TransrateOutcome::Status::Failed && outcome.error.isEmpty())
    outcome.error = QStringLiteral("the run stopped after %1 bytes").arg(outcome.bytesRead);
}

void TTransrateRunner::Start(QWidget* dialogParent) {
  FOutcome = TransrateOutcome{};
  // Cleared before the job starts, so a cancel left from an earlier run does not end this one at
  // once.
  FCancel = false;
  // A negative size counts as 0; the progress closure then puts the bar at its end instead of
  // dividing by zero.
  const std::int64_t total = std::max<std::int64_t>(FInput.Size(), 0);

  // The dialog is modal, so nothing else touches the input while the run
  // reads it; the window's own loop goes on, and the end is posted.
  auto* progress = new QProgressDialog(ReadText(0, total), QStringLiteral("Cancel"), 0, kProgressSteps, dialogParent);
  // The box deletes itself when closed, which is why FProgress is tested before each later use.
  progress->setAttribute(Qt::WA_DeleteOnClose);
  progress->setWindowTitle(QStringLiteral("Transrate"));
  progress->setWindowModality(Qt::ApplicationModal);
  // With these two on, the box would reset and hide itself at the last step, while Work may still
  // be busy with the verdict.
  progress->setAutoClose(false);
  progress->setAutoReset(false);
  progress->setMinimumDuration(0);
  progress->setValue(0);
  connect(progress, &QProgressDialog::canceled, this, [this] { Cancel(); });
  FProgress = progress;
  progress->show();
  FJob.Start([this, total](std::stop_token stop, const TBackgroundJob::Post& post) {
    // A stop request, such as the destructor's, takes the same way out as the Cancel button.
    std::stop_callback onStop(stop, [this] { Cancel(); });
    // Shared with the final closure, which runs after this function has returned and its locals
    // are gone.
    auto outcome = std::make_shared<TransrateOutcome>();
    Work(*outcome, [&](std::int64_t done) {
      post([this, done, total] {
        emit Progress(done);
        if (FProgress) {
          FProgress->setLabelText(ReadText(done, total));
          FProgress->setValue(total > 0 ? static_cast<int>(done * kProgressSteps / total) : kProgressSteps);
        }
      });
    });
    post([this, outcome] {
      FJob.Finished();
      // Stored before finished goes out, since its slots read Outcome(). Closing the box makes
      // QProgressDialog emit canceled and so calls Cancel once more, but by then the outcome is
      // settled.
      FOutcome = std::move(*outcome);
      if (FProgress) FProgress->close();
      emit finished();
    });
  });
}

void TransrateCommand(QWidget* parent, StreamDocument& document, QStatusBar* statusBar, double measuredBitRate,
                      TTransrateNext next) {
  Guarded("TForm1.Transrater1Click", [&] {
    if (!document.IsOpen()) return;
    TTransrateOptions options;
    // The input's own rate from its first sequence header: quick on any size.
    TStreamSummary head;
    QString inputRate;
    // The header's rate and the measured one may both appear, joined by a semicolon, or either
    // alone. With neither, the text stays empty and the dialog hides its line.
    if (SummariseHead(document.Stream(), head) && head.nominalBitRate > 0)
      inputRate = QStringLiteral("The input's sequence header gives %1 bits/sec").arg(head.nominalBitRate);
    // Headers often give the largest rate allowed: the measured one is what
    // "half the rate" means.
    if (measuredBitRate > 0)
      inputRate += (inputRate.isEmpty() ? QString() : QStringLiteral("; ")) +
                   QStringLiteral("measured over the whole stream: %1 bits/sec")
                       .arg(static_cast<qint64>(std::llround(measuredBitRate)));
    // Decides whether the dialog shows the box for leaving out null packets.
    const bool isTransport = document.Source().InContainer() &&
                             document.Source().Container()->format.kind == container::TContainerKind::Transport;
    if (!GetTransrateOptions(parent, options, inputRate, QString::fromStdString(document.FileName()), isTransport))
      return;
    const std::int64_t bitrate = options.bitrate;
    const QFileInfo in(QString::fromStdString(document.FileName()));
    // A container is written as one, of the same kind.
    const bool inContainer = document.Source().InContainer();
    const bool transport =
        inContainer && document.Source().Container()->format.kind == container::TContainerKind::Transport;
    // clip.part1.ts is offered as clip.part1.transrated.ts, since completeBaseName cuts only the
    // last suffix. A bare video stream gets .m2v whatever its own suffix was.
    const QString suffix = inContainer ? QStringLiteral(".") + in.suffix() : QStringLiteral(".m2v");
    const QString suggested = in.dir().filePath(in.completeBaseName() + QStringLiteral(".transrated") + suffix);
    const QString output = QFileDialog::getSaveFileName(
        parent, QStringLiteral("Transrate"), suggested,
        transport     ? QStringLiteral("MPEG transport streams (*.ts *.m2ts *.mts);;All files (*)")
        : inContainer ? QStringLiteral("MPEG program streams (*.mpg *.mpeg *.vob *.m2p);;All files (*)")
                      : QStringLiteral("MPEG-2 video (*.m2v);;All files (*)"));
    if (output.isEmpty()) return;
    // Writing onto the open file would destroy the input while it is read.
    if (SameFile(document.FileName(), output.toStdString())) {
      QMessageBox::warning(parent, QStringLiteral("Transrate"),
                           QStringLiteral("The output file cannot be the open file. Choose another name."));
      return;
    }
    // Takes in the statistics file as well; an empty text lets the run go on.
    const std::string pathsError =
        TransratePathsError(document.FileName(), output.toStdString(), options.statsPath);
    if (!pathsError.empty()) {
      QMessageBox::warning(parent, QStringLiteral("Transrate"), QString::fromStdString(pathsError));
      return;
    }
    // The result comes when the run ends; the window goes on meanwhile.
    auto* runner = new TTransrateRunner(document.Stream(), output, options, parent);
    // Has to come before Start: Work chooses between the container run and the plain run by
    // FContainer.
    if (inContainer) runner->SetContainer(&document.Source());
    // Turns null if the bar is destroyed during the run, and is tested before the message is
    // shown.
    QPointer<QStatusBar> status(statusBar);
    QObject::connect(runner, &TTransrateRunner::finished, runner, [runner, parent, output, bitrate, status, next] {
      // The deletion waits for the event loop, so the reference to the runner's outcome below
      // holds to the end of this handler.
      runner->deleteLater();
      const TransrateOutcome& r = runner->Outcome();
      const QString name = QFileInfo(output).fileName();
      QString text;
      switch (r.status) {
        case TransrateOutcome::Status::Done: {
          text = QStringLiteral("Transrate: %1 bytes written to %2").arg(r.transport ? r.counts.bytes : r.bytesWritten).arg(name);
          if (!r.verdict.empty()) text += QStringLiteral(". ") + QString::fromStdString(r.verdict);
          const std::string warnings = r.result.Warnings(bitrate);
          if (!warnings.empty()) text += QStringLiteral(" (see the warning)");
          // The end of a run leads somewhere: the copy beside its source, or
          // the copy itself. The box does not hold the window up.
          auto* box = new QMessageBox(warnings.empty() ? QMessageBox::Information : QMessageBox::Warning,
                                      QStringLiteral("Transrate"),
                                      r.transport
                                          ? QStringLiteral("%1 bytes written to %2: the video at %3 bit/s, the "
                                                           "whole stream at %4 bit/s.")
                                                .arg(r.counts.bytes)
                                                .arg(name)
                                                .arg(static_cast<qint64>(r.result.AchievedBitrate()))
                                                .arg(static_cast<qint64>(r.counts.TotalBitrate()))
                                          : QStringLiteral("%1 bytes written to %2, %3 bit/s.")
                                                .arg(r.bytesWritten)
                                                .arg(name)
                                                .arg(static_cast<qint64>(r.result.AchievedBitrate())),
                                      QMessageBox::Ok, parent);
          // Built from the end towards the front: each part is put before what is already there,
          // so the box reads warnings, notes, packet counts, verdict.
          QString details = QString::fromStdString(r.verdict);
          // For a program stream, counts.nullPackets holds the packets that became padding, hence
          // the two wordings.
          if (r.transport)
            details = (r.program
                           ? QStringLiteral("%1 of the video's %2 PES packets became padding packets, %3 are "
                                            "shortened with a padding packet after.\n\n")
                                 .arg(r.counts.nullPackets)
                                 .arg(r.counts.videoPackets)
                                 .arg(r.counts.shortened)
                           : QStringLiteral("%1 of the video's %2 packets became null packets, %3 keep only their "
                                            "PCR.\n\n")
                                 .arg(r.counts.nullPackets)
                                 .arg(r.counts.videoPackets)
                                 .arg(r.counts.adaptationOnly)) +
                      details;
          const std::string notes = r.result.Notes(bitrate);
          if (!notes.empty()) details = QString::fromStdString(notes).trimmed() + QStringLiteral("\n\n") + details;
          if (!warnings.empty()) details = QString::fromStdString(warnings).trimmed() + QStringLiteral("\n\n") + details;
          box->setInformativeText(details);
          box->setAttribute(Qt::WA_DeleteOnClose);
          box->setObjectName(QStringLiteral("TransrateResult"));
          // A button is made only for a callback that is set; otherwise its pointer stays null.
          QPushButton* compare = next.compare ? box->addButton(QStringLiteral("&Compare with the Source"),
                                                               QMessageBox::ActionRole)
                                              : nullptr;
          QPushButton* open =
              next.open ? box->addButton(QStringLiteral("&Open the Copy"), QMessageBox::ActionRole) : nullptr;
          // next and output are captured by value, as the command has returned long before a
          // click. Testing b first keeps a null button from matching a null compare or open, which
          // would call an empty callback.
          QObject::connect(box, &QMessageBox::buttonClicked, box, [box, compare, open, next, output](QAbstractButton* b) {
            if (b != nullptr && b == compare) next.compare(output);
            if (b != nullptr && b == open) next.open(output);
            (void)box;
          });
          // Returns at once, unlike exec, so the status bar gets its text while the box is still
          // open.
          box->open();
          break;
        }
        case TransrateOutcome::Status::Cancelled:
          text = QStringLiteral("Transrate cancelled; %1 not written").arg(name);
          break;
        case TransrateOutcome::Status::Failed: text = QStringLiteral("Transrate failed: %1").arg(r.error); break;
      }
      if (status) status->showMessage(text);
    });
    // Comes last, once the container is set and the handler connected. It returns while the job is
    // still running, and the rest happens in that handler.
    runner->Start(parent);
  });
}


}  // namespace sv
