#include "StreamSession.h"

#include "document/PacketIndex.h"
#include "document/StreamSummary.h"
#include "platform/FileStream.h"
#include "viewer/SliceDetails.h"

namespace sv {

TStreamSession::TStreamSession(QObject* parent) : QObject(parent) {}

TStreamSession::~TStreamSession() {
  if (FCancel) *FCancel = true;
  if (FThread.joinable()) FThread.join();
}

std::vector<TPictureEntry> TStreamSession::PictureEntries() const {
  std::vector<TPictureEntry> entries;
  entries.reserve(FPictures.Size());
  for (std::size_t i = 0; i < FPictures.Size(); ++i) entries.push_back(FPictures.At(i));
  return entries;
}

void TStreamSession::Close() {
  const bool wasOpen = IsOpen();
  if (FCancel) *FCancel = true;
  if (FThread.joinable()) FThread.join();
  FCancel.reset();
  FScanning = false;
  FChecking = false;
  FMeasuredBitRate = 0;
  FDamaged.clear();
  FDamagedList.clear();
  ++FGeneration;  // whatever the old thread posted is dropped
  FPath.clear();
  if (wasOpen) emit closing();
  FPictures.Clear();
}

void TStreamSession::Open(const QString& path) {
  Close();
  FPath = path;
  // Its own file handle on its own thread: the window never waits for it,
  // however large the file. The summary and the table come from the same
  // pass; settled groups of pictures are handed over as the scan goes.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  FCancel = cancel;
  const std::uint64_t generation = FGeneration;
  FScanning = true;
  emit opened(path);
  auto post = [this, generation](auto fn) {
    QMetaObject::invokeMethod(
        this,
        [this, generation, fn = std::move(fn)]() mutable {
          if (generation == FGeneration) fn();
        },
        Qt::QueuedConnection);
  };
  FThread = std::thread([this, cancel, post, file = path.toStdString()] {
    FileStream stream;
    TStreamSummary summary;
    TPictureTableBuilder pictures;
    bool ok = stream.Open(file, FileStream::Mode::ReadOnly);
    const std::int64_t size = ok ? std::max<std::int64_t>(stream.Size(), 1) : 1;
    if (ok && SummariseHead(stream, summary)) {
      const double nominal = static_cast<double>(summary.nominalBitRate);
      const bool progressive = summary.progressiveSequence;
      const double rate = summary.frameRate;
      post([this, nominal, progressive, rate] { emit streamKnown(nominal, progressive, rate); });
    }
    std::vector<std::int64_t> offsets;  // every picture, for the check after the scan
    auto hand = [&] {
      std::vector<TPictureEntry> settled;
      pictures.TakeSettled(settled);
      for (const TPictureEntry& e : settled) offsets.push_back(e.offset);
      if (!settled.empty())
        post([this, settled = std::move(settled)]() mutable {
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
    post([this, text, ok, count, measured] {
      FScanning = false;
      FMeasuredBitRate = measured;
      FChecking = true;
      emit scanFinished(ok, text, count);
    });
    // Then every picture's slices, walked without a tree: damage is marked
    // where it is, in the list and the graph.
    const TPacketIndex index(stream);
    std::int64_t damaged = 0;
    for (std::size_t coded = 0; coded < offsets.size() && !*cancel; ++coded) {
      TPictureHealth health;
      if (CheckPictureSlices(index, offsets[coded], health) != SliceDetailsResult::Decoded || health.Clean()) continue;
      ++damaged;
      post([this, coded] {
        if (FDamaged.size() <= coded) FDamaged.resize(coded + 1, 0);
        FDamaged[coded] = 1;
        FDamagedList.push_back(static_cast<qint64>(coded));
        emit damageFound(static_cast<qint64>(coded));
      });
    }
    if (*cancel) return;
    post([this, damaged] {
      FChecking = false;
      emit checkFinished(damaged);
    });
  });
}

}  // namespace sv
