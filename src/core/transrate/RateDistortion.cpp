#include "transrate/RateDistortion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "headers/Headers.h"

namespace sv::rd {


namespace {
// Slopes from 2^-6 up: lower ones are all "nearly nothing" and share bucket 0.
constexpr int kLowestOctave = -6;

// Mantissa bits (of a double) at which each sixth of an octave begins:
// (2^(k/6) - 1) * 2^52 for k = 1..5.
constexpr std::uint64_t kSixths[5] = {
    0x1F59AC3C7D6C0ull,  // 2^(1/6)
    0x428A2F98D728Bull,  // 2^(2/6)
    0x6A09E667F3BCDull,  // 2^(3/6)
    0x965FEA53D6E3Cull,  // 2^(4/6)
    0xC823E074EC129ull,  // 2^(5/6)
};
static_assert(kBucketsPerOctave == 6);

// floor(6 log2(slope)) from the bits of the double: the exponent gives the
// octave, the mantissa the sixth (one compare each, no log).
inline int SixthOctaves(double slope) {
  std::uint64_t bits;
  std::memcpy(&bits, &slope, 8);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
  const std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int sixth = 0;
  for (std::uint64_t t : kSixths) sixth += mantissa >= t;
  return exponent * kBucketsPerOctave + sixth;
}
}  // namespace

std::uint8_t SlopeBucket(double slope) {
  if (!(slope >= std::ldexp(1.0, kLowestOctave))) return 0;  // also NaN and the subnormal range
  if (!(slope < std::ldexp(1.0, 40))) return kMandatory - 1;
  const int b = SixthOctaves(slope) - kLowestOctave * kBucketsPerOctave;
  return static_cast<std::uint8_t>(std::clamp(b, 0, kMandatory - 1));
}

std::int32_t WeightOffset(double weight) {
  if (!(weight > 1)) return 0;
  return static_cast<std::int32_t>(std::lround(std::log2(weight) * kBucketsPerOctave));
}

void BlockBuckets(const std::uint8_t* widths, const std::uint64_t* distortion, double scale, int count, int minKeep,
                  std::uint8_t* buckets, std::int64_t* bucketBits) {
  minKeep = std::clamp(minKeep, 0, count);
  for (int j = 0; j < minKeep; ++j) {
    buckets[j] = kMandatory;
    bucketBits[kMandatory] += widths[j];
  }
  const int n = std::min(count, 64);
  for (int j = n; j < count; ++j) {
    buckets[j] = 0;
    bucketBits[0] += widths[j];
  }
  if (minKeep >= n) return;
  // A segment's bucket from its energy and bits; one without bits costs
  // nothing to keep.
  auto segmentBucket = [scale](std::int64_t dk, std::int64_t dr) -> std::uint8_t {
    return dr > 0 ? SlopeBucket(static_cast<double>(dk) * scale / static_cast<double>(dr)) : kMandatory - 1;
  };
  if (n - minKeep == 1) {  // the common short block: one segment
    const std::uint8_t b = segmentBucket(static_cast<std::int64_t>(distortion[minKeep]), widths[minKeep]);
    buckets[minKeep] = b;
    bucketBits[b] += widths[minKeep];
    return;
  }
  if (n - minKeep == 2) {
    // Two codes: the hull below with its one test written out (the middle
    // point stays when the slope into it is above the slope out of it).
    const std::int64_t r1 = widths[minKeep], k1 = static_cast<std::int64_t>(distortion[minKeep]);
    const std::int64_t r2 = r1 + widths[minKeep + 1], k2 = k1 + static_cast<std::int64_t>(distortion[minKeep + 1]);
    if (k1 * (r2 - r1) <= (k2 - k1) * r1) {
      const std::uint8_t b = segmentBucket(k2, r2);
      buckets[minKeep] = buckets[minKeep + 1] = b;
      bucketBits[b] += r2;
    } else {
      const std::uint8_t b1 = segmentBucket(k1, r1), b2 = segmentBucket(k2 - k1, r2 - r1);
      buckets[minKeep] = b1;
      buckets[minKeep + 1] = b2;
      bucketBits[b1] += r1;
      bucketBits[b2] += r2 - r1;
    }
    return;
  }
  // Points m = minKeep..n: keep the first m codes; r = bits kept past the
  // mandatory ones, k = energy kept. One pass builds the upper concave hull
  // of (r, k) from the point that keeps the mandatory codes: the slopes of
  // its segments (energy per bit) fall from one to the next. The last point
  // goes when the slope into it is not above the slope out of it,
  // cross-multiplied in integers (r stays below 2^11 and k below 2^51, so
  // the products stay below 2^63).
  //
  // The last two points live in registers and the first removal is decided
  // without a branch (it is as likely as not), so a code costs a few
  // dependent instructions; further removals are rare and take a loop.
  // The first point never goes. Two spare entries below it are what the
  // registers hold while fewer than three points are on the hull.
  std::int64_t hrStore[67], hkStore[67];
  std::int64_t* hr = hrStore + 2;
  std::int64_t* hk = hkStore + 2;
  int hm[65];
  hr[-2] = hr[-1] = hr[0] = 0;
  hk[-2] = hk[-1] = hk[0] = 0;
  hm[0] = minKeep;
  int h = 1;                     // points on the hull
  std::int64_t pr = 0, pk = 0;   // point h - 2
  std::int64_t br = 0, bk = 0;   // point h - 1
  std::int64_t r = 0, k = 0;
  for (int m = minKeep; m < n; ++m) {
    r += widths[m];
    k += static_cast<std::int64_t>(distortion[m]);
    const std::int64_t qr = hr[h - 3], qk = hk[h - 3];  // point h - 3, should h - 1 go
    const bool drop = (h >= 2) & ((bk - pk) * (r - br) <= (k - bk) * (br - pr));
    h -= drop;
#if defined(__x86_64__)
    // Conditional moves: GCC turns the selects below into a jump, which
    // goes either way about as often here.
    asm("test %[d], %[d]\n\tcmovne %[pr], %[br]\n\tcmovne %[pk], %[bk]\n\tcmovne %[qr], %[pr]\n\tcmovne %[qk], %[pk]"
        : [br] "+r"(br), [bk] "+r"(bk), [pr] "+r"(pr), [pk] "+r"(pk)
        : [d] "r"(static_cast<int>(drop)), [qr] "r"(qr), [qk] "r"(qk)
        : "cc");
#else
    br = drop ? pr : br;
    bk = drop ? pk : bk;
    pr = drop ? qr : pr;
    pk = drop ? qk : pk;
#endif
    while (h >= 2 && (bk - pk) * (r - br) <= (k - bk) * (br - pr)) {
      --h;
      br = pr;
      bk = pk;
      pr = hr[h - 2];
      pk = hk[h - 2];
    }
    hr[h] = r;
    hk[h] = k;
    hm[h] = m + 1;
    ++h;
    pr = br;
    pk = bk;
    br = r;
    bk = k;
  }
  for (int i = 0; i + 1 < h; ++i) {
    const std::int64_t dr = hr[i + 1] - hr[i];
    const std::uint8_t bucket = segmentBucket(hk[i + 1] - hk[i], dr);
    bucketBits[bucket] += dr;
    const int from = hm[i], to = hm[i + 1];
    buckets[from] = bucket;  // most segments are one code
    for (int j = from + 1; j < to; ++j) buckets[j] = bucket;
  }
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
