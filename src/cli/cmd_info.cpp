// strandview-cli info FILE [--json]: the stream as a whole (size, rate,
// profile, scan, pictures by type, groups, duration, bit rates).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "bitstream/StringUtils.h"
#include "document/PacketScan.h"
#include "document/StreamSummary.h"
#include "export/JsonExport.h"

namespace {

// Gathers the whole report in one pass of SummariseStream and then prints it as JSON or as aligned
// text. Nothing is printed until the scan has succeeded, so a read error leaves no partial report.
// For a stream inside a container, both forms add the container's kind and keep two sizes apart:
// that of the file and that of the video it carries.
int Info(const std::vector<std::string>& args) {
  using namespace sv::cli;
  bool json = false;
  std::string path;
  for (const auto& a : args) {
    if (a == "--json") {
      json = true;
    } else if (path.empty()) {
      path = a;
    } else {
      return UsageError("info", "unexpected argument '" + a + "'");
    }
  }
  if (path.empty()) return UsageError("info", "missing FILE");
  sv::TStreamSource file;
  if (!OpenStreamAt(path, 0, "0", file)) return kExitRejected;
  sv::TStreamSummary s;
  if (!sv::SummariseStream(file, s)) {
    Fail(file.LastError().empty() ? "read error in " + path : file.LastError());
    return kExitRejected;
  }
  // In a container the summary's sizes are the video's; the file is larger.
  const sv::container::TContainerScan* container = file.Container().get();
  std::string holder;
  // The PID is given in decimal and hex, so PID 256 reads "256 (0x0100)"; a program stream has a
  // stream id instead. Only the text form uses this wording.
  if (container != nullptr)
    holder = container->format.kind == sv::container::TContainerKind::Transport
                 ? sv::Format("transport stream, video PID %d (0x%04X)", container->videoPid, container->videoPid)
                 : sv::Format("program stream, video stream id 0x%02X", container->videoStreamId);
  if (json) {
    nlohmann::json j = sv::SummaryToJson(s);
    // "container", "video_bytes" and "file_size" are set only for a container, so a reader of the
    // JSON must not count on "container" or "video_bytes" for a plain stream.
    if (container != nullptr) {
      j["container"] = sv::container::FormatName(container->format.kind);
      j["video_bytes"] = s.fileSize;
      j["file_size"] = file.File().Size();
    }
    std::cout << j.dump(2) << '\n';
    return kExitOk;
  }
  // Names are padded to 20 characters to line the values up: "size" gets 16 spaces after it. A
  // name of 20 characters or more would touch its value.
  auto line = [](const char* name, const std::string& value) {
    std::cout << sv::Format("%-20s", name) << value << '\n';
  };
  line("file size", std::to_string(file.File().Size()) + " bytes");
  if (container != nullptr) {
    line("container", holder);
    line("video bytes", std::to_string(s.fileSize) + " bytes");
  }
  // Without the MPEG-2 mark, a sequence header alone makes the stream MPEG-1.
  line("video", s.mpeg2 ? "MPEG-2" : (s.hasSequenceHeader ? "MPEG-1" : "no sequence header"));
  line("size", std::to_string(s.width) + " x " + std::to_string(s.height));
  line("display aspect", s.displayAspect);
  line("frame rate", sv::Format("%.3f", s.frameRate));
  if (s.mpeg2) {
    line("profile and level", s.profile + "@" + s.level);
    line("chroma format", s.chroma);
  }
  line("scan", s.scan);
  line("pictures", sv::Format("%lld (I %lld, P %lld, B %lld)", static_cast<long long>(s.pictures),
                              static_cast<long long>(s.picturesI), static_cast<long long>(s.picturesP),
                              static_cast<long long>(s.picturesB)));
  if (s.fieldPictures > 0) line("field pictures", std::to_string(s.fieldPictures));
  if (s.repeatFirstField > 0) line("repeat_first_field", std::to_string(s.repeatFirstField));
  // Open groups are not counted by the scan but derived: 10 groups with 4 closed give 6 open.
  line("groups", sv::Format("%lld (closed %lld, open %lld, broken links %lld)", static_cast<long long>(s.gops),
                            static_cast<long long>(s.closedGops), static_cast<long long>(s.gops - s.closedGops),
                            static_cast<long long>(s.brokenLinks)));
  line("duration", sv::Format("%.3f s", s.duration));
  line("nominal bit rate", s.nominalBitRate > 0 ? std::to_string(s.nominalBitRate) + " bit/s" : "not given");
  line("measured bit rate", sv::Format("%.0f bit/s", s.measuredBitRate));
  return kExitOk;
}

sv::cli::CliCommand reg("info", "info FILE [--json]", &Info);

}  // namespace
