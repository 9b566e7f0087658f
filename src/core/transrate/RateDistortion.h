#pragma once
// Rate-distortion cut points. A cut keeps a prefix of each block's AC codes;
// which prefix is chosen by a slope: the distortion removed per bit spent
// when a run of codes is kept. Every code gets the slope bucket of the lower
// convex hull segment it lies on, so the buckets never rise along a block
// and "keep the codes whose bucket is at least t" is always a prefix. A
// frame's codes then come down to a histogram of bits by bucket, and a group
// is fitted to its budget by one threshold on those histograms (distortion
// of pictures that others predict from weighs more: their buckets are
// shifted up by an offset per frame).
#include <array>
#include <cstdint>
#include <vector>

namespace sv::rd {

inline constexpr int kBuckets = 256;
// Codes a cut must keep (a non-intra block's first code).
inline constexpr std::uint8_t kMandatory = 255;
// Bucket resolution: slopes within 1/6 octave (12%) share a bucket; the
// buckets span slopes from 2^-6 to 2^36, which holds everything from a
// level-1 code at the finest quantiser to a saturated one at the coarsest.
// (Bucket 0 also takes everything below, kMandatory - 1 everything above.)
inline constexpr int kBucketsPerOctave = 6;

// The bucket of a slope (distortion per bit); 0 for slopes at or below the
// smallest bucket, kMandatory - 1 at most.
std::uint8_t SlopeBucket(double slope);

// Buckets of one block's ranked codes: widths and distortions (the energy
// each code's coefficient adds back, in units of scale) of count codes, of
// which the first minKeep must be kept. Each code's width is added to
// bucketBits at its bucket. Each distortion must stay below 2^45, so that a
// block's sums times its bits fit in 63 bits.
void BlockBuckets(const std::uint8_t* widths, const std::uint64_t* distortion, double scale, int count, int minKeep,
                  std::uint8_t* buckets, std::int64_t* bucketBits);

// Bucket offset of a distortion weight (1 = no offset).
std::int32_t WeightOffset(double weight);

// One frame's part in a group allocation.
struct TFrameBits {
  std::int64_t fixedBits = 0;                 // bits no threshold removes
  std::array<std::int64_t, kBuckets> bits{};  // bits of the codes by bucket
  std::int32_t offset = 0;                    // WeightOffset of the frame
};

struct TAllocation {
  // Per frame: codes whose bucket is at least this are kept (0 keeps all).
  std::vector<std::int32_t> thresholds;
  std::int64_t bits = 0;  // what the group comes to
  bool over = false;      // even the mandatory bits exceed the budget
};

// The least weighted distortion that fits budget: one threshold for the
// group (shifted by each frame's offset), then frames in order take one
// bucket more while the budget allows.
TAllocation Allocate(const std::vector<TFrameBits>& frames, std::int64_t budget);

}  // namespace sv::rd
