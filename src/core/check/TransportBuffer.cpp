#include "check/TransportBuffer.h"

#include <algorithm>
#include <string>

#include "bitstream/StringUtils.h"
#include "check/LevelLimits.h"

namespace sv {

namespace {
constexpr std::size_t kMostListed = 100;  // of each rule; the rest are counted

// A burst that overflows a buffer is one problem: from its first packet,
// with its length and the most the buffer would have held; the first
// kMostListed bursts are listed, the rest counted in a note.
class TOverflowRuns {
 public:
  TOverflowRuns(const char* rule, const char* what, std::vector<TCheckProblem>& out) : FRule(rule), FWhat(what), FOut(out) {}
  bool Open() const { return FFirst >= 0; }
  std::int64_t First() const { return FFirst; }
  std::int64_t Packets() const { return FPackets; }
  double Peak() const { return FPeak; }
  void Add(std::int64_t packet, double held) {
    if (FFirst < 0) FFirst = packet;
    ++FPackets;
    FPeak = std::max(FPeak, held);
  }
  // Ends the burst (if one is open) with its message.
  void Close(std::int64_t fileOffset, const std::string& message) {
    if (FFirst < 0) return;
    if (++FRuns <= static_cast<std::int64_t>(kMostListed)) {
      TCheckProblem p;
      p.severity = "error";
      p.rule = FRule;
      p.fileOffset = fileOffset;
      p.message = message;
      FOut.push_back(std::move(p));
    }
    FFirst = -1;
    FPackets = 0;
    FPeak = 0;
  }
  void Finish() {
    if (FRuns <= static_cast<std::int64_t>(kMostListed)) return;
    TCheckProblem p;
    p.severity = "info";
    p.rule = FRule;
    p.message = Format("%lld more %s overflows are not listed.",
                       static_cast<long long>(FRuns - static_cast<std::int64_t>(kMostListed)), FWhat);
    FOut.push_back(std::move(p));
  }

 private:
  const char* FRule;
  const char* FWhat;
  std::vector<TCheckProblem>& FOut;
  std::int64_t FFirst = -1, FPackets = 0, FRuns = 0;
  double FPeak = 0;
};
}  // namespace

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
    std::int64_t previous = -1;
    TOverflowRuns runs("tb-overflow", "transport buffer", out);
    auto closeRun = [&] {
      if (!runs.Open()) return;
      runs.Close(fileOf(runs.First()),
                 Format("Packet %lld: the video's transport buffer overflows (%.0f bytes, over its 512) for %lld "
                        "packet%s; it drains at %.0f bit/s, 1.2 times %s's rate.",
                        static_cast<long long>(runs.First()), runs.Peak(), static_cast<long long>(runs.Packets()),
                        runs.Packets() == 1 ? "" : "s", rx * 8, limits->name));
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
        runs.Add(packet, fullness);
        fullness = kTransportBufferBytes;  // what overflowed is lost
      } else {
        closeRun();
      }
    });
    closeRun();
    runs.Finish();
  }

  // MB and EB by the leak method: a packet's payload enters MB when the
  // packet has left TB (TB sends on at Rx); MB feeds EB at Rbx while
  // EB (vbv_buffer_size) has room; each picture leaves EB whole at its
  // decoding time. MB holds BSmux + BSoh + VBVmax - vbv_buffer_size.
  // What would not fit stays counted, so one burst is one problem.
  const TLevelLimits* limits = LevelLimits(summary.profileAndLevel);
  const double ebSize = static_cast<double>(summary.vbvBufferBits) / 8;
  if (limits != nullptr && ebSize > 0 && !table.empty()) {
    // BSmux (4 ms) and BSoh (1/750 s) at 1.2 Rmax, at least 2 Mbit/s. Of
    // the rates MB could feed EB at, the higher one: a stream is never
    // blamed for a slow drain.
    const double rmax = limits->bitRate / 8, rx = 1.2 * rmax, rbx = 1.2 * rmax;
    const double overhead = (0.004 + 1.0 / 750) * std::max(1.2 * rmax, 2e6 / 8);
    const double mbSize = overhead + std::max(0.0, limits->vbvBits / 8 - ebSize);
    // Each picture's decoding time, and where its bytes end in the stream
    // (the headers before the next picture go with that one).
    std::vector<double> decodeAt(table.size(), -1);
    std::vector<std::int64_t> endOf(table.size());
    {
      container::TPictureTimes times(scan.pes);
      double previous = -1;
      for (std::size_t n = 0; n < table.size(); ++n) {
        const TPictureEntry& e = table[n];
        const auto t = times.At(e.offset);
        const std::int64_t decode = t.dts >= 0 ? t.dts : t.pts;
        // A picture without its own timestamp follows the one before by
        // its duration: a field half a frame.
        if (decode >= 0)
          decodeAt[n] = decode / 90000.0;
        else if (previous >= 0 && summary.frameRate > 0)
          decodeAt[n] = previous + (e.DisplayFields(false) == 1 ? 0.5 : 1.0) / summary.frameRate;
        previous = decodeAt[n];
        endOf[n] = n + 1 < table.size() ? table[n + 1].offset - table[n + 1].Lead() : e.offset + e.Size();
      }
    }
    double tbLeaves = -1, now = -1, mb = 0;
    std::int64_t inEb = 0, removed = 0;  // stream offsets: moved into EB, taken out of it
    std::size_t next = 0;                // the next picture to decode
    // MB feeds EB until `to`, taking out each picture decoded by then.
    auto runTo = [&](double to) {
      auto flow = [&](double until) {
        if (now >= 0 && until > now) {
          const double eb = static_cast<double>(std::max<std::int64_t>(0, inEb - removed));
          const double moved = std::min({mb, rbx * (until - now), std::max(0.0, ebSize - eb)});
          mb -= moved;
          inEb += static_cast<std::int64_t>(moved);
        }
        now = std::max(now, until);
      };
      while (next < table.size() && (decodeAt[next] < 0 || decodeAt[next] <= to)) {
        if (decodeAt[next] >= 0) flow(decodeAt[next]);
        removed = std::max(removed, endOf[next]);
        inEb = std::max(inEb, removed);  // bytes of a late picture go when they come
        ++next;
      }
      flow(to);
    };
    std::int64_t previous = -1;
    TOverflowRuns runs("mb-overflow", "multiplex buffer", out);
    double runLead = 0;     // how far ahead of its decoding the burst's video came
    std::size_t owner = 0;  // the picture the piece's bytes belong to
    auto closeRun = [&] {
      if (!runs.Open()) return;
      runs.Close(fileOf(runs.First()),
                 Format("Packet %lld: the video's multiplex buffer overflows (%.0f bytes, over its %.0f) for %lld "
                        "packet%s: the video comes up to %.2f s before its decoding time, more than the %.0f-byte "
                        "elementary buffer (vbv_buffer_size) and the multiplex buffer hold (fed at %.0f bit/s, "
                        "1.2 times %s's rate, as the leak method does).",
                        static_cast<long long>(runs.First()), runs.Peak(), mbSize,
                        static_cast<long long>(runs.Packets()), runs.Packets() == 1 ? "" : "s", runLead, ebSize,
                        rbx * 8, limits->name));
      runLead = 0;
    };
    scan.map.ForEachPiece(0, scan.map.StreamSize(), [&](TFileOffset file, std::int64_t length, std::int64_t at) {
      const std::int64_t packet = packetOf(file);
      const double arrived = scan.ArrivalSeconds(packet + 1);
      if (arrived < 0) return;
      if (packet != previous) tbLeaves = std::max(arrived, tbLeaves + 188 / rx);
      previous = packet;
      runTo(tbLeaves);
      mb += static_cast<double>(length);
      if (mb > mbSize) {
        runs.Add(packet, mb);
        while (owner + 1 < table.size() && at >= endOf[owner]) ++owner;
        if (decodeAt[owner] >= 0) runLead = std::max(runLead, decodeAt[owner] - tbLeaves);
      } else {
        closeRun();
      }
    });
    closeRun();
    runs.Finish();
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
