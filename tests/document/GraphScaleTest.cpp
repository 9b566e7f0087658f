// The graph's scales: readable units at every size, and one giant picture
// (a damaged 5 GB file) clipped instead of flattening every other bar.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <vector>

#include "document/GraphScale.h"

namespace sv {
namespace {

TEST(GraphScale, SizesAndRatesInReadableUnits) {
  const struct {
    double value;
    const char* size;
    const char* rate;
  } cases[] = {
      {0, "0 B", "0 b/s"},
      {830, "830 B", "830 b/s"},
      {1023, "1023 B", "1.02 kb/s"},
      {1536, "1.5 kB", "1.54 kb/s"},
      {12.3 * 1024 * 1024, "12.3 MB", "12.9 Mb/s"},
      {4.0e10, "37.3 GB", "40 Gb/s"},
      {5.0e12, "4.55 TB", "5 Tb/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SizeText(c.value), c.size) << c.value;
    EXPECT_EQ(RateText(c.value), c.rate) << c.value;
  }
}

TEST(GraphScale, AGiantPictureIsClippedNotFlatteningTheRest) {
  std::vector<double> columns(1000);
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = 20000 + static_cast<double>(i % 50) * 1000;
  const TSizeScale plain = ChooseSizeScale(columns);
  EXPECT_FALSE(plain.clipped);
  EXPECT_GE(plain.top, 69000);
  EXPECT_LE(plain.top, 1.3 * 69000);

  columns[500] = 4.0e10;  // one picture of 40 GB
  const TSizeScale clipped = ChooseSizeScale(columns);
  EXPECT_TRUE(clipped.clipped);
  EXPECT_GE(clipped.top, 69000);  // every ordinary bar fits
  EXPECT_LE(clipped.top, 4 * 69000);
  // The log scale keeps both apart and visible.
  EXPECT_GT(ScaleFraction(69000, 4.0e10, true), 0.4);
  EXPECT_DOUBLE_EQ(ScaleFraction(4.0e10, 4.0e10, true), 1.0);
  EXPECT_DOUBLE_EQ(ScaleFraction(8.0e10, 4.0e10, false), 1.0);  // above the top: at the top
  EXPECT_DOUBLE_EQ(ScaleFraction(0, 4.0e10, true), 0.0);

  // A handful of columns decides nothing: the top fits them all.
  EXPECT_FALSE(ChooseSizeScale({1000, 2000, 4.0e10}).clipped);
  EXPECT_FALSE(ChooseSizeScale({}).clipped);
}

// The PSNR curve gets the height between its own extremes (whole 5 dB, 10
// dB at least); identical pictures and unknown ones do not move it.
TEST(GraphScale, QualityHasItsOwnScale) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> values;
    double low, high;
  };
  for (const Case& c : {Case{{36.2f, 41.7f, nan, -1.0f}, 35, 45}, Case{{47.5f, 48.0f}, 45, 55},
                        Case{{22.0f, 58.9f}, 20, 60}, Case{{0.5f}, 0, 10}, Case{{nan, -1.0f}, 20, 60}, Case{{}, 20, 60}}) {
    const TLineScale s = QualityScale(c.values);
    EXPECT_DOUBLE_EQ(s.low, c.low) << c.values.size();
    EXPECT_DOUBLE_EQ(s.high, c.high) << c.values.size();
    for (float v : c.values)
      if (!std::isnan(v) && v >= 0) {
        EXPECT_GE(s.Fraction(v), 0.0);
        EXPECT_LE(s.Fraction(v), 1.0);
      }
  }
  const TLineScale f = FigureScale({3.0f, nan, 27.5f});
  EXPECT_DOUBLE_EQ(f.low, 0);
  EXPECT_GE(f.high, 27.5);
  EXPECT_LE(f.high, 40);
}

}  // namespace
}  // namespace sv
