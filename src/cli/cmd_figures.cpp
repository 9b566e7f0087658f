// strandview-cli figures FILE [--json]: each picture's figures from the
// slice walk, in coded order: macroblocks of each type, quantiser_scale
// (least, average, most), the first motion vectors' range, and the bits in
// macroblocks and outside them.
#include <cstdio>
#include <string>
#include <vector>

#include "Cli.h"
#include "bitstream/StringUtils.h"
#include "document/PacketIndex.h"
#include "document/PictureTable.h"
#include "document/StreamSummary.h"
#include "export/JsonExport.h"
#include "viewer/MacroblockRecorder.h"
#include "viewer/PictureFigures.h"
#include "viewer/SliceDetails.h"

namespace {

int Figures(const std::vector<std::string>& args) {
  using namespace sv::cli;
  std::vector<std::string> rest = args;
  const bool json = TakeFlag(rest, "--json");
  if (rest.size() != 1)
    return UsageError("figures", rest.empty() ? "missing FILE" : "unexpected argument '" + rest[1] + "'");
  const std::string& path = rest[0];
  sv::TStreamSource file;
  if (!OpenStreamAt(path, 0, "0", file)) return kExitRejected;
  sv::TStreamSummary summary;
  sv::TPictureTableBuilder builder;
  if (!sv::SummariseStream(file, summary, {}, -1, &builder)) {
    Fail(file.LastError().empty() ? "read error in " + path : file.LastError());
    return kExitRejected;
  }
  std::vector<sv::TPictureEntry> table;
  builder.TakeSettled(table);
  const sv::TPacketIndex packets(file);
  nlohmann::json rows = nlohmann::json::array();
  if (!json)
    std::printf("picture\toffset\ttype\tmacroblocks\tintra\tforward\tbackward\tbidirectional\tskipped\tq_min\tq_average\t"
                "q_max\tvector_x\tvector_y\tmacroblock_bits\tother_bits\n");
  for (std::size_t k = 0; k < table.size(); ++k) {
    const sv::TPictureEntry& e = table[k];
    sv::TMacroblockRecorder recorder;
    // A picture the walk cannot read (no sequence header before it, not an
    // I, P or B picture) has no macroblocks: its row says so by zeros.
    sv::ReadMacroblocks(packets, e.offset, recorder);
    const sv::TPictureFigures f = sv::FiguresOf(recorder.Macroblocks(), e.Size());
    if (json) {
      nlohmann::json row = {{"picture", k},
                            {"offset", e.offset},
                            {"type", std::string(1, sv::PictureTypeLetter(e.type))},
                            {"macroblocks", f.macroblocks},
                            {"intra", f.intra},
                            {"forward", f.forward},
                            {"backward", f.backward},
                            {"bidirectional", f.bidirectional},
                            {"skipped", f.skipped},
                            {"quantiser_min", f.quantiserMin},
                            {"quantiser_average", f.quantiserAverage},
                            {"quantiser_max", f.quantiserMax},
                            {"macroblock_bits", f.macroblockBits},
                            {"other_bits", f.otherBits}};
      row["vectors"] = f.hasVectors ? nlohmann::json{{"x_min", f.vectorMinX},
                                                     {"x_max", f.vectorMaxX},
                                                     {"y_min", f.vectorMinY},
                                                     {"y_max", f.vectorMaxY}}
                                    : nlohmann::json(nullptr);
      rows.push_back(std::move(row));
    } else {
      std::printf("%zu\t0x%016llX\t%c\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%d\t%.2f\t%d\t%s\t%s\t%lld\t%lld\n", k,
                  static_cast<unsigned long long>(e.offset), sv::PictureTypeLetter(e.type),
                  static_cast<long long>(f.macroblocks), static_cast<long long>(f.intra),
                  static_cast<long long>(f.forward), static_cast<long long>(f.backward),
                  static_cast<long long>(f.bidirectional), static_cast<long long>(f.skipped), f.quantiserMin,
                  f.quantiserAverage, f.quantiserMax,
                  f.hasVectors ? sv::Format("%d..%d", f.vectorMinX, f.vectorMaxX).c_str() : "-",
                  f.hasVectors ? sv::Format("%d..%d", f.vectorMinY, f.vectorMaxY).c_str() : "-",
                  static_cast<long long>(f.macroblockBits), static_cast<long long>(f.otherBits));
    }
  }
  if (json) std::printf("%s\n", rows.dump(2).c_str());
  if (std::fflush(stdout) != 0) return kExitRejected;
  return kExitOk;
}

sv::cli::CliCommand reg("figures", "figures FILE [--json]", &Figures);

}  // namespace
