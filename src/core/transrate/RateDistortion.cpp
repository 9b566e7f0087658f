#include "transrate/RateDistortion.h"

#include <algorithm>
#include <cmath>

namespace sv::rd {

const std::uint8_t kScan[2][64] = {
    {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
     41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
     30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63},
    {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
     4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
     52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63},
};

const std::uint8_t kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,
};

std::int32_t QuantiserScale(std::int32_t qScaleType, std::int32_t code) {
  static constexpr std::uint8_t kNonLinear[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12,
                                                  14, 16, 18, 20, 22, 24, 28, 32, 36, 40, 44,
                                                  48, 52, 56, 64, 72, 80, 88, 96, 104, 112};
  code &= 31;
  return qScaleType ? kNonLinear[code] : 2 * code;
}

namespace {
// Slopes from 2^-6 up: lower ones are all "nearly nothing" and share bucket 0.
constexpr double kLowestOctave = -6.0;
}  // namespace

std::uint8_t SlopeBucket(double slope) {
  if (!(slope > 0)) return 0;
  const double b = (std::log2(slope) - kLowestOctave) * kBucketsPerOctave;
  if (b <= 0) return 0;
  if (b >= kMandatory - 1) return kMandatory - 1;
  return static_cast<std::uint8_t>(b);
}

std::int32_t WeightOffset(double weight) {
  if (!(weight > 1)) return 0;
  return static_cast<std::int32_t>(std::lround(std::log2(weight) * kBucketsPerOctave));
}

void BlockBuckets(const std::uint8_t* widths, const float* distortion, int count, int minKeep,
                  std::uint8_t* buckets) {
  minKeep = std::clamp(minKeep, 0, count);
  for (int j = 0; j < minKeep; ++j) buckets[j] = kMandatory;
  if (minKeep == count) return;
  // Points m = minKeep..count: keep the first m codes; rate r[m] = bits
  // kept, distortion d[m] = energy of the codes dropped.
  double r[65], d[65];
  int hull[65];
  const int n = std::min(count, 64);
  r[0] = 0;
  for (int m = 0; m < n; ++m) r[m + 1] = r[m] + widths[m];
  d[n] = 0;
  for (int m = n - 1; m >= 0; --m) d[m] = d[m + 1] + distortion[m];
  auto slope = [&](int a, int b) { return (d[a] - d[b]) / (r[b] - r[a]); };
  // Lower convex hull from the point that keeps the mandatory codes: the
  // slopes of its segments fall from one to the next.
  int h = 0;
  hull[h++] = minKeep;
  for (int m = minKeep + 1; m <= n; ++m) {
    while (h >= 2 && slope(hull[h - 2], hull[h - 1]) <= slope(hull[h - 1], m)) --h;
    hull[h++] = m;
  }
  for (int k = 0; k + 1 < h; ++k) {
    const std::uint8_t b = SlopeBucket(slope(hull[k], hull[k + 1]));
    for (int j = hull[k]; j < hull[k + 1]; ++j) buckets[j] = b;
  }
  for (int j = n; j < count; ++j) buckets[j] = 0;
}

TAllocation Allocate(const std::vector<TFrameBits>& frames, std::int64_t budget) {
  const std::size_t n = frames.size();
  TAllocation a;
  a.thresholds.assign(n, 0);
  if (n == 0) return a;
  // Per frame: bits kept at local threshold t = fixed + suffix[t].
  std::vector<std::array<std::int64_t, kBuckets + 1>> suffix(n);
  std::int32_t lo = INT32_MAX, hi = 0;
  for (std::size_t f = 0; f < n; ++f) {
    auto& s = suffix[f];
    s[kBuckets] = frames[f].fixedBits;
    for (int b = kBuckets - 1; b >= 0; --b) s[b] = s[b + 1] + frames[f].bits[b];
    lo = std::min(lo, frames[f].offset);
    hi = std::max(hi, frames[f].offset + kMandatory);
  }
  auto local = [&](std::size_t f, std::int32_t t) { return std::clamp(t - frames[f].offset, 0, int{kMandatory}); };
  auto total = [&](std::int32_t t) {
    std::int64_t sum = 0;
    for (std::size_t f = 0; f < n; ++f) sum += suffix[f][local(f, t)];
    return sum;
  };
  std::int32_t t = lo;
  std::int64_t sum = total(t);
  while (sum > budget && t < hi) sum = total(++t);
  for (std::size_t f = 0; f < n; ++f) a.thresholds[f] = local(f, t);
  if (sum > budget) {
    a.over = true;
  } else {
    // Frame by frame, one bucket more where it still fits.
    for (std::size_t f = 0; f < n; ++f) {
      const std::int32_t cur = a.thresholds[f];
      if (cur == 0) continue;
      const std::int64_t more = suffix[f][cur - 1] - suffix[f][cur];
      if (sum + more <= budget) {
        sum += more;
        a.thresholds[f] = cur - 1;
      }
    }
  }
  a.bits = sum;
  return a;
}

}  // namespace sv::rd
