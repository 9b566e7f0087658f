/*
 * Walks a stream on a background thread, first to list its pictures and then to check them, and
 * hands the results to the window piece by piece. The worker keeps to its own locals and changes
 * the session's fields only inside posted closures, which update the fields before they emit, so a
 * slot finds the getters in step with the signal. Open goes through Close first, which stops the
 * old job before it clears any field.
 */
#include "StreamSession.h"

#include "viewer/MacroblockRecorder.h"

#include <utility>

#include "check/BufferModel.h"
#include "check/TransportBuffer.h"
#include "container/StreamSource.h"
#include "document/StreamSummary.h"
#include "platform/FileStream.h"

namespace sv {

TStreamSession::TStreamSession(QObject* parent) : QObject(parent), FJob(this) {}

// The job's closures use this object, so the job stops before any member goes.
TStreamSession::~TStreamSession() { FJob.Stop(); }

std::vector<TPictureEntry> TStreamSession::PictureEntries() const {
  std::vector<TPictureEntry> entries;
  entries.reserve(FPictures.Size());
  for (std::size_t i = 0; i < FPictures.Size(); ++i) entries.push_back(FPictures.At(i));
  return entries;
}

void TStreamSession::Close() {
  // Taken before FPath is cleared below, because IsOpen looks at the path.
  const bool wasOpen = IsOpen();
  FJob.Stop();  // whatever the old thread posted is dropped
  FScanning = false;
  FChecking = false;
  FMeasuredBitRate = 0;
  FTimes.clear();
  FDamaged.clear();
  FDamagedList.clear();
  FProblems.clear();
  FBufferFullness.clear();
  FBufferLate.clear();
  FBufferBits = 0;
  FFigures.clear();
  FPath.clear();
  // Sent while FPictures still holds the old table, though the path, the times and the check's
  // results are already empty. Slots can still look up old entries here; after Clear they could
  // not.
  if (wasOpen) emit closing();
  FPictures.Clear();
}

void TStreamSession::Open(const QString& path) {
  Close();
  FPath = path;
  // Its own file handle on its own thread: the window never waits for it,
  // however large the file. The summary and the table come from the same
  // pass; settled groups of pictures are handed over as the scan goes.
  FScanning = true;
  emit opened(path);
  FJob.Start([this, file = path.toStdString()](std::stop_token stop, const TBackgroundJob::Post& post) {
    // The core's walks take a flag: the stop request sets it.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::stop_callback onStop(stop, [cancel] { *cancel = true; });
    TStreamSource stream;
    TStreamSummary summary;
    TPictureTableBuilder pictures;
    std::string openError;
    bool ok = stream.Open(file, {}, openError);
    // At least 1, because the percentage below divides by it.
    const std::int64_t size = ok ? std::max<std::int64_t>(stream.Size(), 1) : 1;
    if (ok && SummariseHead(stream, summary)) {
      const double nominal = static_cast<double>(summary.nominalBitRate);
      const bool progressive = summary.progressiveSequence;
      const double rate = summary.frameRate;
      // Plain values are captured because summary belongs to the worker, which passes it on to the
      // full scan while the window's thread runs this.
      post([this, nominal, progressive, rate] { emit streamKnown(nominal, progressive, rate); });
    }
    std::vector<TPictureEntry> all;  // every picture, for the check after the scan
    // Passes the groups settled so far to the window's table and keeps a copy in all, since
    // FPictures belongs to the window's thread and the worker must not read it. Runs at each
    // progress step and once more after the scan for the last groups.
    auto hand = [&] {
      std::vector<TPictureEntry> settled;
      pictures.TakeSettled(settled);
      all.insert(all.end(), settled.begin(), settled.end());
      if (!settled.empty())
        post([this, settled = std::move(settled)]() mutable {
          // Read before Append: with 30 pictures in the table and 12 arriving, the signal carries
          // 30 and 12. Read afterwards, first would be 42.
          const auto first = static_cast<qint64>(FPictures.Size());
          const auto count = static_cast<qint64>(settled.size());
          FPictures.Append(std::move(settled));
          emit picturesAdded(first, count);
        });
    };
    ok = ok && SummariseStream(
                   stream, summary,
                   [&](std::int64_t done) {
                     if (*cancel) return false;
                     hand();
                     const int percent = static_cast<int>(done * 100 / size);
                     post([this, percent] { emit progress(percent); });
                     return true;
                   },
                   -1, &pictures);
    if (*cancel) return;
    hand();
    const QString text = ok                           ? QString::fromStdString(SummaryLine(summary))
                         : stream.LastError().empty() ? QStringLiteral("The stream could not be read to its end")
                                                      : QString::fromStdString(stream.LastError());
    const qint64 count = pictures.Pictures();
    const double measured = ok ? static_cast<double>(summary.measuredBitRate) : 0;
    // In a container each picture has its PES packet's timestamps.
    std::vector<container::TPictureTimes::TTimes> times;
    // Runs index for index with all, so FTimes can be read by coded index.
    if (stream.InContainer()) {
      container::TPictureTimes of(stream.Container()->pes);
      times.reserve(all.size());
      for (const TPictureEntry& e : all) times.push_back(of.At(e.offset));
    }
    post([this, text, ok, count, measured, times = std::move(times)]() mutable {
      FScanning = false;
      FMeasuredBitRate = measured;
      FTimes = std::move(times);
      // Set in the same step that ends the scan, so no slot sees the session idle between scan and
      // check.
      FChecking = true;
      emit scanFinished(ok, text, count);
    });
    // Then the check: every header and slice walked once, without a tree.
    // Damage is marked where it is, in the list and the graph, as it is met.
    std::int64_t damaged = 0;
    std::vector<std::uint8_t> marked(all.size(), 0);
    // At least 1, so an empty picture list does not divide by zero.
    const std::size_t total = std::max<std::size_t>(all.size(), 1);
    std::size_t lastPercent = 0;
    // MPEG-1 video is shown, not checked: its slices follow other rules, and
    // every picture would be marked damaged.
    const bool mpeg1 = summary.hasSequenceHeader && !summary.mpeg2;
    std::vector<TCheckProblem> problems;
    std::vector<TPictureFigures> figures;
    if (!mpeg1) figures.resize(all.size());
    if (mpeg1)
      problems.push_back({"warning", "mpeg1", -1, -1,
                          "MPEG-1 video: the check and the damage marks are for MPEG-2 video only, so this stream is "
                          "shown but not checked."});
    else
      problems = CheckStream(
          stream, summary, all, {},
          [&](std::size_t done) {
            const std::size_t percent = done * 100 / total;
            if (percent != lastPercent) {
              lastPercent = percent;
              post([this, percent] { emit checkProgress(static_cast<int>(percent)); });
            }
            return !*cancel;
          },
          [&](const TCheckProblem& p) {
            if ((p.rule != "slice-damage" && p.rule != "rows-uncovered" && p.rule != "truncated") || p.picture < 0)
              return;
            const auto coded = static_cast<std::size_t>(p.picture);
            // The first report marks the picture and later ones return here, so damaged counts
            // pictures, not problems: slice-damage and truncated for picture 7 add 1 together.
            if (coded >= marked.size() || std::exchange(marked[coded], 1) != 0) return;
            ++damaged;
            post([this, coded] {
              // Grows only as far as the damaged picture: index 7 as the first find makes the
              // vector 8 long with 0 to 6 clean, and Damaged answers false past its end.
              if (FDamaged.size() <= coded) FDamaged.resize(coded + 1, 0);
              FDamaged[coded] = 1;
              FDamagedList.push_back(static_cast<qint64>(coded));
              emit damageFound(static_cast<qint64>(coded));
            });
          },
          [&](std::size_t n, const std::vector<TMacroblockInfo>& macroblocks) {
            if (n < figures.size()) figures[n] = FiguresOf(macroblocks, all[n].Size());
          });
    if (*cancel) return;
    if (stream.InContainer()) {
      // The container's own problems first, each with its place in the file.
      std::vector<TCheckProblem> listed = ContainerProblems(*stream.Container());
      for (TCheckProblem& p : CheckTransportBuffer(*stream.Container(), summary, all)) listed.push_back(std::move(p));
      // The video's problems carry offsets in the video data, so their place in the file is looked
      // up here. A negative offset names no place and is left alone.
      for (TCheckProblem& p : problems)
        if (p.offset >= 0) p.fileOffset = stream.FileOffset(p.offset).value;
      listed.insert(listed.end(), problems.begin(), problems.end());
      problems = std::move(listed);
    }
    double bufferBits = 0;
    const TBufferReport buffer = StreamBuffer(summary, all, {}, &bufferBits);
    std::vector<float> fullness(buffer.fullness.size());
    // 300000 bits in a buffer of 1200000 give 0.25. Without a known size the share is 0 instead of
    // a division by zero.
    for (std::size_t n = 0; n < fullness.size(); ++n)
      fullness[n] = bufferBits > 0 ? static_cast<float>(buffer.fullness[n] / bufferBits) : 0.0f;
    std::vector<std::uint8_t> late(buffer.fullness.size(), 0);
    for (const TBufferUnderflow& u : buffer.underflows)
      if (u.picture < late.size()) late[u.picture] = 1;
    // Mutable, so that the vectors are moved into the fields and not copied. They all arrive in
    // one step, before checkFinished.
    post([this, damaged, problems = std::move(problems), fullness = std::move(fullness), late = std::move(late),
          figures = std::move(figures), bufferBits]() mutable {
      FChecking = false;
      FFigures = std::move(figures);
      FBufferBits = bufferBits;
      FProblems = std::move(problems);
      FBufferFullness = std::move(fullness);
      FBufferLate = std::move(late);
      emit checkFinished(damaged);
    });
  });
}

}  // namespace sv
