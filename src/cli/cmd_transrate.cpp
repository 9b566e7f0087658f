// strandview-cli transrate [--bitrate BPS] [--stats FILE.csv] INPUT OUTPUT:
// writes a copy of INPUT under a maximum bitrate, feeding the driver 2 MiB
// pieces as the Transrate command does. Prints one summary line at the end.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Cli.h"
#include "platform/DebugOutput.h"
#include "platform/FileStream.h"
#include "transrate/MPEG2VideoTransrateClass.h"

namespace {

constexpr std::int64_t kMinBitrate = 1500000;
constexpr std::int64_t kMaxBitrate = 50000000;
constexpr std::int64_t kDefaultBitrate = 5000000;
constexpr std::size_t kPiece = 0x200000;

class Progress {
 public:
  Progress(std::int64_t total) : total_(total), on_(::isatty(STDERR_FILENO) == 1) {}
  void Update(std::int64_t done) {
    if (!on_ || total_ <= 0) return;
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == last_) return;
    last_ = percent;
    const int width = 40, filled = percent * width / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%% %lld/%lld bytes", std::string(filled, '#').c_str(),
                 std::string(width - filled, '.').c_str(), percent, static_cast<long long>(done),
                 static_cast<long long>(total_));
    std::fflush(stderr);
  }
  void Done() {
    if (on_ && last_ >= 0) std::fputc('\n', stderr);
  }

 private:
  std::int64_t total_;
  bool on_;
  int last_ = -1;
};

int Transrate(const std::vector<std::string>& args) {
  using namespace sv::cli;
  std::int64_t bitrate = kDefaultBitrate;
  std::string input, output, statsPath;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--bitrate") {
      if (i + 1 >= args.size()) return UsageError("transrate", "--bitrate needs a number");
      auto v = ParseOffset(args[++i]);
      if (!v) return UsageError("transrate", "bad bitrate '" + args[i] + "'");
      bitrate = *v;
    } else if (args[i] == "--stats") {
      if (i + 1 >= args.size()) return UsageError("transrate", "--stats needs a file");
      statsPath = args[++i];
    } else if (input.empty()) {
      input = args[i];
    } else if (output.empty()) {
      output = args[i];
    } else {
      return UsageError("transrate", "unexpected argument '" + args[i] + "'");
    }
  }
  if (input.empty() || output.empty()) return UsageError("transrate", "missing INPUT or OUTPUT");
  // The dialog's range.
  bitrate = std::min(std::max(bitrate, kMinBitrate), kMaxBitrate);

  sv::FileStream in;
  if (!in.Open(input, sv::FileStream::Mode::ReadOnly)) {
    Fail("cannot open " + input + ": " + in.LastError());
    return kExitRejected;
  }
  // Creating the output truncates it: never when it is the input itself,
  // under any name.
  if (sv::SameFile(input, output) || (!statsPath.empty() && sv::SameFile(input, statsPath))) {
    Fail("the output file is the input file " + input + "; choose another name");
    return kExitRejected;
  }
  if (!statsPath.empty() && sv::SameFile(output, statsPath)) {
    Fail("the statistics file is the output file; choose another name");
    return kExitRejected;
  }
  sv::FileStream out;
  if (!out.Open(output, sv::FileStream::Mode::CreateTruncate)) {
    Fail("cannot create " + output + ": " + out.LastError());
    return kExitRejected;
  }
  std::ofstream stats;
  if (!statsPath.empty()) {
    stats.open(statsPath, std::ios::trunc);
    if (!stats) {
      Fail("cannot create " + statsPath);
      return kExitRejected;
    }
    stats << "index,frames,budget_bits,output_bits,cut_levels\n";
  }

  // The driver's diagnostic lines: only the error reports reach stderr (not
  // "FPS: 25.00" and the like), restored when the command ends.
  struct SinkScope {
    sv::DebugSink previous;
    SinkScope()
        : previous(sv::SetDebugSink([](std::string_view line) {
            if (line.find("Error") != std::string_view::npos || line.find("error") != std::string_view::npos)
              std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
          })) {}
    ~SinkScope() { sv::SetDebugSink(previous); }
  } sinkScope;

  bool writeFailed = false;
  sv::TMPEG2VideoTransrateClass driver;
  driver.SetMPEGESTransReceiveFunctionObj([&](const std::uint8_t* data, std::int32_t size, std::int32_t) {
    if (!writeFailed && !out.Append(data, static_cast<std::size_t>(size))) writeFailed = true;
    return writeFailed ? sv::E_FAIL : sv::S_OK;
  });
  if (stats.is_open()) {
    driver.SetGroupFunctionObj([&](const sv::TTransrateGroupInfo& g) {
      stats << g.index << ',' << g.frames << ',' << g.budgetBits << ',' << g.outputBits << ',';
      for (std::size_t k = 0; k < g.cutLevels.size(); ++k) stats << (k ? " " : "") << g.cutLevels[k];
      stats << '\n';
    });
  }
  driver.SetMaxOutputBitrate(static_cast<std::int32_t>(bitrate));

  const std::int64_t size = in.Size();
  Progress progress(size);
  std::vector<std::uint8_t> piece(kPiece);
  std::int64_t pos = 0;
  for (;;) {
    const std::int64_t n = in.ReadAt(pos, piece.data(), piece.size());
    if (n < 0) {
      progress.Done();
      Fail("cannot read " + input + ": " + in.LastError());
      return kExitRejected;
    }
    if (n == 0) break;
    driver.AddData(piece.data(), static_cast<std::int32_t>(n));
    pos += n;
    progress.Update(pos);
    if (writeFailed) break;
  }
  if (!writeFailed) driver.Flush();
  progress.Done();
  if (writeFailed) {
    Fail("cannot write " + output + ": " + out.LastError());
    return kExitRejected;
  }
  if (stats.is_open()) {
    stats.close();
    if (!stats) {
      Fail("cannot write " + statsPath);
      return kExitRejected;
    }
  }
  std::printf("input %lld bytes, output %lld bytes, frames in %lld, frames out %lld, groups %lld\n",
              static_cast<long long>(pos), static_cast<long long>(driver.BytesOut()),
              static_cast<long long>(driver.FramesIn()), static_cast<long long>(driver.FramesOut()),
              static_cast<long long>(driver.Groups()));
  return kExitOk;
}

sv::cli::CliCommand reg("transrate", "transrate [--bitrate BPS] [--stats FILE.csv] INPUT OUTPUT", &Transrate);

}  // namespace
