#include "container/ContainerText.h"

#include "bitstream/StringUtils.h"

namespace sv::container {

namespace {
std::string Times(const TTimeRange& t, double hz) {
  if (t.count == 0) return "-";
  return Format("%.3f..%.3f s (%lld)", t.first / hz, t.last / hz, static_cast<long long>(t.count));
}
std::string Count(std::int64_t n) { return std::to_string(n); }
}  // namespace

std::string ContainerSummaryText(const TContainerScan& scan) {
  if (scan.format.kind == TContainerKind::Transport) {
    std::string text = Format("Transport stream, %d-byte packets, %lld packets", scan.format.packetSize,
                              static_cast<long long>(scan.packets));
    text += scan.transportRate > 0 ? Format("; %.0f bit/s from the PCRs", scan.transportRate)
                                   : std::string("; no PCRs to give a rate");
    text += scan.pcrJitterNs >= 0
                ? Format(scan.pcrJitterFromArrival
                             ? "; PCR jitter %.0f ns (against the packets' arrival stamps)"
                             : "; PCR jitter %.0f ns (estimated from byte positions at a constant rate)",
                         scan.pcrJitterNs)
                : std::string("; PCR jitter not estimated (a variable-rate multiplex: its bytes do not keep time)");
    for (const TProgram& p : scan.programs)
      text += Format("; program %d: PMT PID %d, PCR PID %d, %zu stream%s", p.number, p.pmtPid, p.pcrPid,
                     p.pids.size(), p.pids.size() == 1 ? "" : "s");
    text += scan.videoPid >= 0 ? Format("; video shown: PID %d (0x%04X)", scan.videoPid, scan.videoPid)
                               : std::string("; no MPEG video");
    return text + ".";
  }
  if (scan.format.kind == TContainerKind::Program) {
    std::string text = Format("Program stream, %lld packs; mux rate %.0f bit/s (first pack)",
                              static_cast<long long>(scan.packets), scan.muxRate);
    text += scan.videoStreamId >= 0 ? Format("; video shown: stream id 0x%02X", scan.videoStreamId)
                                    : std::string("; no MPEG video");
    return text + ".";
  }
  return "An elementary stream: no container.";
}

std::vector<std::string> StreamColumns(TContainerKind kind) {
  if (kind == TContainerKind::Transport)
    return {"PID", "Type", "Kind", "Packets", "CC errors", "Duplicates", "PES", "PTS", "PCR", "Bit rate"};
  return {"Stream id", "Kind", "PES", "PTS", "DTS", "Bit rate"};
}

std::vector<std::string> StreamRowTexts(const TContainerScan& scan, const TContainerStream& s) {
  if (scan.format.kind == TContainerKind::Transport)
    return {Format("0x%04X", s.pid),
            s.streamType >= 0 ? Format("0x%02X", s.streamType) : "-",
            s.kind,
            Count(s.packets),
            Count(s.discontinuities),
            Count(s.duplicates),
            Count(s.pesPackets),
            Times(s.pts, 90000),
            Times(s.pcr, 27e6),
            Format("%.0f", s.bitrate)};
  return {Format("0x%02X", s.streamId) + (s.subStreamId >= 0 ? Format(".%02X", s.subStreamId) : std::string()),
          s.kind,
          Count(s.pesPackets),
          Times(s.pts, 90000),
          Times(s.dts, 90000),
          Format("%.0f", s.bitrate)};
}

}  // namespace sv::container
