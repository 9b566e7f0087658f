#pragma once
// The open stream as the panes share it: the file's path, the background
// summary scan (its own file handle on its own thread) and the per-picture
// table it fills. The graph, the status bar, Go To and the picture view
// listen to its signals and read its table; none of them reaches into
// another. Signals come on the window's thread; a new file or Close drops
// whatever an old scan still had to say.
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "BackgroundJob.h"
#include "container/Demux.h"

#include "check/StreamCheck.h"
#include "document/PictureTable.h"
#include "viewer/PictureFigures.h"

namespace sv {

class TStreamSession : public QObject {
  Q_OBJECT
 public:
  explicit TStreamSession(QObject* parent = nullptr);
  ~TStreamSession() override;

  // Starts the scan of path (after closing what was open).
  void Open(const QString& path);
  void Close();
  const QString& Path() const { return FPath; }
  bool IsOpen() const { return !FPath.isEmpty(); }
  bool Scanning() const { return FScanning; }

  // Every picture the scan has settled so far, in coded order.
  const TPictureTable& Pictures() const { return FPictures; }
  // A copy for a worker that needs the whole table (a decoder).
  std::vector<TPictureEntry> PictureEntries() const;
  // After the scan, the stream is checked (on the same thread): every
  // header and slice walked, the picture order and the buffer. A picture
  // whose slices do not decode cleanly or leave rows uncovered is damaged.
  // Pictures not walked yet count as clean.
  bool Damaged(std::size_t coded) const { return coded < FDamaged.size() && FDamaged[coded] != 0; }
  const std::vector<qint64>& DamagedPictures() const { return FDamagedList; }
  bool Checking() const { return FChecking; }
  // The check's problems (errors, warnings, notes) once checkFinished came.
  const std::vector<TCheckProblem>& Problems() const { return FProblems; }
  // The buffer's fullness before each picture leaves it, as a share of its
  // size (coded order; empty when the stream declares no rate or buffer),
  // and whether the picture comes too late.
  const std::vector<float>& BufferFullness() const { return FBufferFullness; }
  const std::vector<std::uint8_t>& BufferLate() const { return FBufferLate; }
  // The buffer's size in bits (0: not known), for the graph's axis.
  double BufferBits() const { return FBufferBits; }
  // Each picture's figures (coded order) from the check's walk, once
  // checkFinished came (empty before, and for MPEG-1 video).
  const std::vector<TPictureFigures>& Figures() const { return FFigures; }
  // The whole stream's measured bit rate once the scan is done (else 0).
  double MeasuredBitRate() const { return FMeasuredBitRate; }
  // Each picture's PTS and DTS in coded order, in a container, once the
  // scan is done (empty otherwise).
  const std::vector<container::TPictureTimes::TTimes>& Times() const { return FTimes; }

 signals:
  void opened(const QString& path);
  // The head of the stream: what the graph needs before the first picture.
  void streamKnown(double nominalBitRate, bool progressiveSequence, double frameRate);
  void progress(int percent);
  void picturesAdded(qint64 first, qint64 count);
  // ok false: the text says what went wrong.
  void scanFinished(bool ok, const QString& summary, qint64 pictures);
  void closing();
  // A damaged picture was found (coded index); checkFinished when all were walked.
  void damageFound(qint64 coded);
  void checkProgress(int percent);
  void checkFinished(qint64 damaged);

 private:
  QString FPath;
  TPictureTable FPictures;
  bool FScanning = false;
  bool FChecking = false;
  double FMeasuredBitRate = 0;
  std::vector<container::TPictureTimes::TTimes> FTimes;
  std::vector<std::uint8_t> FDamaged;  // by coded index
  std::vector<qint64> FDamagedList;
  std::vector<TCheckProblem> FProblems;
  std::vector<float> FBufferFullness;
  std::vector<std::uint8_t> FBufferLate;
  double FBufferBits = 0;
  std::vector<TPictureFigures> FFigures;
  TBackgroundJob FJob;  // last: stopped before the rest goes
};

}  // namespace sv
