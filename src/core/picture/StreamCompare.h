#pragma once
// Two streams of the same picture size compared picture by picture (a
// transrated copy against its source): pairs by coded index while the types
// agree, otherwise by display order; per pair the PSNR of Y, U and V.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "document/PictureTable.h"
#include "document/StreamSummary.h"
#include "picture/PictureDecoder.h"

namespace sv {

struct TComparedPicture {
  std::int64_t coded = -1;    // in A
  std::int64_t codedB = -1;   // its pair in B
  std::uint32_t display = 0;  // in A
  int type = 0;               // in A
  TPlanePsnr psnr;            // negative planes: identical
  // Not empty when the pair was not compared, and why (a picture the
  // decoder cannot give, pictures of different sizes); psnr is then unset.
  std::string notCompared;
  bool Compared() const { return notCompared.empty(); }
};

struct TCompareSetup {
  std::vector<TPictureEntry> a, b;
  bool byDisplay = false;  // the types or counts differ
  std::int64_t pairs = 0;  // pictures compared (up to the shorter stream)
  std::string warning;     // about counts or types, for the user
};

// Checks that the two streams can be compared (same size and chroma
// format) and how they pair; false with error set when they cannot.
bool PrepareCompare(const TStreamSummary& sa, std::vector<TPictureEntry> a, const TStreamSummary& sb,
                    std::vector<TPictureEntry> b, TCompareSetup& setup, std::string& error);

// Decodes both streams (B on a second thread) and hands each pair's result
// to each, in order, compared or not (a pair either stream cannot decode,
// or whose pictures differ in size or chroma format, says why). False with
// error set only when cancel was raised.
bool RunCompare(const TByteSource& fileA, const TByteSource& fileB, const TCompareSetup& setup,
                const std::function<void(const TComparedPicture&)>& each, std::string& error,
                const std::atomic<bool>* cancel = nullptr);

// The compared pictures by coded index, worst first: lowest PSNR Y first,
// pictures found identical (a negative value) last, pictures not compared
// (NaN) left out; equal values keep coded order.
std::vector<std::size_t> WorstFirst(const std::vector<float>& psnrY);

}  // namespace sv
