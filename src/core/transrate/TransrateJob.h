#pragma once
// One transrate run over a whole file, shared by the CLI command and the
// program's Tools > Transrate: the checks before any output exists, the
// driver fed in pieces, the output written under a temporary name and put
// in place only when everything went through, and a result that says what
// happened.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "transrate/MPEG2VideoTransrateClass.h"

namespace sv {

class TByteSource;

struct TTransrateOptions {
  std::int64_t bitrate = 5000000;
  TTransrateMethod method = TTransrateMethod::RateDistortion;
  // The rate-distortion method may requantise a macroblock where that
  // costs less than dropping its codes.
  bool requantise = true;
  std::int32_t threads = 0;  // 0: one per core
  // Per group statistics as CSV, written only when the run went through
  // (empty: none).
  std::string statsPath;
  // A transport stream written without its null packets, at muxRate (0:
  // the least that keeps every packet on time), PCRs restamped.
  bool dropNull = false;
  std::int64_t muxRate = 0;
  static constexpr std::int64_t kPieceSize = 0x200000;
};

struct TTransrateResult {
  enum class Status { Done, Cancelled, Failed };
  Status status = Status::Failed;
  std::string error;  // for Failed
  std::int64_t bytesRead = 0;
  std::int64_t bytesWritten = 0;
  std::int64_t framesIn = 0;
  std::int64_t framesOut = 0;
  std::int64_t groups = 0;
  std::int64_t overBudgetGroups = 0;
  std::int64_t framesBeforeSequence = 0;
  std::int64_t droppedBytes = 0;
  double fps = 0;
  double seconds = 0;  // what the pictures show for, each sequence at its own frame rate
  bool toStandardOutput = false;  // the output went to stdout
  // Bits per second of the output over the pictures it holds.
  double AchievedBitrate() const {
    if (seconds > 0) return static_cast<double>(bytesWritten) * 8 / seconds;
    return framesOut > 0 && fps > 0 ? static_cast<double>(bytesWritten) * 8 * fps / static_cast<double>(framesOut) : 0;
  }
  // The warnings a user must see beside a successful result, one per line
  // (empty when there are none).
  std::string Warnings(std::int64_t requestedBitrate) const;
  // What is worth knowing but no fault: groups over their own share in an
  // output that is within the rate as a whole ("" when none).
  std::string Notes(std::int64_t requestedBitrate) const;
};

struct TTransrateHooks {
  std::function<void(std::int64_t bytesRead)> progress;  // after each piece
  TTransrateGroupFunctionObj group;                      // after each group
  const std::atomic<bool>* cancel = nullptr;             // stops between pieces
  // After the last byte is written and before the output takes its name:
  // an error message fails the run (and no output is left), "" goes on.
  std::function<std::string()> beforeCommit;
};

// A bitrate as people write it: "4000000", "4M", "4.5 Mbit/s", "800k",
// "800 kbps", "1.2e6". nullopt for anything else (or below 1 bit/s).
std::optional<std::int64_t> ParseBitrate(const std::string& text);

// Why an output (and a statistics file, when named) cannot be written for
// this input: one of them is the input, or they are one file. "" when fine.
std::string TransratePathsError(const std::string& input, const std::string& output, const std::string& statsPath);

// The header of the statistics CSV and one group's line.
std::string TransrateStatsHeader();
std::string TransrateStatsLine(const TTransrateGroupInfo& group);

// The least a transrate can reach by dropping codes: every picture cut to
// its headers, motion vectors and the codes no cut removes (the rank
// method with every coefficient level cut). Found by running that cut over
// the whole stream, output discarded.
struct TTransrateFloor {
  bool known = false;  // false: cancelled, or nothing to transrate
  double bitrate = 0;  // bits per second over the pictures' time
  std::int64_t bytes = 0;
  double seconds = 0;
  // A rate to suggest in its place: a tenth above the floor, rounded up to
  // 100 kbit/s.
  std::int64_t Suggested() const;
};
TTransrateFloor EstimateTransrateFloor(const TByteSource& input, const TTransrateHooks& hooks = {});

TTransrateResult RunTransrate(const TByteSource& input, const std::string& outputPath, const TTransrateOptions& options,
                              const TTransrateHooks& hooks = {});

}  // namespace sv
