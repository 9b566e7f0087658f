/*
 * Cuts an MPEG-2 video stream down to a requested bitrate and reports how that went. A private
 * driving function reads the input in pieces, feeds them to the transrating driver and passes each
 * piece of output to a callback. The real run and the floor estimate share that function and
 * differ in the callback: one appends to an output file, the other discards the bytes. The real
 * run then commits in a fixed order: the caller's last check, the statistics, the output. Around
 * this sit helpers that parse a bitrate, compare paths, format CSV lines and word the messages
 * about groups over budget.
 */
#include "transrate/TransrateJob.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bitstream/StringUtils.h"
#include "document/StreamSummary.h"
#include "platform/FileStream.h"
#include "platform/Guard.h"
#include "platform/OutputFile.h"

namespace sv {

// Uses the same comparison as Warnings, turned round, so groups over budget are reported by
// exactly one of the two. Asked for 4000000 with 3 groups over, an average of 3900000 gives a note
// and 4100000 a warning. Keep both conditions in step.
std::string TTransrateResult::Notes(std::int64_t requestedBitrate) const {
  if (overBudgetGroups == 0 || AchievedBitrate() > static_cast<double>(requestedBitrate)) return {};
  return Format(
      "%lld of %lld groups needed more than their share (their headers, motion vectors and first coefficients "
      "alone); the others made up for them, and the output averages %.0f bit/s, within the %lld asked for\n",
      static_cast<long long>(overBudgetGroups), static_cast<long long>(groups), AchievedBitrate(),
      static_cast<long long>(requestedBitrate));
}

std::string TTransrateResult::Warnings(std::int64_t requestedBitrate) const {
  std::string w;
  // A group whose own share was too small is only worth a warning when the
  // whole output did not make up for it.
  if (overBudgetGroups > 0 && AchievedBitrate() > static_cast<double>(requestedBitrate))
    w += Format(
        "%lld of %lld groups over budget: their headers, motion vectors and first coefficients alone "
        "exceed %lld bit/s; the output averages %.0f bit/s\n",
        static_cast<long long>(overBudgetGroups), static_cast<long long>(groups),
        static_cast<long long>(requestedBitrate), AchievedBitrate());
  if (framesBeforeSequence > 0)
    w += Format("%lld pictures before the first sequence header left out (nothing can decode them)\n",
                static_cast<long long>(framesBeforeSequence));
  if (droppedBytes > 0)
    w += Format("%lld bytes that belong to no picture left out (before the first header, or damage)\n",
                static_cast<long long>(droppedBytes));
  return w;
}

// Reduces the text step by step: "4.5 Mbit/s" becomes "4.5mbit/s", loses its unit to leave "4.5m",
// then its prefix, and 4.5 * 1e6 gives 4500000. Commas are grouping marks here, not decimal
// points.
std::optional<std::int64_t> ParseBitrate(const std::string& text) {
  std::string t;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != ',' && c != '_')
      t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t.empty()) return std::nullopt;
  // The unit: bits per second, written in any of the usual ways.
  for (const char* unit : {"bit/s", "bits/s", "bits/sec", "bps", "b/s"}) {
    const std::string u(unit);
    // The text must be longer than the unit, so a bare "bps" keeps its letters and is refused by
    // the character check below.
    if (t.size() > u.size() && t.compare(t.size() - u.size(), u.size(), u) == 0) {
      t.resize(t.size() - u.size());
      break;
    }
  }
  double scale = 1;
  if (!t.empty() && (t.back() == 'k' || t.back() == 'm' || t.back() == 'g')) {
    scale = t.back() == 'k' ? 1e3 : t.back() == 'm' ? 1e6 : 1e9;
    t.pop_back();
  }
  // strtod would also take "inf", "nan", hexadecimal and negative numbers; this character set
  // keeps them out. It also refuses negative exponents such as "1e-3".
  if (t.empty() || t.find_first_not_of("0123456789.e+") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(t.c_str(), &end);
  // The end pointer refuses leftovers such as "1.2.3". The limits apply after scaling, so "0.5k"
  // passes as 500 while "0.5" fails, and the upper one keeps llround within 64 bits.
  if (errno != 0 || end != t.c_str() + t.size() || !(v * scale >= 1) || v * scale > 1e15) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(v * scale));
}

// RunTransrate does not make this check itself, so a caller has to do so before starting a run.
std::string TransratePathsError(const std::string& input, const std::string& output, const std::string& statsPath) {
  // Creating an output truncates it: never the input or each other, under
  // any name (also a link whose target does not exist yet).
  if (SameDestination(input, output) || (!statsPath.empty() && SameDestination(input, statsPath)))
    return "the output file is the input file " + input + "; choose another name";
  if (!statsPath.empty() && SameDestination(output, statsPath))
    return "the statistics file is the output file; choose another name";
  return {};
}

std::string TransrateStatsHeader() {
  return "index,frames,budget_bits,output_bits,cut_levels,over_budget,macroblocks,requantised\n";
}

std::string TransrateStatsLine(const TTransrateGroupInfo& g) {
  std::string line = std::to_string(g.index) + ',' + std::to_string(g.frames) + ',' + std::to_string(g.budgetBits) +
                     ',' + std::to_string(g.outputBits) + ',';
  // The levels are joined by spaces, not commas, so that a list of any length stays one CSV column
  // and the later columns keep their place under the header.
  for (std::size_t k = 0; k < g.cutLevels.size(); ++k) line += (k ? " " : "") + std::to_string(g.cutLevels[k]);
  line += std::string(",") + (g.overBudget ? "1" : "0") + ',' + std::to_string(g.macroblocks) + ',' +
          std::to_string(g.requantised) + '\n';
  return line;
}

// A floor of 3210000 becomes 3531000 with the tenth added, then 35.31 steps round up to 36, giving
// 3600000.
std::int64_t TTransrateFloor::Suggested() const {
  constexpr double kStep = 100000;
  return static_cast<std::int64_t>(std::ceil(bitrate * 1.1 / kStep) * kStep);
}

namespace {

// The driver fed the whole input in pieces; each piece of output goes to
// receive (false fails the run). writeError says why a refused piece was.
TTransrateResult DriveTransrate(const TByteSource& input, const TTransrateOptions& options,
                                const TTransrateHooks& hooks,
                                const std::function<bool(const std::uint8_t*, std::size_t)>& receive,
                                const std::function<std::string()>& writeError) {
  TTransrateResult r;
  // Returns a copy of the result as it stands, so the byte counts gathered so far go out with the
  // error.
  auto fail = [&](std::string why) {
    r.status = TTransrateResult::Status::Failed;
    r.error = std::move(why);
    return r;
  };
  const std::int64_t size = input.Size();
  if (size < 0) return fail("cannot read " + input.Path() + ": " + input.LastError());
  // MPEG-1 pictures have no syntax the cut knows (a sequence header
  // without a sequence extension).
  TStreamSummary head;
  // Only a head that was read and is not MPEG-2 is refused here; when no summary can be made, the
  // run goes on.
  if (SummariseHead(input, head) && !head.mpeg2)
    return fail("MPEG-1 video cannot be transrated (only MPEG-2 video elementary streams)");

  // The receive function holds references to this flag and to the result, so both are declared
  // before the driver and outlive it.
  bool writeFailed = false;
  TMPEG2VideoTransrateClass driver;
  driver.SetMethod(options.method);
  driver.SetRequantise(options.requantise);
  driver.SetThreads(options.threads);
  driver.SetMaxOutputBitrate(static_cast<std::int32_t>(options.bitrate));
  driver.SetMPEGESTransReceiveFunctionObj([&](const std::uint8_t* data, std::int32_t n, std::int32_t) {
    // One refused piece is final: receive is not called again, even if the driver delivers more.
    // The byte count grows only for accepted pieces.
    if (writeFailed || !receive(data, static_cast<std::size_t>(n))) {
      writeFailed = true;
      return E_FAIL;
    }
    r.bytesWritten += n;
    return S_OK;
  });
  if (hooks.group) driver.SetGroupFunctionObj(hooks.group);

  auto counters = [&] {
    r.framesIn = driver.FramesIn();
    r.framesOut = driver.FramesOut();
    r.groups = driver.Groups();
    r.overBudgetGroups = driver.OverBudgetGroups();
    r.framesBeforeSequence = driver.FramesBeforeSequence();
    r.droppedBytes = driver.DroppedBytes();
    r.fps = driver.FPS();
    r.seconds = driver.Seconds();
  };
  auto driverFailed = [&] {
    counters();
    // A refused write also makes the driver fail, so the flag is checked first to report the cause
    // and not the general message.
    if (writeFailed) return fail(writeError());
    return fail(Format("the run failed after %lld of %lld bytes (out of memory or a damaged frame too large)",
                       static_cast<long long>(r.bytesRead), static_cast<long long>(size)));
  };

  std::vector<std::uint8_t> piece(static_cast<std::size_t>(TTransrateOptions::kPieceSize));
  while (r.bytesRead < size) {
    // Cancelling is noticed only here, before a read. Once the last piece has been fed, the run
    // goes on to its end.
    if (hooks.cancel != nullptr && hooks.cancel->load()) {
      counters();
      r.status = TTransrateResult::Status::Cancelled;
      return r;
    }
    const std::int64_t n = input.ReadAt(r.bytesRead, piece.data(), piece.size());
    if (n < 0) return fail("cannot read " + input.Path() + ": " + input.LastError());
    if (n == 0)
      return fail(Format("%s shrank while it was read: %lld of %lld bytes", input.Path().c_str(),
                         static_cast<long long>(r.bytesRead), static_cast<long long>(size)));
    if (driver.AddData(piece.data(), static_cast<std::int32_t>(n)) != S_OK) return driverFailed();
    // Advanced only after the driver took the piece, so a failure message names the offset where
    // the failing piece began.
    r.bytesRead += n;
    if (hooks.progress) hooks.progress(r.bytesRead);
  }
  if (driver.Flush() != S_OK) return driverFailed();
  counters();
  // Done therefore implies at least one picture in the output, even though no call failed.
  if (r.framesOut == 0)
    return fail("no MPEG-2 picture after a sequence header in " + input.Path() + ": nothing to transrate");
  r.status = TTransrateResult::Status::Done;
  return r;
}

}  // namespace

TTransrateFloor EstimateTransrateFloor(const TByteSource& input, const TTransrateHooks& hooks) {
  TTransrateOptions options;
  options.method = TTransrateMethod::Rank;
  options.bitrate = 1;  // every level of every picture cut
  // Only progress and cancel are passed on; the group hook and beforeCommit belong to a real run.
  TTransrateHooks quiet;
  quiet.progress = hooks.progress;
  quiet.cancel = hooks.cancel;
  const TTransrateResult r = DriveTransrate(
      input, options, quiet, [](const std::uint8_t*, std::size_t) { return true; }, [] { return std::string(); });
  TTransrateFloor floor;
  if (r.status != TTransrateResult::Status::Done) return floor;
  floor.bytes = r.bytesWritten;
  floor.seconds = r.seconds;
  floor.bitrate = r.AchievedBitrate();
  floor.known = floor.bitrate > 0;
  return floor;
}

TTransrateResult RunTransrate(const TByteSource& input, const std::string& outputPath, const TTransrateOptions& options,
                              const TTransrateHooks& hooks) {
  OutputFile out;
  if (!out.Open(outputPath)) {
    TTransrateResult r;
    r.error = out.Error();
    return r;
  }
  // The statistics are kept until the run has succeeded and written only
  // then (through the same safe path as the output): a failed run never
  // creates, truncates or removes the file they go to.
  std::string stats;
  TTransrateHooks inner = hooks;
  if (!options.statsPath.empty()) {
    stats = TransrateStatsHeader();
    // Wraps the caller's group hook instead of replacing it: the line is stored first, then the
    // hook is called.
    inner.group = [&](const TTransrateGroupInfo& g) {
      stats += TransrateStatsLine(g);
      if (hooks.group) hooks.group(g);
    };
  }
  TTransrateResult r = DriveTransrate(
      input, options, inner, [&](const std::uint8_t* data, std::size_t n) { return out.Append(data, n); },
      [&] { return out.Error(); });
  if (r.status != TTransrateResult::Status::Done) return r;
  // Writing the data is not yet success. The status goes back to Failed so that every early return
  // below reports a failure; only the end of the function sets Done again.
  r.status = TTransrateResult::Status::Failed;
  r.toStandardOutput = out.WritesToStandardOutput();
  if (hooks.beforeCommit) {
    r.error = hooks.beforeCommit();
    if (!r.error.empty()) return r;
  }
  // The statistics are committed before the output, so if they cannot be written the output has
  // not yet taken its name.
  if (!options.statsPath.empty()) {
    OutputFile file;
    if (!file.Open(options.statsPath) || !file.Append(stats.data(), stats.size()) || !file.Commit()) {
      r.error = file.Error() + "; " + outputPath + " was not written";
      return r;
    }
  }
  if (!out.Commit()) {
    r.error = out.Error();
    return r;
  }
  r.status = TTransrateResult::Status::Done;
  return r;
}

}  // namespace sv
