// strandview-cli compare A B [--json]: per picture its coded and display
// index, type and PSNR of Y, U and V of B against A (a transrated copy
// against its source), then the averages and the worst picture.
#include <cmath>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "Cli.h"
#include "PictureCli.h"
#include "bitstream/StringUtils.h"
#include "picture/PictureDecoder.h"

namespace {

std::string Number(double v) { return v < 0 ? "null" : sv::Format("%.4f", v); }

int Compare(const std::vector<std::string>& given) {
  using namespace sv::cli;
  std::vector<std::string> args = given;
  const bool json = TakeFlag(args, "--json");
  if (args.size() != 2) return UsageError("compare", args.size() < 2 ? "missing A or B" : "too many arguments");
  sv::FileStream fileA, fileB;
  std::vector<sv::TPictureEntry> tableA, tableB;
  sv::TStreamSummary sumA, sumB;
  if (!OpenPictureTable(args[0], fileA, tableA, &sumA) || !OpenPictureTable(args[1], fileB, tableB, &sumB))
    return kExitRejected;
  if (sumA.width != sumB.width || sumA.height != sumB.height || sumA.chroma != sumB.chroma) {
    Fail(sv::Format("the streams differ in size or chroma format (%d x %d %s against %d x %d %s): they cannot be "
                    "compared",
                    sumA.width, sumA.height, sumA.chroma.c_str(), sumB.width, sumB.height, sumB.chroma.c_str()));
    return kExitRejected;
  }
  // By coded index while the types agree; otherwise by display order.
  bool byDisplay = tableA.size() != tableB.size();
  for (std::size_t k = 0; !byDisplay && k < tableA.size(); ++k) byDisplay = tableA[k].type != tableB[k].type;
  if (tableA.size() != tableB.size())
    std::fprintf(stderr, "strandview-cli: warning: %zu pictures against %zu: compared up to the shorter\n",
                 tableA.size(), tableB.size());
  if (byDisplay)
    std::fprintf(stderr, "strandview-cli: warning: the picture types or counts differ: pictures are paired by "
                         "display order\n");
  sv::TPictureDecoder a(fileA, std::move(tableA)), b(fileB, std::move(tableB));
  a.SetCacheBudget(0);
  b.SetCacheBudget(0);
  const std::int64_t count = std::min(a.Count(), b.Count());

  std::string out = json ? "{\"pictures\": [" : "";
  if (!json) out += "coded\tdisplay\ttype\tpsnr_y\tpsnr_u\tpsnr_v\n";
  double sum[3] = {0, 0, 0};
  std::int64_t measured = 0, worst = -1;
  double worstY = 1e9;
  sv::TPlanePsnr worstPsnr;
  std::uint32_t worstDisplay = 0;
  int worstType = 0;
  bool first = true, failed = false;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t ka = byDisplay ? a.CodedAtDisplay(i) : i, kb = byDisplay ? b.CodedAtDisplay(i) : i;
    if (ka < 0 || kb < 0) continue;
    // The second field of a pair was compared with the first.
    if (ka > 0 && (a.Entry(ka).flags & sv::kPicField) && a.Entry(ka - 1).temporalReference == a.Entry(ka).temporalReference &&
        (a.Entry(ka - 1).flags & sv::kPicField))
      continue;
    auto pb = std::async(std::launch::async, [&] { return b.Decode(kb); });
    const auto pa = a.Decode(ka);
    const auto pbv = pb.get();
    if (!pa || !pbv) {
      Fail(!pa ? args[0] + ": " + a.Error() : args[1] + ": " + b.Error());
      failed = true;
      break;
    }
    const sv::TPlanePsnr p = sv::ComparePictures(*pa, *pbv);
    const char type = sv::PictureTypeLetter(a.Entry(ka).type);
    if (json) {
      out += first ? "\n  " : ",\n  ";
      out += sv::Format("{\"coded\": %lld, \"display\": %u, \"type\": \"%c\", \"psnr_y\": %s, \"psnr_u\": %s, "
                        "\"psnr_v\": %s%s}",
                        static_cast<long long>(ka), a.Entry(ka).display, type, Number(p.y).c_str(),
                        Number(p.u).c_str(), Number(p.v).c_str(), p.Identical() ? ", \"identical\": true" : "");
    } else {
      out += sv::Format("%lld\t%u\t%c\t%s\t%s\t%s\n", static_cast<long long>(ka), a.Entry(ka).display, type,
                        p.y < 0 ? "identical" : sv::Format("%.4f", p.y).c_str(),
                        p.u < 0 ? "identical" : sv::Format("%.4f", p.u).c_str(),
                        p.v < 0 ? "identical" : sv::Format("%.4f", p.v).c_str());
    }
    first = false;
    if (!p.Identical()) {
      // An identical plane of a changed picture counts as 100 dB.
      const double y = p.y < 0 ? 100 : p.y, u = p.u < 0 ? 100 : p.u, v = p.v < 0 ? 100 : p.v;
      sum[0] += y;
      sum[1] += u;
      sum[2] += v;
      ++measured;
      if (y < worstY) {
        worstY = y;
        worst = ka;
        worstPsnr = p;
        worstDisplay = a.Entry(ka).display;
        worstType = a.Entry(ka).type;
      }
    }
    if (out.size() >= (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  if (failed) {
    std::fwrite(out.data(), 1, out.size(), stdout);
    return kExitRejected;
  }
  auto avg = [&](int c) { return measured > 0 ? sum[c] / static_cast<double>(measured) : -1.0; };
  if (json) {
    out += first ? "]" : "\n]";
    out += sv::Format(",\n \"average\": {\"psnr_y\": %s, \"psnr_u\": %s, \"psnr_v\": %s, \"pictures\": %lld}",
                      Number(avg(0)).c_str(), Number(avg(1)).c_str(), Number(avg(2)).c_str(),
                      static_cast<long long>(measured));
    if (worst >= 0)
      out += sv::Format(",\n \"worst\": {\"coded\": %lld, \"display\": %u, \"type\": \"%c\", \"psnr_y\": %s, "
                        "\"psnr_u\": %s, \"psnr_v\": %s}",
                        static_cast<long long>(worst), worstDisplay, sv::PictureTypeLetter(worstType),
                        Number(worstPsnr.y).c_str(), Number(worstPsnr.u).c_str(), Number(worstPsnr.v).c_str());
    else
      out += ",\n \"worst\": null";
    out += sv::Format(",\n \"aligned_by\": \"%s\"}\n", byDisplay ? "display" : "coded");
  } else {
    if (measured > 0) {
      out += sv::Format("average\t\t\t%.4f\t%.4f\t%.4f\n", avg(0), avg(1), avg(2));
      out += sv::Format("worst\t%lld\t%u\t%c\t%.4f\n", static_cast<long long>(worst), worstDisplay,
                        sv::PictureTypeLetter(worstType), worstY);
    } else {
      out += "identical: every picture is the same\n";
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

sv::cli::CliCommand reg("compare", "compare A B [--json]", &Compare);

}  // namespace
