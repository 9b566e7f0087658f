// strandview-cli compare A B [--json]: per picture its coded and display
// index, type and PSNR of Y, U and V of B against A (a transrated copy
// against its source), then the averages and the worst picture.
#include <cmath>
#include <cstdio>
#include <string>
#include <nlohmann/json.hpp>
#include <vector>

#include "Cli.h"
#include "PictureCli.h"
#include "bitstream/StringUtils.h"
#include "picture/StreamCompare.h"

namespace {

std::string Number(double v) { return v < 0 ? "null" : sv::Format("%.4f", v); }

std::string JsonString(const std::string& text) { return nlohmann::json(text).dump(); }

int Compare(const std::vector<std::string>& given) {
  using namespace sv::cli;
  std::vector<std::string> args = given;
  const bool json = TakeFlag(args, "--json");
  if (args.size() != 2) return UsageError("compare", args.size() < 2 ? "missing A or B" : "too many arguments");
  sv::TStreamSource fileA, fileB;
  std::vector<sv::TPictureEntry> tableA, tableB;
  sv::TStreamSummary sumA, sumB;
  if (!OpenPictureTable(args[0], fileA, tableA, &sumA) || !OpenPictureTable(args[1], fileB, tableB, &sumB))
    return kExitRejected;
  sv::TCompareSetup setup;
  std::string error;
  if (!sv::PrepareCompare(sumA, std::move(tableA), sumB, std::move(tableB), setup, error)) {
    Fail(error);
    return kExitRejected;
  }
  if (!setup.warning.empty()) std::fprintf(stderr, "strandview-cli: warning: %s\n", setup.warning.c_str());

  std::string out = json ? "{\"pictures\": [" : "";
  if (!json) out += "coded\tdisplay\ttype\tpsnr_y\tpsnr_u\tpsnr_v\n";
  double sum[3] = {0, 0, 0};
  std::int64_t measured = 0, skipped = 0;
  double worstY = 1e9;
  sv::TComparedPicture worst;
  bool first = true;
  const bool ok = sv::RunCompare(
      fileA, fileB, setup,
      [&](const sv::TComparedPicture& c) {
        const sv::TPlanePsnr& p = c.psnr;
        const char type = sv::PictureTypeLetter(c.type);
        if (!c.Compared()) {
          ++skipped;
          if (json) {
            out += first ? "\n  " : ",\n  ";
            out += sv::Format("{\"coded\": %lld, \"display\": %u, \"type\": \"%c\", \"psnr_y\": null, "
                              "\"psnr_u\": null, \"psnr_v\": null, \"compared\": false, \"reason\": %s}",
                              static_cast<long long>(c.coded), c.display, type, JsonString(c.notCompared).c_str());
          } else {
            out += sv::Format("%lld\t%u\t%c\tnot compared: %s\n", static_cast<long long>(c.coded), c.display, type,
                              c.notCompared.c_str());
          }
          first = false;
          return;
        }
        if (json) {
          out += first ? "\n  " : ",\n  ";
          out += sv::Format("{\"coded\": %lld, \"display\": %u, \"type\": \"%c\", \"psnr_y\": %s, \"psnr_u\": %s, "
                            "\"psnr_v\": %s%s}",
                            static_cast<long long>(c.coded), c.display, type, Number(p.y).c_str(),
                            Number(p.u).c_str(), Number(p.v).c_str(), p.Identical() ? ", \"identical\": true" : "");
        } else {
          out += sv::Format("%lld\t%u\t%c\t%s\t%s\t%s\n", static_cast<long long>(c.coded), c.display, type,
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
            worst = c;
          }
        }
        // JSON is written whole or not at all.
        if (!json && out.size() >= (1 << 16)) {
          std::fwrite(out.data(), 1, out.size(), stdout);
          out.clear();
        }
      },
      error);
  if (!ok) {
    Fail(error);
    if (!json) std::fwrite(out.data(), 1, out.size(), stdout);
    return kExitRejected;
  }
  auto avg = [&](int c) { return measured > 0 ? sum[c] / static_cast<double>(measured) : -1.0; };
  if (json) {
    out += first ? "]" : "\n]";
    out += sv::Format(",\n \"average\": {\"psnr_y\": %s, \"psnr_u\": %s, \"psnr_v\": %s, \"pictures\": %lld}",
                      Number(avg(0)).c_str(), Number(avg(1)).c_str(), Number(avg(2)).c_str(),
                      static_cast<long long>(measured));
    out += sv::Format(",\n \"not_compared\": %lld", static_cast<long long>(skipped));
    if (worst.coded >= 0)
      out += sv::Format(",\n \"worst\": {\"coded\": %lld, \"display\": %u, \"type\": \"%c\", \"psnr_y\": %s, "
                        "\"psnr_u\": %s, \"psnr_v\": %s}",
                        static_cast<long long>(worst.coded), worst.display, sv::PictureTypeLetter(worst.type),
                        Number(worst.psnr.y).c_str(), Number(worst.psnr.u).c_str(), Number(worst.psnr.v).c_str());
    else
      out += ",\n \"worst\": null";
    out += sv::Format(",\n \"aligned_by\": \"%s\"}\n", setup.byDisplay ? "display" : "coded");
  } else {
    if (measured > 0) {
      out += sv::Format("average\t\t\t%.4f\t%.4f\t%.4f\n", avg(0), avg(1), avg(2));
      out += sv::Format("worst\t%lld\t%u\t%c\t%.4f\n", static_cast<long long>(worst.coded), worst.display,
                        sv::PictureTypeLetter(worst.type), worstY);
    } else if (skipped == 0) {
      out += "identical: every picture is the same\n";
    } else {
      out += "identical: every picture compared is the same\n";
    }
    if (skipped > 0) out += sv::Format("not compared\t%lld\n", static_cast<long long>(skipped));
  }
  if (skipped > 0)
    std::fprintf(stderr, "strandview-cli: warning: %lld pictures were not compared (the reasons are in their rows)\n",
                 static_cast<long long>(skipped));
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

sv::cli::CliCommand reg("compare", "compare A B [--json]", &Compare);

}  // namespace
