// strandview-cli packets FILE [--from OFFSET]: one line per packet of the
// whole file, the packet list's five column texts separated by tabs.
#include <cstdio>
#include <string>
#include <vector>

#include "Cli.h"
#include "bitstream/StringUtils.h"
#include "document/PacketScan.h"
#include "document/StreamDocument.h"
#include "export/JsonExport.h"

namespace {

int Packets(const std::vector<std::string>& args) {
  using namespace sv::cli;
  std::string path;
  std::int64_t from = 0;
  bool json = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--from") {
      if (i + 1 >= args.size()) return UsageError("packets", "--from needs an offset");
      auto v = ParseOffset(args[++i]);
      if (!v) return UsageError("packets", "bad offset '" + args[i] + "'");
      from = *v;
    } else if (path.empty()) {
      path = args[i];
    } else {
      return UsageError("packets", "unexpected argument '" + args[i] + "'");
    }
  }
  if (path.empty()) return UsageError("packets", "missing FILE");

  sv::TStreamSource file;
  if (!OpenStreamAt(path, from, std::to_string(from), file)) return kExitRejected;

  std::string out;
  out.reserve(1 << 16);
  bool writeFailed = false;
  // JSON: one array, written as it goes (a file's packets can be millions).
  bool first = true;
  if (json) out += "[";
  bool ok = sv::ScanPackets(file, from, [&](const sv::TPackInfo& pack, std::int64_t length) {
    if (json) {
      out += first ? "\n  " : ",\n  ";
      first = false;
      nlohmann::json row = sv::PacketToJson(pack, length);
      // Where the unit's first byte lies in the file (in a container, not
      // where it lies in the video stream).
      row["file_offset"] = file.FileOffset(pack.Offset).value;
      out += row.dump();
    } else {
      sv::RowTexts t = sv::PackRowTexts(pack);
      t[1] = std::to_string(length);  // the true length, not capped
      for (int c = 0; c < sv::kPacketColumnCount; ++c) {
        if (c) out += '\t';
        out += t[static_cast<std::size_t>(c)];
      }
      out += '\n';
    }
    if (out.size() >= (1 << 16) - 256) {
      writeFailed = std::fwrite(out.data(), 1, out.size(), stdout) != out.size();
      out.clear();
    }
    return !writeFailed;
  });
  if (json) out += first ? "]\n" : "\n]\n";
  if (!out.empty() && std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) writeFailed = true;
  if (std::fflush(stdout) != 0) writeFailed = true;
  if (!ok) {
    Fail(file.LastError().empty() ? "read error in " + path : file.LastError());
    return kExitRejected;
  }
  if (writeFailed) {
    // main reports it ("cannot write the output")
    return kExitRejected;
  }
  return kExitOk;
}

sv::cli::CliCommand reg("packets", "packets FILE [--from OFFSET] [--json]", &Packets);

}  // namespace
