#include "container/PlaceMap.h"

#include <algorithm>

namespace sv {

TPlaceMap TPlaceMap::Identity(std::int64_t size) {
  TPlaceMap m;
  if (size > 0) m.Append(TFileOffset{0}, size);
  return m;
}

void TPlaceMap::Append(TFileOffset fileOffset, std::int64_t length) {
  if (length <= 0 || !fileOffset.Valid()) return;
  if (!FRuns.empty()) {
    TRun& last = FRuns.back();
    const std::int64_t lastPieceFile = last.file + (last.count - 1) * last.step;
    if (last.count == 1 && fileOffset.value == lastPieceFile + last.piece) {
      // Straight on in the file: one longer piece.
      last.piece += length;
      FStreamSize += length;
      return;
    }
    if (length == last.piece && fileOffset.value >= lastPieceFile + last.piece &&
        (last.count == 1 || fileOffset.value - lastPieceFile == last.step)) {
      if (last.count == 1) last.step = fileOffset.value - lastPieceFile;
      ++last.count;
      FStreamSize += length;
      return;
    }
  }
  FRuns.push_back(TRun{FStreamSize, fileOffset.value, length, length, 1});
  FStreamSize += length;
}

std::size_t TPlaceMap::RunAt(std::int64_t streamOffset) const {
  auto it = std::upper_bound(FRuns.begin(), FRuns.end(), streamOffset,
                             [](std::int64_t s, const TRun& r) { return s < r.stream; });
  return it == FRuns.begin() ? 0 : static_cast<std::size_t>(it - FRuns.begin() - 1);
}

TFileOffset TPlaceMap::FileOffset(std::int64_t streamOffset) const {
  TFileOffset at;
  ForEachPiece(streamOffset, 1, [&](TFileOffset file, std::int64_t, std::int64_t) { at = file; });
  return at;
}

std::vector<TFileRange> TPlaceMap::FileRanges(std::int64_t streamOffset, std::int64_t length) const {
  std::vector<TFileRange> ranges;
  ForEachPiece(streamOffset, length, [&](TFileOffset file, std::int64_t n, std::int64_t) {
    if (!ranges.empty() && ranges.back().offset.value + ranges.back().length == file.value)
      ranges.back().length += n;
    else
      ranges.push_back(TFileRange{file, n});
  });
  return ranges;
}

std::int64_t TPlaceMap::StreamOffset(TFileOffset fileOffset) const {
  // Runs are in stream order and, for what the demuxers build, in file
  // order too: find the last run starting at or before the byte.
  auto it = std::upper_bound(FRuns.begin(), FRuns.end(), fileOffset.value,
                             [](std::int64_t f, const TRun& r) { return f < r.file; });
  if (it == FRuns.begin()) return -1;
  const TRun& run = *(it - 1);
  const std::int64_t from = fileOffset.value - run.file;
  const std::int64_t k = run.step > 0 ? from / run.step : 0;
  if (k >= run.count) return -1;
  const std::int64_t within = from - k * run.step;
  if (within >= run.piece) return -1;
  return run.stream + k * run.piece + within;
}

}  // namespace sv
