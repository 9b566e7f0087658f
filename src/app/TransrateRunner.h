#pragma once
// Tools > Transrate: the run of the transrate driver over the whole open file
// on a worker thread, with a progress dialog (bytes read of the file size)
// whose Cancel stops the run; the output appears only when the run went
// through (see TransrateJob.h).
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

#include "BackgroundJob.h"
#include "transrate/ContainerTransrate.h"
#include "transrate/TransrateJob.h"

class QStatusBar;
class QWidget;

namespace sv {

class TByteSource;
class TStreamSource;
class StreamDocument;

struct TransrateOutcome {
  enum class Status { Done, Cancelled, Failed };
  Status status = Status::Failed;
  std::int64_t bytesRead = 0;
  std::int64_t bytesWritten = 0;
  QString error;
  // Everything the run reported (counters, warnings).
  TTransrateResult result;
  // The copy's buffer check at the rate asked for (empty when not made).
  std::string verdict;
  // A container written whole: what became of its packets.
  bool transport = false;
  bool program = false;  // of those, a program stream
  TContainerTransrateCounts counts;
};

class TTransrateRunner : public QObject {
  Q_OBJECT
 public:
  // Pieces handed to the driver.
  static constexpr std::int64_t kPieceSize = 0x200000;

  // input must stay open, and nothing else may use it, until finished.
  TTransrateRunner(const TByteSource& input, QString outputPath, std::int32_t bitrate, QObject* parent = nullptr);
  TTransrateRunner(const TByteSource& input, QString outputPath, const TTransrateOptions& options,
                   QObject* parent = nullptr);
  // A transport or program stream: written as one, the video transrated in
  // its packets.
  void SetContainer(const TStreamSource* source) { FContainer = source; }
  ~TTransrateRunner() override;

  // Creates the output file, runs the driver on a worker thread and shows
  // the (modal) progress dialog until the run ends, then emits finished
  // with Outcome() set. Never leaves a partial output behind after Cancel.
  void Start(QWidget* dialogParent);
  const TransrateOutcome& Outcome() const { return FOutcome; }
  bool Running() const { return FJob.Running(); }

  // Stops the run after the piece being processed (thread-safe).
  void Cancel() { FCancel = true; }
  // The dialog while the run shows it, else null.
  QProgressDialog* ProgressDialog() const { return FProgress.data(); }

  // Called on the worker thread after each piece with the bytes read so far
  // (lets tests act at a known point of the run).
  std::function<void(std::int64_t)> PieceHook;

 signals:
  void Progress(qint64 bytesRead);
  void finished();

 private:
  void Work(TransrateOutcome& outcome, const std::function<void(std::int64_t)>& progress);

  const TByteSource& FInput;
  QString FOutputPath;
  TTransrateOptions FOptions;
  const TStreamSource* FContainer = nullptr;
  std::atomic<bool> FCancel{false};
  QPointer<QProgressDialog> FProgress;
  TransrateOutcome FOutcome;
  TBackgroundJob FJob;  // last: stopped before the rest goes
};

// The whole menu command: bitrate dialog, save dialog, refusal of the open
// file as output, the run, and, when it ends, the result in the status bar
// and, after a run that went through, a box that says it and offers next.
// measuredBitRate: the rate the whole stream was measured at (0: not known
// yet), shown beside the header's.
// What the result of a run offers next (a button each, when given): the
// copy compared with the open stream, or the copy opened in its place.
struct TTransrateNext {
  std::function<void(const QString& copy)> compare;
  std::function<void(const QString& copy)> open;
};
void TransrateCommand(QWidget* parent, StreamDocument& document, QStatusBar* statusBar, double measuredBitRate = 0,
                      TTransrateNext next = {});

}  // namespace sv
