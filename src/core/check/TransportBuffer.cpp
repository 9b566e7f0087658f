#include "check/TransportBuffer.h"

#include <algorithm>

#include "bitstream/StringUtils.h"
#include "check/LevelLimits.h"

namespace sv {

namespace {
constexpr std::size_t kMostListed = 100;  // of each rule; the rest are counted
}

std::vector<TCheckProblem> CheckTransportBuffer(const container::TContainerScan& scan, const TStreamSummary& summary,
                                                const std::vector<TPictureEntry>& table) {
  using container::TContainerKind;
  std::vector<TCheckProblem> out;
  if (scan.format.kind != TContainerKind::Transport || scan.pcrs.size() < 2 || scan.transportRate <= 0) return out;
  const std::int64_t start = scan.format.start, size = scan.format.packetSize;
  auto packetOf = [&](TFileOffset f) { return (f.value - start) / size; };
  auto fileOf = [&](std::int64_t packet) { return start + packet * size + scan.format.syncOffset; };

  // TB: each packet of the video PID enters whole over its arrival time.
  if (const TLevelLimits* limits = LevelLimits(summary.profileAndLevel)) {
    const double rx = 1.2 * limits->bitRate / 8;  // bytes a second
    double fullness = 0, last = -1;
    std::int64_t previous = -1, runs = 0;
    // A burst that overflows is one problem: from its first packet, with
    // its length and the most the buffer would have held.
    std::int64_t runFirst = -1, runPackets = 0;
    double runPeak = 0;
    auto closeRun = [&] {
      if (runFirst < 0) return;
      if (++runs <= static_cast<std::int64_t>(kMostListed)) {
        TCheckProblem p;
        p.severity = "error";
        p.rule = "tb-overflow";
        p.fileOffset = fileOf(runFirst);
        p.message = Format("Packet %lld: the video's transport buffer overflows (%.0f bytes, over its 512) for %lld "
                           "packet%s; it drains at %.0f bit/s, 1.2 times %s's rate.",
                           static_cast<long long>(runFirst), runPeak, static_cast<long long>(runPackets),
                           runPackets == 1 ? "" : "s", rx * 8, limits->name);
        out.push_back(std::move(p));
      }
      runFirst = -1;
      runPackets = 0;
      runPeak = 0;
    };
    scan.map.ForEachPiece(0, scan.map.StreamSize(), [&](TFileOffset file, std::int64_t, std::int64_t) {
      const std::int64_t packet = packetOf(file);
      if (packet == previous) return;
      previous = packet;
      const double t0 = scan.ArrivalSeconds(packet), t1 = scan.ArrivalSeconds(packet + 1);
      if (last >= 0) fullness = std::max(0.0, fullness - rx * std::max(0.0, t0 - last));
      fullness = std::max(0.0, fullness + 188 - rx * std::max(0.0, t1 - t0));
      last = t1;
      if (fullness > kTransportBufferBytes) {
        if (runFirst < 0) runFirst = packet;
        ++runPackets;
        runPeak = std::max(runPeak, fullness);
        fullness = kTransportBufferBytes;  // what overflowed is lost
      } else {
        closeRun();
      }
    });
    closeRun();
    if (runs > static_cast<std::int64_t>(kMostListed)) {
      TCheckProblem p;
      p.severity = "info";
      p.rule = "tb-overflow";
      p.message = Format("%lld more transport buffer overflows are not listed.",
                         static_cast<long long>(runs - static_cast<std::int64_t>(kMostListed)));
      out.push_back(std::move(p));
    }
  }

  // EB: a picture must be all there at its decoding time.
  container::TPictureTimes times(scan.pes);
  std::size_t late = 0;
  for (std::size_t n = 0; n < table.size(); ++n) {
    const TPictureEntry& e = table[n];
    const auto t = times.At(e.offset);
    const std::int64_t decode = t.dts >= 0 ? t.dts : t.pts;
    if (decode < 0 || e.Size() <= 0) continue;
    const TFileOffset lastByte = scan.map.FileOffset(e.offset + e.Size() - 1);
    if (!lastByte.Valid()) continue;
    const std::int64_t packet = packetOf(lastByte);
    const double arrived = scan.ArrivalSeconds(packet + 1);
    if (arrived < 0 || arrived <= decode / 90000.0 + 1e-6) continue;
    if (++late > kMostListed) continue;
    TCheckProblem p;
    p.severity = "error";
    p.rule = "eb-underflow";
    p.picture = static_cast<std::int64_t>(n);
    p.offset = e.offset;
    p.fileOffset = fileOf(packet);
    p.message = Format("Picture %zu's last byte arrives at %.6f s, after its decoding time %.6f s (%s).", n, arrived,
                       decode / 90000.0, t.dts >= 0 ? "DTS" : "PTS");
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace sv
