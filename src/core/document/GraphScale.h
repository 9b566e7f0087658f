#pragma once
// The frame-size graph's scales, without a widget: sizes and rates written
// in readable units, the top of the size axis (one giant picture in a
// damaged file must not flatten every other bar: past a robust top it is
// clipped and marked), and the linear or logarithmic place of a value.
#include <string>
#include <vector>

namespace sv {

// "0 B", "830 B", "1.5 kB", "12.3 MB", "37.3 GB" (1024-based), at most four
// figures and never an exponent.
std::string SizeText(double bytes);
// "850 kb/s", "4.2 Mb/s", "1.05 Gb/s" (1000-based).
std::string RateText(double bitsPerSecond);

// A round number at least v (a few steps a decade).
double NiceCeiling(double v);

struct TSizeScale {
  double top = 1;        // the axis' top, round in the unit it is written in
  bool clipped = false;  // some bars reach above it
};
// From the tallest bar of each column shown: the top fits them all unless a
// few stand far above the rest (over 8 times the 98th percentile), which
// are then clipped at a top that fits the others.
TSizeScale ChooseSizeScale(std::vector<double> columnMaxima);

// A line's own axis beside the bars'.
struct TLineScale {
  double low = 0, high = 1;
  double Fraction(double v) const { return high > low ? (v - low) / (high - low) : 0; }
};
// PSNR in dB (NaN: not known; negative: identical, drawn at the top):
// from the lowest known value to the highest, widened to whole 5 dB and to
// 10 dB at least, so the curve uses the height instead of lying at its foot.
TLineScale QualityScale(const std::vector<float>& psnr);
// Any other figure (NaN: none): from 0 to a round number above the largest.
TLineScale FigureScale(const std::vector<float>& values);

// Where v lies between 0 and top, 0..1 (above top: 1); log places sizes by
// their logarithm, from 1 byte.
double ScaleFraction(double v, double top, bool log);

}  // namespace sv
