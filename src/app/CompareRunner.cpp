#include "CompareRunner.h"

#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

#include "document/PacketScan.h"
#include "document/StreamSummary.h"
#include "picture/StreamCompare.h"

namespace sv {

TCompareRunner::TCompareRunner(QObject* parent) : QObject(parent), FJob(this) {}

TCompareRunner::~TCompareRunner() { Stop(); }

void TCompareRunner::Stop() {
  FJob.Stop();  // whatever the old run posted is dropped
  FQuality.clear();
  FRows.clear();
}

void TCompareRunner::Start(const QString& source, const QString& copy) {
  Stop();
  FJob.Start([a = source.toStdString(), b = copy.toStdString(), copy, this](std::stop_token stop,
                                                                             const TBackgroundJob::Post& post) {
    // The core's walks take a flag: the stop request sets it.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::stop_callback onStop(stop, [cancel] { *cancel = true; });
    auto fail = [&](const std::string& why) {
      post([this, why] {
        FJob.Finished();
        emit failed(QString::fromStdString(why));
      });
    };
    TStreamSource fa, fb;
    std::string message;
    TStreamSummary sa, sb;
    TPictureTableBuilder ba, bb;
    std::vector<TPictureEntry> ta, tb;
    for (auto [path, file, summary, builder, table] :
         {std::tuple{&a, &fa, &sa, &ba, &ta}, std::tuple{&b, &fb, &sb, &bb, &tb}}) {
      if (OpenStreamFile(*path, *file, message) != StreamOpenStatus::Ok) return fail(message);
      if (!SummariseStream(*file, *summary, [&](std::int64_t) { return !*cancel; }, -1, builder)) {
        if (*cancel) return;
        return fail(file->LastError().empty() ? "cannot read " + *path : file->LastError());
      }
      if (!summary->mpeg2) return fail(*path + " is not MPEG-2 video");
      builder->TakeSettled(*table);
    }
    TCompareSetup setup;
    std::string error;
    const std::size_t count = ta.size();
    if (!PrepareCompare(sa, std::move(ta), sb, std::move(tb), setup, error)) return fail(error);
    post([this, copy, pictures = setup.b, byDisplay = setup.byDisplay, warning = setup.warning, count]() mutable {
      FQuality.assign(count, std::numeric_limits<float>::quiet_NaN());
      FRows.assign(count, TCompareRow{});
      emit ready(copy, std::move(pictures), byDisplay, QString::fromStdString(warning));
    });
    // Results are handed over in batches: a few repaints a second.
    std::vector<std::pair<std::int64_t, TCompareRow>> batch;
    auto last = std::chrono::steady_clock::now();
    double sum = 0;
    std::int64_t measured = 0, done = 0, skipped = 0;
    TComparedPicture worst;
    double worstY = 1e9;
    auto flush = [&] {
      const int percent = setup.pairs > 0 ? static_cast<int>(done * 100 / setup.pairs) : 100;
      post([this, batch, percent] {
        for (const auto& [coded, row] : batch)
          if (coded >= 0 && static_cast<std::size_t>(coded) < FQuality.size()) {
            FQuality[static_cast<std::size_t>(coded)] = row.y;
            FRows[static_cast<std::size_t>(coded)] = row;
          }
        emit progress(percent);
      });
      batch.clear();
      last = std::chrono::steady_clock::now();
    };
    const bool ok = RunCompare(
        fa, fb, setup,
        [&](const TComparedPicture& c) {
          ++done;
          TCompareRow row;
          row.codedB = c.codedB;
          if (!c.Compared()) {
            ++skipped;
          } else {
            row.y = static_cast<float>(c.psnr.y);
            row.u = static_cast<float>(c.psnr.u);
            row.v = static_cast<float>(c.psnr.v);
          }
          batch.emplace_back(c.coded, row);
          if (c.Compared() && !c.psnr.Identical()) {
            const double y = c.psnr.y < 0 ? 100 : c.psnr.y;
            sum += y;
            ++measured;
            if (y < worstY) {
              worstY = y;
              worst = c;
            }
          }
          if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(250)) flush();
        },
        error, cancel.get());
    if (*cancel) return;
    flush();
    if (!ok) return fail(error);
    const QString name = QFileInfo(copy).fileName();
    QString text;
    if (measured == 0 && skipped == 0)
      text = QStringLiteral("Compared with %1: every picture is identical").arg(name);
    else if (measured == 0)
      text = QStringLiteral("Compared with %1: every picture compared is identical").arg(name);
    else
      text = QStringLiteral("Compared with %1: PSNR Y %2 dB on average; worst picture %3 (%4), %5 dB")
                 .arg(name)
                 .arg(sum / static_cast<double>(measured), 0, 'f', 2)
                 .arg(worst.coded)
                 .arg(QChar::fromLatin1(PictureTypeLetter(worst.type)))
                 .arg(worstY, 0, 'f', 2);
    if (skipped > 0)
      text += QStringLiteral("; %1 pictures not compared (not decoded, or of another size)").arg(skipped);
    post([this, text] {
      FJob.Finished();
      emit finished(text);
    });
  });
}

}  // namespace sv
