// strandview-cli container FILE [--json]: the container layer (transport
// or program stream): every PID or stream id with its packets, continuity,
// timestamps and rate, the programs, and the transport layer's problems.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "bitstream/StringUtils.h"
#include "container/Demux.h"
#include "export/JsonExport.h"
#include "platform/FileStream.h"

namespace {

std::string Times(const sv::container::TTimeRange& t, double hz) {
  if (t.count == 0) return "-";
  return sv::Format("%.3f..%.3f s (%lld)", t.first / hz, t.last / hz, static_cast<long long>(t.count));
}

int Container(const std::vector<std::string>& given) {
  using namespace sv::cli;
  std::vector<std::string> args = given;
  const bool json = TakeFlag(args, "--json");
  if (args.size() != 1) return UsageError("container", args.empty() ? "missing FILE" : "too many arguments");
  const std::string& path = args[0];
  sv::FileStream file;
  if (!file.Open(path, sv::FileStream::Mode::ReadOnly)) {
    Fail("cannot open " + path + ": " + file.LastError());
    return kExitRejected;
  }
  namespace c = sv::container;
  const c::TContainerFormat format = c::DetectContainer(file);
  c::TContainerScan scan;
  std::string error;
  if (!c::ScanContainer(file, format, c::TStreamChoice{StreamChoice().pid, StreamChoice().streamId}, scan, error)) {
    Fail(error);
    return kExitRejected;
  }
  if (json) {
    std::cout << sv::ContainerToJson(scan).dump(2) << '\n';
    return kExitOk;
  }
  const bool ts = format.kind == c::TContainerKind::Transport;
  if (format.kind == c::TContainerKind::Elementary) {
    std::cout << "format              elementary stream (no container)\n";
    return kExitOk;
  }
  std::cout << sv::Format("%-20s%s\n", "format", ts ? sv::Format("transport stream, %d-byte packets", format.packetSize).c_str()
                                                     : "program stream");
  std::cout << sv::Format("%-20s%lld\n", ts ? "packets" : "packs", static_cast<long long>(scan.packets));
  if (ts) {
    std::cout << sv::Format("%-20s%.0f bit/s (from the PCRs)\n", "transport rate", scan.transportRate);
    if (scan.pcrJitterNs >= 0)
      std::cout << sv::Format("%-20s%.0f ns (estimated from byte positions at a constant rate)\n", "PCR jitter",
                              scan.pcrJitterNs);
    else
      std::cout << sv::Format("%-20snot estimated (a variable-rate multiplex: no null packets)\n", "PCR jitter");
    for (const c::TProgram& p : scan.programs)
      std::cout << sv::Format("%-20sPMT PID %d, PCR PID %d, %zu streams\n",
                              sv::Format("program %d", p.number).c_str(), p.pmtPid, p.pcrPid, p.pids.size());
  } else {
    std::cout << sv::Format("%-20s%.0f bit/s (first pack)\n", "mux rate", scan.muxRate);
  }
  std::cout << (ts ? "pid\ttype\tkind\tpackets\tcc_errors\tduplicates\tpes\tpts\tpcr\tbitrate\n"
                   : "stream_id\tkind\tpes\tpts\tdts\tbitrate\n");
  for (const c::TContainerStream& s : scan.streams) {
    if (ts)
      std::cout << sv::Format("0x%04X\t%s\t%s\t%lld\t%lld\t%lld\t%lld\t%s\t%s\t%.0f\n", s.pid,
                              s.streamType >= 0 ? sv::Format("0x%02X", s.streamType).c_str() : "-", s.kind.c_str(),
                              static_cast<long long>(s.packets), static_cast<long long>(s.discontinuities),
                              static_cast<long long>(s.duplicates), static_cast<long long>(s.pesPackets),
                              Times(s.pts, 90000).c_str(), Times(s.pcr, 27e6).c_str(), s.bitrate);
    else
      std::cout << sv::Format("0x%02X%s\t%s\t%lld\t%s\t%s\t%.0f\n", s.streamId,
                              s.subStreamId >= 0 ? sv::Format(".%02X", s.subStreamId).c_str() : "", s.kind.c_str(),
                              static_cast<long long>(s.pesPackets), Times(s.pts, 90000).c_str(),
                              Times(s.dts, 90000).c_str(), s.bitrate);
  }
  std::cout << sv::Format("video: %s, %lld bytes\n",
                          ts ? (scan.videoPid >= 0 ? sv::Format("PID %d", scan.videoPid).c_str() : "none")
                             : (scan.videoStreamId >= 0 ? sv::Format("stream id 0x%02X", scan.videoStreamId).c_str()
                                                        : "none"),
                          static_cast<long long>(scan.map.StreamSize()));
  for (const c::TContainerProblem& p : scan.problems)
    std::cout << sv::Format("%s\t%s\t%lld\t%lld\t%s\n", p.severity.c_str(), p.rule.c_str(),
                            static_cast<long long>(p.packet), static_cast<long long>(p.fileOffset.value),
                            p.message.c_str());
  if (scan.problemsLeftOut > 0)
    std::cout << sv::Format("(%lld more problems of the same rules not listed)\n",
                            static_cast<long long>(scan.problemsLeftOut));
  return kExitOk;
}

sv::cli::CliCommand reg("container", "container FILE [--json] [--pid N | --stream-id N]", &Container);

}  // namespace
