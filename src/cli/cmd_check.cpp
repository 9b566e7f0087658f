// strandview-cli check FILE [--json] [--rate BPS --buffer BITS]: the
// stream's problems, one per line. Exit status 0 when there are none (or only
// notes), 3 when there are errors or warnings, 1 or 2 as every command (a file not accepted, a usage error).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Cli.h"
#include "PictureCli.h"
#include "bitstream/StringUtils.h"
#include "check/StreamCheck.h"
#include "check/TransportBuffer.h"
#include "export/JsonExport.h"
#include "transrate/TransrateJob.h"

namespace {

constexpr int kExitProblems = 3;

int Check(const std::vector<std::string>& args) {
  using namespace sv::cli;
  std::vector<std::string> rest;
  bool json = false;
  sv::TCheckOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--rate" || args[i] == "--buffer") {
      if (i + 1 >= args.size()) return UsageError("check", args[i] + " needs a number");
      const auto v = sv::ParseBitrate(args[i + 1]);  // also "4M"
      if (!v || *v <= 0) return UsageError("check", "bad number '" + args[i + 1] + "'");
      (args[i] == "--rate" ? options.bitRate : options.bufferBits) = static_cast<double>(*v);
      ++i;
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.size() != 1)
    return UsageError("check", rest.empty() ? "missing FILE" : "unexpected argument '" + rest[1] + "'");
  sv::TStreamSource file;
  std::vector<sv::TPictureEntry> table;
  sv::TStreamSummary summary;
  if (!OpenPictureTable(rest[0], file, table, &summary)) return kExitRejected;
  std::vector<sv::TCheckProblem> problems = sv::CheckStream(file, summary, table, options);
  if (file.InContainer()) {
    // The container's own problems first; every problem of the video also
    // says where it is in the file.
    for (sv::TCheckProblem& p : problems)
      if (p.offset >= 0) p.fileOffset = file.FileOffset(p.offset).value;
    std::vector<sv::TCheckProblem> all = sv::ContainerProblems(*file.Container());
    for (sv::TCheckProblem& p : sv::CheckTransportBuffer(*file.Container(), summary, table)) all.push_back(std::move(p));
    all.insert(all.end(), problems.begin(), problems.end());
    problems = std::move(all);
  }
  std::string out;
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const sv::TCheckProblem& p : problems) {
      list.push_back({{"severity", p.severity},
                      {"rule", p.rule},
                      {"picture", p.picture},
                      {"offset", p.offset},
                      {"bit", p.bit},
                      {"bits", p.bits},
                      {"message", p.message}});
      if (file.InContainer()) list.back()["file_offset"] = p.fileOffset;
    }
    out = list.dump(2) + "\n";
  } else {
    out = sv::ProblemLines(problems);
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) return kExitRejected;
  // Notes (information) are not problems of the stream.
  const bool any =
      std::any_of(problems.begin(), problems.end(), [](const sv::TCheckProblem& p) { return p.severity != "info"; });
  return any ? kExitProblems : kExitOk;
}

sv::cli::CliCommand reg("check", "check FILE [--json] [--rate BPS --buffer BITS]", &Check);

}  // namespace
