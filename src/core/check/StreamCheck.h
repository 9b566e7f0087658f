#pragma once
// The stream's problems as one list: what the buffer model finds at the
// stream's own rate and buffer, or at a rate and buffer the user gives (what
// a disc or a broadcast slot allows).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check/SyntaxCheck.h"
#include "container/Demux.h"

namespace sv {

class TByteSource;
struct TPictureEntry;
struct TStreamSummary;

struct TCheckProblem {
  std::string severity;       // "error", "warning", "info"
  std::string rule;           // e.g. "vbv-underflow"
  std::int64_t picture = -1;  // coded order; -1 for the stream as a whole
  std::int64_t offset = -1;   // the packet to show: the picture's start code, or the unit's
  std::string message;
  std::int64_t bit = -1;  // the element in the file, in bits (-1: the picture or stream as a whole)
  std::int64_t bits = 0;  // its width
  // The sequence element a stream-wide rule rests on ("bit_rate_value"),
  // placed in the file when the file is at hand; empty otherwise.
  std::string element;
  // Where it is in the file when the stream is in a container (-1 otherwise):
  // the container layer's problems have only this place.
  std::int64_t fileOffset = -1;
};

// The container layer's problems (transport and program stream rules), in
// the list's form, before the video's.
std::vector<TCheckProblem> ContainerProblems(const container::TContainerScan& scan);

// Severities in the order a list sorts them.
int SeverityRank(const std::string& severity);

struct TCheckOptions {
  double bitRate = 0;     // 0: the sequence header's
  double bufferBits = 0;  // 0: the sequence header's
};

// The level's limits and the buffer, from the picture table alone.
std::vector<TCheckProblem> CheckStream(const TStreamSummary& summary, const std::vector<TPictureEntry>& table,
                                       const TCheckOptions& options);

// Everything: the above, the order of the pictures and the walk of every
// header and slice (SyntaxCheck.h), by picture. progress (optional) gets
// the pictures walked so far and may stop the walk by returning false.
// found (optional) sees each problem of the walk as it is met.
std::vector<TCheckProblem> CheckStream(const TByteSource& file, const TStreamSummary& summary,
                                       const std::vector<TPictureEntry>& table, const TCheckOptions& options,
                                       const std::function<bool(std::size_t)>& progress = {},
                                       const std::function<void(const TCheckProblem&)>& found = {},
                                       const TPictureMacroblocksFn& eachPicture = {});

// The buffer's fullness before each picture leaves it, by the model the
// check uses (constant rate from vbv_delay values at the stream's own rate,
// else the leaky bucket), and the buffer's size; empty when the stream
// declares no rate or buffer.
struct TBufferReport;
TBufferReport StreamBuffer(const TStreamSummary& summary, const std::vector<TPictureEntry>& table,
                           const TCheckOptions& options, double* bufferBits = nullptr, bool* constant = nullptr);

// A transrated copy's buffer at the rate it was made for, with the buffer
// size its sequence header declares, in one line: "Check at 4000000 bit/s
// with a 1835008-bit buffer: no problems found." (or the problems' count
// and the first). Empty when the copy cannot be read (standard output).
std::string TransratedVerdict(const std::string& path, std::int64_t bitRate);

// One line per problem and a closing count, as the CLI prints them.
std::string ProblemLines(const std::vector<TCheckProblem>& problems);
// "No problems found." / "1 problem found (errors)." / "5 problems found (2
// errors, 3 warnings)."; then " 2 notes." when there are notes (information).
std::string ProblemCount(const std::vector<TCheckProblem>& problems);

std::vector<TCheckProblem> CheckBuffer(const TStreamSummary& summary, const std::vector<TPictureEntry>& table,
                                       const TCheckOptions& options);

}  // namespace sv
