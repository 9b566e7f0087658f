#include "document/GraphScale.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bitstream/StringUtils.h"

namespace sv {

namespace {

// Three significant figures without an exponent: "1.5", "12.3", "830".
std::string Figures(double v) {
  const int decimals = v >= 100 ? 0 : v >= 10 ? 1 : 2;
  std::string s = Format("%.*f", decimals, v);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

std::string Scaled(double v, double base, const char* const units[], int count) {
  int u = 0;
  while (u + 1 < count && std::fabs(v) >= base * (u == 0 ? 1 : 1) && std::fabs(v) >= base) {
    v /= base;
    ++u;
  }
  return Figures(v) + " " + units[u];
}

}  // namespace

std::string SizeText(double bytes) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  return Scaled(bytes, 1024, kUnits, 5);
}

std::string RateText(double bitsPerSecond) {
  static const char* const kUnits[] = {"b/s", "kb/s", "Mb/s", "Gb/s", "Tb/s"};
  return Scaled(bitsPerSecond, 1000, kUnits, 5);
}

double NiceCeiling(double v) {
  if (v <= 0) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(v)));
  for (double m : {1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0})
    if (m * p >= v * (1 - 1e-9)) return m * p;
  return 10 * p;
}

namespace {
// Round in the unit the top is written in.
double RoundTop(double bytes) {
  double unit = 1;
  while (bytes >= unit * 1024 && unit < 1024.0 * 1024 * 1024 * 1024) unit *= 1024;
  return NiceCeiling(bytes / unit) * unit;
}
}  // namespace

TSizeScale ChooseSizeScale(std::vector<double> columnMaxima) {
  columnMaxima.erase(std::remove_if(columnMaxima.begin(), columnMaxima.end(), [](double v) { return v <= 0; }),
                     columnMaxima.end());
  TSizeScale scale;
  if (columnMaxima.empty()) return scale;
  std::sort(columnMaxima.begin(), columnMaxima.end());
  const double max = columnMaxima.back();
  const double p98 = columnMaxima[static_cast<std::size_t>(std::floor(0.98 * (columnMaxima.size() - 1)))];
  if (columnMaxima.size() >= 10 && max > 8 * p98) {
    scale.top = RoundTop(p98 * 1.5);
    scale.clipped = true;
  } else {
    scale.top = RoundTop(max);
  }
  return scale;
}

double ScaleFraction(double v, double top, bool log) {
  if (v <= 0 || top <= 0) return 0;
  const double f = log ? std::log10(1 + v) / std::log10(1 + top) : v / top;
  return std::clamp(f, 0.0, 1.0);
}

TLineScale QualityScale(const std::vector<float>& psnr) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (float v : psnr) {
    if (std::isnan(v) || v < 0) continue;
    lo = std::min(lo, static_cast<double>(v));
    hi = std::max(hi, static_cast<double>(v));
  }
  TLineScale s;
  if (std::isinf(lo)) {  // nothing known yet, or every picture identical
    s.low = 20;
    s.high = 60;
    return s;
  }
  s.low = std::max(0.0, std::floor((lo - 1) / 5) * 5);
  s.high = std::ceil((hi + 1) / 5) * 5;
  if (s.high - s.low < 10) s.high = s.low + 10;
  return s;
}

TLineScale FigureScale(const std::vector<float>& values) {
  double hi = 0;
  for (float v : values)
    if (!std::isnan(v)) hi = std::max(hi, static_cast<double>(v));
  TLineScale s;
  s.high = hi > 0 ? NiceCeiling(hi) : 1;
  return s;
}

}  // namespace sv
