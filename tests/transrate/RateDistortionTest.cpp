// The rate-distortion allocation against a brute-force search over every
// combination of cut points of a tiny group.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "transrate/RateDistortion.h"

namespace sv::rd {
namespace {

struct Block {
  int frame;
  int minKeep;
  std::vector<std::uint8_t> widths;
  std::vector<std::uint64_t> distortion;
  std::vector<std::uint8_t> buckets;
};

// Distortions are handed over in sixteenths.
constexpr double kScale = 1.0 / 16;

struct Group {
  std::vector<Block> blocks;
  std::vector<double> weights;      // per frame
  std::vector<std::int64_t> fixed;  // per frame
};

// Random blocks whose codes' slopes are distinct powers of 4 (so buckets
// never merge two of them), falling along each block; frame weights are
// powers of 2, so weighted slopes keep their order exactly.
Group MakeGroup(std::mt19937& rng) {
  Group g;
  const int frames = 3;
  g.weights = {4, 2, 1};
  g.fixed = {100, 60, 40};
  // Within the buckets' span, 2^-6 to 2^36.
  std::vector<int> exponents(21);
  for (int i = 0; i < 21; ++i) exponents[static_cast<std::size_t>(i)] = i - 2;
  std::shuffle(exponents.begin(), exponents.end(), rng);
  std::size_t next = 0;
  for (int f = 0; f < frames; ++f) {
    for (int b = 0; b < 2; ++b) {
      Block blk;
      blk.frame = f;
      const int count = 1 + static_cast<int>(rng() % 3);
      blk.minKeep = (f == 1 && b == 0) ? 1 : 0;
      std::vector<int> ex(exponents.begin() + static_cast<std::ptrdiff_t>(next),
                          exponents.begin() + static_cast<std::ptrdiff_t>(next) + count);
      next += static_cast<std::size_t>(count);
      std::sort(ex.rbegin(), ex.rend());
      for (int e : ex) {
        const int w = 2 + static_cast<int>(rng() % 10);
        blk.widths.push_back(static_cast<std::uint8_t>(w));
        blk.distortion.push_back(static_cast<std::uint64_t>(std::pow(4.0, e + 2)) * static_cast<std::uint64_t>(w));
      }
      blk.buckets.resize(blk.widths.size());
      std::array<std::int64_t, kBuckets> bits{};
      BlockBuckets(blk.widths.data(), blk.distortion.data(), kScale, count, blk.minKeep, blk.buckets.data(),
                   bits.data());
      g.blocks.push_back(blk);
    }
  }
  return g;
}

struct Outcome {
  std::int64_t bits;
  double distortion;
};

Outcome Evaluate(const Group& g, const std::vector<int>& keep) {
  Outcome o{0, 0};
  for (auto f : g.fixed) o.bits += f;
  for (std::size_t i = 0; i < g.blocks.size(); ++i) {
    const Block& b = g.blocks[i];
    for (std::size_t j = 0; j < b.widths.size(); ++j) {
      if (static_cast<int>(j) < keep[i])
        o.bits += b.widths[j];
      else
        o.distortion += g.weights[static_cast<std::size_t>(b.frame)] * static_cast<double>(b.distortion[j]) * kScale;
    }
  }
  return o;
}

// Every combination of cut points (each block keeps minKeep..count codes).
std::vector<Outcome> AllCombinations(const Group& g) {
  std::vector<Outcome> all;
  std::vector<int> keep(g.blocks.size());
  for (std::size_t i = 0; i < keep.size(); ++i) keep[i] = g.blocks[i].minKeep;
  for (;;) {
    all.push_back(Evaluate(g, keep));
    std::size_t i = 0;
    for (; i < keep.size(); ++i) {
      if (keep[i] < static_cast<int>(g.blocks[i].widths.size())) {
        ++keep[i];
        break;
      }
      keep[i] = g.blocks[i].minKeep;
    }
    if (i == keep.size()) return all;
  }
}

Outcome Allocated(const Group& g, std::int64_t budget, bool* over) {
  std::vector<TFrameBits> frames(g.weights.size());
  for (std::size_t f = 0; f < frames.size(); ++f) {
    frames[f].fixedBits = g.fixed[f];
    frames[f].offset = WeightOffset(g.weights[f]);
  }
  for (const Block& b : g.blocks)
    for (std::size_t j = 0; j < b.widths.size(); ++j)
      frames[static_cast<std::size_t>(b.frame)].bits[b.buckets[j]] += b.widths[j];
  const TAllocation a = Allocate(frames, budget);
  std::vector<int> keep;
  for (const Block& b : g.blocks) {
    int k = 0;
    while (k < static_cast<int>(b.buckets.size()) &&
           b.buckets[static_cast<std::size_t>(k)] >= a.thresholds[static_cast<std::size_t>(b.frame)])
      ++k;
    keep.push_back(k);
  }
  const Outcome o = Evaluate(g, keep);
  EXPECT_EQ(o.bits, a.bits);
  *over = a.over;
  return o;
}

TEST(RateDistortion, BucketsFallAlongABlockAndKeepTheMandatoryCodes) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const int count = 1 + static_cast<int>(rng() % 64);
    std::vector<std::uint8_t> widths(static_cast<std::size_t>(count)), buckets(static_cast<std::size_t>(count));
    std::vector<std::uint64_t> distortion(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j) {
      // Real codes take 2 to 24 bits; a width of 0 must not upset the hull.
      widths[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(rng() % 50 == 0 ? 0 : 2 + rng() % 23);
      // Up to the largest a code can bring: ((2 * 255 + 1) * 255)^2.
      const std::uint64_t v = rng() % 2 == 0 ? rng() % 1000 : rng() % 130305;
      distortion[static_cast<std::size_t>(j)] = rng() % 5 == 0 ? 0 : v * v;
    }
    const int minKeep = static_cast<int>(rng() % 2);
    std::array<std::int64_t, kBuckets> bits{}, counted{};
    BlockBuckets(widths.data(), distortion.data(), 1.0 / 7, count, minKeep, buckets.data(), bits.data());
    for (int j = 0; j < count; ++j) {
      const std::uint8_t b = buckets[static_cast<std::size_t>(j)];
      EXPECT_EQ(b == kMandatory, j < minKeep);
      EXPECT_TRUE(j == 0 || b <= buckets[static_cast<std::size_t>(j - 1)]);
      counted[b] += widths[static_cast<std::size_t>(j)];
    }
    EXPECT_EQ(bits, counted) << "the bits by bucket are the codes' widths at their buckets";
  }
}

// At every budget the allocation fits, and at the rates where a Lagrangian
// solution exists (the vertices of the lower convex hull of all
// combinations) its distortion is the brute-force optimum.
TEST(RateDistortion, AllocationAgreesWithBruteForce) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 40; ++round) {
    const Group g = MakeGroup(rng);
    std::vector<Outcome> all = AllCombinations(g);
    std::sort(all.begin(), all.end(), [](const Outcome& a, const Outcome& b) {
      return a.bits != b.bits ? a.bits < b.bits : a.distortion < b.distortion;
    });
    // Best distortion at each rate or below.
    std::vector<Outcome> front;
    for (const Outcome& o : all)
      if (front.empty() || o.distortion < front.back().distortion) front.push_back(o);
    // Lower convex hull of the front.
    std::vector<Outcome> hull;
    for (const Outcome& o : front) {
      while (hull.size() >= 2) {
        const Outcome& a = hull[hull.size() - 2];
        const Outcome& b = hull.back();
        const double cross = (static_cast<double>(b.bits - a.bits) * (o.distortion - a.distortion)) -
                             ((b.distortion - a.distortion) * static_cast<double>(o.bits - a.bits));
        if (cross <= 0)
          hull.pop_back();
        else
          break;
      }
      hull.push_back(o);
    }
    for (const Outcome& v : hull) {
      bool over = false;
      const Outcome a = Allocated(g, v.bits, &over);
      EXPECT_FALSE(over);
      EXPECT_LE(a.bits, v.bits) << "round " << round;
      EXPECT_NEAR(a.distortion, v.distortion, 1e-6 * (1 + v.distortion)) << "round " << round << " budget " << v.bits;
    }
    // Between vertices: within budget, and never worse than the vertex below.
    for (std::size_t k = 0; k + 1 < hull.size(); ++k) {
      const std::int64_t budget = (hull[k].bits + hull[k + 1].bits) / 2;
      bool over = false;
      const Outcome a = Allocated(g, budget, &over);
      EXPECT_LE(a.bits, budget);
      EXPECT_LE(a.distortion, hull[k].distortion * (1 + 1e-9));
    }
    // Below the mandatory bits: over budget, and only those kept.
    bool over = false;
    const Outcome least = Allocated(g, front.front().bits - 1, &over);
    EXPECT_TRUE(over);
    EXPECT_EQ(least.bits, front.front().bits);
  }
}

}  // namespace
}  // namespace sv::rd
