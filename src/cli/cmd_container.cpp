// strandview-cli container FILE [--json] [--pcr]: the container layer
// (transport or program stream): every PID or stream id with its packets,
// continuity, timestamps and rate, the programs, and the transport layer's
// problems; with --pcr, each PCR against its place in the file instead.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "bitstream/StringUtils.h"
#include "container/ContainerText.h"
#include "container/Demux.h"
#include "export/JsonExport.h"
#include "platform/FileStream.h"

namespace {

int Container(const std::vector<std::string>& given) {
  using namespace sv::cli;
  std::vector<std::string> args = given;
  const bool json = TakeFlag(args, "--json");
  const bool pcr = TakeFlag(args, "--pcr");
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
  if (pcr) {
    const std::vector<c::TPcrPoint> points = c::PcrTimeline(scan);
    if (json) {
      nlohmann::json rows = nlohmann::json::array();
      for (const c::TPcrPoint& p : points) {
        nlohmann::json row = {{"packet", p.packet},   {"file_offset", p.fileOffset.value},
                              {"pcr", p.pcr},         {"seconds", p.seconds},
                              {"bitrate", p.rateSincePrevious}};
        row["offset_ns"] = p.offsetKnown ? nlohmann::json(p.offsetNs) : nlohmann::json(nullptr);
        rows.push_back(std::move(row));
      }
      int pcrPid = -1;  // of the video's program
      for (const c::TProgram& program : scan.programs)
        for (int pid : program.pids)
          if (pid == scan.videoPid) pcrPid = program.pcrPid;
      std::cout << nlohmann::json{{"pcr_pid", pcrPid}, {"pcrs", rows}}.dump(2) << '\n';
      return kExitOk;
    }
    std::cout << "Packet\tFile offset\tPCR\tTime (s)\tRate since previous (bit/s)\tOffset (ns)\n";
    for (const c::TPcrPoint& p : points)
      std::cout << sv::Format("%lld\t%lld\t%lld\t%.6f\t%.0f\t%s\n", static_cast<long long>(p.packet),
                              static_cast<long long>(p.fileOffset.value), static_cast<long long>(p.pcr), p.seconds,
                              p.rateSincePrevious, p.offsetKnown ? sv::Format("%.0f", p.offsetNs).c_str() : "-");
    return kExitOk;
  }
  if (json) {
    std::cout << sv::ContainerToJson(scan).dump(2) << '\n';
    return kExitOk;
  }
  std::cout << c::ContainerSummaryText(scan) << '\n';
  if (format.kind == c::TContainerKind::Elementary) return kExitOk;
  std::string line;
  for (const std::string& column : c::StreamColumns(format.kind)) line += (line.empty() ? "" : "\t") + column;
  std::cout << line << '\n';
  for (const c::TContainerStream& s : scan.streams) {
    line.clear();
    for (const std::string& text : c::StreamRowTexts(scan, s)) line += (line.empty() ? "" : "\t") + text;
    std::cout << line << '\n';
  }
  for (const c::TContainerProblem& p : scan.problems)
    std::cout << sv::Format("%s\t%s\t%lld\t%lld\t%s\n", p.severity.c_str(), p.rule.c_str(),
                            static_cast<long long>(p.packet), static_cast<long long>(p.fileOffset.value),
                            p.message.c_str());
  if (scan.problemsLeftOut > 0)
    std::cout << sv::Format("(%lld more problems of the same rules not listed)\n",
                            static_cast<long long>(scan.problemsLeftOut));
  return kExitOk;
}

sv::cli::CliCommand reg("container", "container FILE [--json] [--pcr] [--pid N | --stream-id N]", &Container);

}  // namespace
