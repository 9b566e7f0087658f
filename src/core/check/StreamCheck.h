#pragma once
// The stream's problems as one list: what the buffer model finds at the
// stream's own rate and buffer, or at a rate and buffer the user gives (what
// a disc or a broadcast slot allows).
#include <cstdint>
#include <string>
#include <vector>

namespace sv {

struct TPictureEntry;
struct TStreamSummary;

struct TCheckProblem {
  std::string severity;       // "error", "warning", "info"
  std::string rule;           // e.g. "vbv-underflow"
  std::int64_t picture = -1;  // coded order; -1 for the stream as a whole
  std::int64_t offset = -1;   // the picture's start code
  std::string message;
};

struct TCheckOptions {
  double bitRate = 0;     // 0: the sequence header's
  double bufferBits = 0;  // 0: the sequence header's
};

// Everything below, in one list: the level's limits, then the buffer.
std::vector<TCheckProblem> CheckStream(const TStreamSummary& summary, const std::vector<TPictureEntry>& table,
                                       const TCheckOptions& options);

std::vector<TCheckProblem> CheckBuffer(const TStreamSummary& summary, const std::vector<TPictureEntry>& table,
                                       const TCheckOptions& options);

}  // namespace sv
