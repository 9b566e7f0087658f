// strandview-cli transrate [--bitrate BPS] [--method rd|rank] [--requantise auto|off] [--threads N]
// [--stats FILE.csv] [--drop-null [--mux-rate BPS]] INPUT OUTPUT: writes a copy of INPUT under a maximum bitrate. Prints one
// summary line at the end, and warnings on stderr.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "Cli.h"
#include "check/StreamCheck.h"
#include "document/PacketScan.h"
#include "platform/DebugOutput.h"
#include "platform/FileStream.h"
#include "platform/OutputFile.h"
#include "transrate/ContainerTransrate.h"
#include "transrate/TransrateJob.h"

namespace {

// 4:2:2 high-level streams run above 50 Mbit/s, small SD ones below 1.5.
constexpr std::int64_t kMinBitrate = 100000;
// Both limits are themselves allowed. They apply to --bitrate only, not to --mux-rate.
constexpr std::int64_t kMaxBitrate = 300000000;
constexpr std::int64_t kDefaultBitrate = 5000000;

// Set by the signal handler and polled by the running job through hooks.cancel. Nothing here sets
// it back, so it serves one run per process.
std::atomic<bool> gInterrupted{false};
// Only stores the flag: a handler can interrupt any code, so printing, allocating or cleaning up
// here could break what it interrupted. The normal path does that work once the job returns.
extern "C" void OnSignal(int) { gInterrupted = true; }

// A one-line progress bar on stderr, redrawn in place with a carriage return. Call Update during
// the run and Done once after it, before other messages are printed.
class Progress {
 public:
  // The bar is drawn only on a terminal, which keeps carriage returns out of a redirected log.
  Progress(std::int64_t total) : total_(total), on_(::isatty(STDERR_FILENO) == 1) {}
  void Update(std::int64_t done) {
    // A total of zero would otherwise be divided by below.
    if (!on_ || total_ <= 0) return;
    // 500 of 2000 bytes give 25 percent, and 10 of the 40 cells are filled.
    const int percent = static_cast<int>(done * 100 / total_);
    // Redraws only when the whole percent changes, however often the job reports.
    if (percent == last_) return;
    last_ = percent;
    const int width = 40, filled = percent * width / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%% %lld/%lld bytes", std::string(filled, '#').c_str(),
                 std::string(width - filled, '.').c_str(), percent, static_cast<long long>(done),
                 static_cast<long long>(total_));
    std::fflush(stderr);
  }
  void Done() {
    // Ends the bar's line, and does nothing if no bar was drawn.
    if (on_ && last_ >= 0) std::fputc('\n', stderr);
  }

 private:
  std::int64_t total_;
  bool on_;
  // -1 is no percentage, so the first update is drawn even at 0%.
  int last_ = -1;
};

// Runs in four stages: read the options, open the input and check the paths, run the job with
// signals and diagnostics redirected, then report. Each failure returns at once with its own
// message; only a finished job reaches the summary lines.
int Transrate(const std::vector<std::string>& args) {
  using namespace sv::cli;
  // Apart from the bitrate, an option that is not given keeps the default that TTransrateOptions
  // sets.
  sv::TTransrateOptions options;
  options.bitrate = kDefaultBitrate;
  std::string input, output, statsPath;
  // An option with a value moves i on by one more, so the value is not taken as INPUT or OUTPUT.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--bitrate") {
      if (i + 1 >= args.size()) return UsageError("transrate", "--bitrate needs a number");
      auto v = sv::ParseBitrate(args[++i]);  // also "4M", "4.5 Mbit/s"
      if (!v) return UsageError("transrate", "bad bitrate '" + args[i] + "'");
      if (*v < kMinBitrate || *v > kMaxBitrate)
        return UsageError("transrate", "bitrate " + args[i] + " is outside " + std::to_string(kMinBitrate) + " to " +
                                           std::to_string(kMaxBitrate) + " bits/s");
      options.bitrate = *v;
    } else if (args[i] == "--drop-null") {
      options.dropNull = true;
    } else if (args[i] == "--mux-rate") {
      if (i + 1 >= args.size()) return UsageError("transrate", "--mux-rate needs a number");
      auto v = sv::ParseBitrate(args[++i]);
      if (!v || *v < 1000) return UsageError("transrate", "bad mux rate '" + args[i] + "'");
      options.muxRate = *v;
    } else if (args[i] == "--method") {
      if (i + 1 >= args.size()) return UsageError("transrate", "--method needs rd or rank");
      const std::string& m = args[++i];
      if (m == "rd")
        options.method = sv::TTransrateMethod::RateDistortion;
      else if (m == "rank")
        options.method = sv::TTransrateMethod::Rank;
      else
        return UsageError("transrate", "unknown method '" + m + "' (rd or rank)");
    } else if (args[i] == "--requantise") {
      if (i + 1 >= args.size()) return UsageError("transrate", "--requantise needs auto or off");
      const std::string& m = args[++i];
      if (m == "auto")
        options.requantise = true;
      else if (m == "off")
        options.requantise = false;
      else
        return UsageError("transrate", "unknown --requantise '" + m + "' (auto or off)");
    } else if (args[i] == "--threads") {
      if (i + 1 >= args.size()) return UsageError("transrate", "--threads needs a number");
      auto v = ParseOffset(args[++i]);
      if (!v || *v < 1 || *v > 256) return UsageError("transrate", "bad thread count '" + args[i] + "' (1 to 256)");
      options.threads = static_cast<std::int32_t>(*v);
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
  // Checked after the loop, so the two options may come in either order.
  if (options.muxRate > 0 && !options.dropNull) return UsageError("transrate", "--mux-rate goes with --drop-null");

  sv::TStreamSource in;
  std::string message;
  const sv::container::TStreamChoice choice{StreamChoice().pid, StreamChoice().streamId};
  if (sv::OpenStreamFile(input, in, message, choice) != sv::StreamOpenStatus::Ok) {
    Fail(message);
    return kExitRejected;
  }
  // Done before the job starts, so a bad set of paths is refused before any transrating.
  const std::string pathsError = sv::TransratePathsError(input, output, statsPath);
  if (!pathsError.empty()) {
    Fail(pathsError);
    return kExitRejected;
  }
  options.statsPath = statsPath;

  // The driver's diagnostic lines: only the failures' reach stderr (not
  // "FPS: 25.00" and the like), restored when the command ends.
  struct SinkScope {
    sv::DebugSink previous;
    SinkScope()
        : previous(sv::SetDebugSink([](std::string_view line, sv::DebugLevel level) {
            if (level == sv::DebugLevel::Error)
              std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
          })) {}
    // As a destructor it restores the sink on every return below, early ones included.
    ~SinkScope() { sv::SetDebugSink(previous); }
  } sinkScope;

  // Ctrl+C or a termination request stops the run between pieces; the
  // output is then not left behind.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction oldInt {
  }, oldTerm{};
  // The former handlers are kept so that they can be put back after the run.
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);

  Progress progress(in.Size());
  sv::TTransrateHooks hooks;
  hooks.cancel = &gInterrupted;
  // Holds progress by reference, so progress must outlive the run.
  hooks.progress = [&](std::int64_t done) { progress.Update(done); };
  // A transport or program stream comes out as one, the video transrated
  // in its own packets.
  const bool transport = in.InContainer() && in.Container()->format.kind == sv::container::TContainerKind::Transport;
  const bool program = in.InContainer() && in.Container()->format.kind == sv::container::TContainerKind::Program;
  sv::TContainerTransrateCounts counts;
  if (options.dropNull && !transport) {
    Fail("--drop-null is for transport streams; " + input + " is not one");
    return kExitRejected;
  }
  // Only TransrateContainer is given counts; the lines below read it only for a transport or
  // program stream.
  const sv::TTransrateResult r = transport || program ? sv::TransrateContainer(in, output, options, hooks, &counts)
                                                      : sv::RunTransrate(in, output, options, hooks);
  // Comes before any message, which would otherwise continue the bar's line.
  progress.Done();
  // From here on Ctrl+C acts as it did before the run, since nothing polls the flag any more.
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);

  if (r.status == sv::TTransrateResult::Status::Cancelled) {
    Fail("interrupted; " + output + " was not written");
    // 130 is the shell's convention for a process ended by SIGINT, 128 + 2; a SIGTERM gives the
    // same code here.
    return 130;
  }
  if (r.status != sv::TTransrateResult::Status::Done) {
    Fail(r.error);
    return kExitRejected;
  }
  const std::string warnings = r.Warnings(options.bitrate);
  if (!warnings.empty()) {
    std::size_t at = 0;
    while (at < warnings.size()) {
      const std::size_t nl = warnings.find('\n', at);
      std::fprintf(stderr, "strandview-cli: warning: %s\n", warnings.substr(at, nl - at).c_str());
      at = nl + 1;
    }
  }
  const std::string notes = r.Notes(options.bitrate);
  // Printed without an added newline, so the notes must bring their own.
  if (!notes.empty()) std::fprintf(stderr, "strandview-cli: note: %s", notes.c_str());
  // With the stream on stdout the summary goes to stderr.
  std::FILE* summary = r.toStandardOutput ? stderr : stdout;
  if (transport && options.dropNull)
    std::fprintf(summary, "without null packets: %lld left out, packed at %.0f bit/s, from %.3f s earlier, %lld PCR packets "
                "put in\n",
                static_cast<long long>(counts.droppedNulls), counts.muxRate, counts.lead,
                static_cast<long long>(counts.pcrPackets));
  // The two kinds share one line but not its meaning: for a transport stream it counts video
  // packets turned into null packets and those that keep only their PCR, for a program stream
  // those turned into padding and those shortened.
  if (transport || program)
    std::fprintf(summary, "%s stream %lld bytes, video %.0f bit/s, total %.0f bit/s; video packets %lld: %lld now %s, %lld %s; "
                "pictures written as they were: %lld\n",
                transport ? "transport" : "program", static_cast<long long>(counts.bytes), r.AchievedBitrate(),
                counts.TotalBitrate(),
                static_cast<long long>(counts.videoPackets), static_cast<long long>(counts.nullPackets),
                transport ? "null" : "padding",
                static_cast<long long>(transport ? counts.adaptationOnly : counts.shortened),
                transport ? "keep only their PCR" : "shortened with padding after",
                static_cast<long long>(counts.picturesAsThey));
  // With the stream on stdout the summary goes to stderr.
  std::fprintf(r.toStandardOutput ? stderr : stdout, "input %lld bytes, output %lld bytes, frames in %lld, frames out %lld, groups %lld\n",
              static_cast<long long>(r.bytesRead), static_cast<long long>(r.bytesWritten),
              static_cast<long long>(r.framesIn), static_cast<long long>(r.framesOut),
              static_cast<long long>(r.groups));
  // Whether the copy keeps to the rate it declares, with its buffer.
  const std::string verdict = sv::TransratedVerdict(output, options.bitrate);
  if (!verdict.empty()) std::fprintf(r.toStandardOutput ? stderr : stdout, "%s\n", verdict.c_str());

  // The verdict is only printed: whatever it says, the command succeeds once the copy is written.
  return kExitOk;
}

sv::cli::CliCommand reg("transrate",
                        "transrate [--bitrate BPS] [--method rd|rank] [--requantise auto|off] [--threads N] [--stats FILE.csv] "
                        "[--drop-null [--mux-rate BPS]] INPUT OUTPUT",
                        &Transrate);

}  // namespace
