#pragma once
// Where the elementary stream's bytes lie in the file. A plain file is one
// range; in a container the stream is cut into the payloads of its packets,
// so one element can straddle two packets with headers between.
//
// Two kinds of place, kept apart by type: a place in the elementary stream
// (what the index, the trees and the check count in, a plain std::int64_t
// everywhere as before) and a place in the file (TFileOffset), which only
// this map gives.
#include <algorithm>
#include <compare>
#include <cstdint>
#include <vector>

namespace sv {

// A byte of the file, distinct from a byte of the elementary stream.
struct TFileOffset {
  std::int64_t value = -1;
  bool Valid() const { return value >= 0; }
  auto operator<=>(const TFileOffset&) const = default;
};

struct TFileRange {
  TFileOffset offset;
  std::int64_t length = 0;
  bool operator==(const TFileRange&) const = default;
};

class TPlaceMap {
 public:
  // The plain file: stream byte n is file byte n.
  static TPlaceMap Identity(std::int64_t size);

  // The next `length` bytes of the stream lie at fileOffset. Pieces that
  // repeat at a fixed step (a packet's payload after each header) are kept
  // as one run, so the map stays small for long files.
  void Append(TFileOffset fileOffset, std::int64_t length);

  std::int64_t StreamSize() const { return FStreamSize; }
  // The file byte that holds stream byte `streamOffset` (invalid past the end).
  TFileOffset FileOffset(std::int64_t streamOffset) const;
  // The file ranges that hold [streamOffset, streamOffset + length), in
  // stream order, clipped to the stream's end.
  std::vector<TFileRange> FileRanges(std::int64_t streamOffset, std::int64_t length) const;
  // The stream byte at fileOffset, or -1 when that file byte carries none
  // of the stream (a container header, another stream's packet).
  std::int64_t StreamOffset(TFileOffset fileOffset) const;
  // Calls fn(fileOffset, length, streamOffset) for each piece of
  // [streamOffset, streamOffset + length), in order.
  template <class F>
  void ForEachPiece(std::int64_t streamOffset, std::int64_t length, F&& fn) const;

  std::size_t Runs() const { return FRuns.size(); }
  std::size_t MemoryBytes() const { return FRuns.capacity() * sizeof(TRun); }

 private:
  // count pieces of `piece` bytes; piece k starts at file + k * step.
  struct TRun {
    std::int64_t stream = 0;
    std::int64_t file = 0;
    std::int64_t piece = 0;
    std::int64_t step = 0;
    std::int64_t count = 0;
    std::int64_t End() const { return stream + piece * count; }
  };
  std::size_t RunAt(std::int64_t streamOffset) const;
  std::vector<TRun> FRuns;
  std::int64_t FStreamSize = 0;
};

template <class F>
void TPlaceMap::ForEachPiece(std::int64_t streamOffset, std::int64_t length, F&& fn) const {
  if (streamOffset < 0 || length <= 0 || streamOffset >= FStreamSize) return;
  std::int64_t end = streamOffset + length;
  if (end > FStreamSize) end = FStreamSize;
  for (std::size_t r = RunAt(streamOffset); r < FRuns.size() && streamOffset < end; ++r) {
    const TRun& run = FRuns[r];
    std::int64_t k = (streamOffset - run.stream) / run.piece;
    for (; k < run.count && streamOffset < end; ++k) {
      const std::int64_t pieceStart = run.stream + k * run.piece;
      const std::int64_t within = streamOffset - pieceStart;
      const std::int64_t n = std::min(run.piece - within, end - streamOffset);
      fn(TFileOffset{run.file + k * run.step + within}, n, streamOffset);
      streamOffset += n;
    }
  }
}

}  // namespace sv
