// strandview-cli pictures FILE [--json]: the frame-size graph's table, one
// picture per line in coded order: its number in display order, offset,
// type, size, the headers before it, and the bit rate over the last second.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Cli.h"
#include "bitstream/StringUtils.h"
#include "document/PacketScan.h"
#include "document/PictureTable.h"
#include "document/StreamSummary.h"
#include "export/JsonExport.h"

namespace {

int Pictures(const std::vector<std::string>& args) {
  using namespace sv::cli;
  std::vector<std::string> rest = args;
  const bool json = TakeFlag(rest, "--json");
  if (rest.size() != 1)
    return UsageError("pictures", rest.empty() ? "missing FILE" : "unexpected argument '" + rest[1] + "'");
  const std::string& path = rest[0];
  sv::TStreamSource file;
  if (!OpenStreamAt(path, 0, "0", file)) return kExitRejected;

  // In a container each picture has the timestamps of its PES packet.
  const sv::container::TContainerScan* container = file.Container().get();
  std::optional<sv::container::TPictureTimes> times;
  if (container != nullptr) times.emplace(container->pes);

  sv::TStreamSummary summary;
  sv::TPictureTableBuilder builder;
  std::vector<sv::TPictureEntry> pictures;
  std::int64_t coded = 0;
  std::string out;
  bool writeFailed = false;
  bool first = true;
  if (json) out += "[";
  // Written group by group as the scan settles them: memory stays flat.
  auto drain = [&] {
    pictures.clear();
    builder.TakeSettled(pictures);
    for (const sv::TPictureEntry& e : pictures) {
      if (json) {
        out += first ? "\n  " : ",\n  ";
        nlohmann::json row = sv::PictureToJson(e, coded);
        if (times) {
          const auto t = times->At(e.offset);
          row["pts"] = t.pts >= 0 ? nlohmann::json(t.pts) : nlohmann::json(nullptr);
          row["dts"] = t.dts >= 0 ? nlohmann::json(t.dts) : nlohmann::json(nullptr);
          row["file_offset"] = file.FileOffset(e.offset).value;
        }
        out += row.dump();
      } else {
        out += sv::Format("%lld\t%u\t0x%016llX\t%c\t%lld\t%lld\t%.0f\n", static_cast<long long>(coded), e.display,
                          static_cast<unsigned long long>(e.offset), sv::PictureTypeLetter(e.type),
                          static_cast<long long>(e.Size()), static_cast<long long>(e.Lead()),
                          static_cast<double>(e.bitRate));
      }
      first = false;
      ++coded;
      // Written as it goes: a group can hold every picture of the stream.
      if (out.size() >= (1 << 16)) {
        writeFailed = writeFailed || std::fwrite(out.data(), 1, out.size(), stdout) != out.size();
        out.clear();
      }
    }
    pictures.clear();
    pictures.shrink_to_fit();
    return !writeFailed;
  };
  const bool ok = sv::SummariseStream(
      file, summary, [&](std::int64_t) { return drain(); }, -1, &builder);
  drain();
  if (json) out += first ? "]\n" : "\n]\n";
  if (!out.empty() && std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) writeFailed = true;
  if (std::fflush(stdout) != 0) writeFailed = true;
  if (writeFailed) return kExitRejected;
  if (!ok) {
    Fail(file.LastError().empty() ? "read error in " + path : file.LastError());
    return kExitRejected;
  }
  return kExitOk;
}

sv::cli::CliCommand reg("pictures", "pictures FILE [--json]", &Pictures);

}  // namespace
