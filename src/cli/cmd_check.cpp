// strandview-cli check FILE [--json] [--rate BPS --buffer BITS]: the
// stream's problems, one per line. Exit status 0 when there are none, 3 when
// there are, 1 or 2 as every command (a file not accepted, a usage error).
#include <cstdio>
#include <string>
#include <vector>

#include "Cli.h"
#include "PictureCli.h"
#include "bitstream/StringUtils.h"
#include "check/StreamCheck.h"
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
  sv::FileStream file;
  std::vector<sv::TPictureEntry> table;
  sv::TStreamSummary summary;
  if (!OpenPictureTable(rest[0], file, table, &summary)) return kExitRejected;
  const std::vector<sv::TCheckProblem> problems = sv::CheckStream(summary, table, options);
  std::string out;
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const sv::TCheckProblem& p : problems)
      list.push_back({{"severity", p.severity},
                      {"rule", p.rule},
                      {"picture", p.picture},
                      {"offset", p.offset},
                      {"message", p.message}});
    out = list.dump(2) + "\n";
  } else {
    for (const sv::TCheckProblem& p : problems)
      out +=
          sv::Format("%s\t%s\t%lld\t0x%016llX\t%s\n", p.severity.c_str(), p.rule.c_str(),
                     static_cast<long long>(p.picture), static_cast<unsigned long long>(p.offset), p.message.c_str());
    out += problems.empty()       ? "No problems found.\n"
           : problems.size() == 1 ? "1 problem found.\n"
                                  : sv::Format("%zu problems found.\n", problems.size());
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) return kExitRejected;
  return problems.empty() ? kExitOk : kExitProblems;
}

sv::cli::CliCommand reg("check", "check FILE [--json] [--rate BPS --buffer BITS]", &Check);

}  // namespace
