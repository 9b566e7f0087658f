/*
 * Sums up a picture's macroblock records in one pass and hands single figures out by number. A
 * picture without macroblocks keeps zero counts, and FigureValue turns that into NaN, so it can be
 * told from a real zero.
 */
#include "viewer/PictureFigures.h"

#include <algorithm>
#include <limits>

namespace sv {

TPictureFigures FiguresOf(const std::vector<TMacroblockInfo>& macroblocks, std::int64_t pictureBytes) {
  TPictureFigures f;
  std::int64_t quantiserSum = 0;
  for (const TMacroblockInfo& m : macroblocks) {
    ++f.macroblocks;
    // Tested first, because a skipped B macroblock carries the direction flags copied from the one
    // before it.
    if (m.skipped)
      ++f.skipped;
    else if (m.intra)
      ++f.intra;
    else if (m.forward && m.backward)
      ++f.bidirectional;
    else if (m.backward)
      ++f.backward;
    else
      ++f.forward;  // a P picture's macroblock without motion compensation too
    const int q = m.quantiserScale;
    // The first macroblock sets the minimum; the initial 0 would otherwise always win.
    f.quantiserMin = f.macroblocks == 1 ? q : std::min(f.quantiserMin, q);
    f.quantiserMax = std::max(f.quantiserMax, q);
    quantiserSum += q;
    f.macroblockBits += m.bitLength;
    if (m.intra || m.skipped) continue;
    for (int dir = 0; dir < 2; ++dir) {
      // A macroblock with neither direction flag counts as forward with its zero vector, matching
      // the type count above.
      const bool used = dir == 0 ? (m.forward || !m.backward) : m.backward;
      if (!used) continue;
      const int x = m.vector[0][dir][0], y = m.vector[0][dir][1];
      if (!f.hasVectors) {
        f.hasVectors = true;
        f.vectorMinX = f.vectorMaxX = x;
        f.vectorMinY = f.vectorMaxY = y;
      }
      f.vectorMinX = std::min(f.vectorMinX, x);
      f.vectorMaxX = std::max(f.vectorMaxX, x);
      f.vectorMinY = std::min(f.vectorMinY, y);
      f.vectorMaxY = std::max(f.vectorMaxY, y);
    }
  }
  if (f.macroblocks > 0) f.quantiserAverage = static_cast<double>(quantiserSum) / static_cast<double>(f.macroblocks);
  // 1000 bytes with 7400 macroblock bits leave 600. The result is held at 0 if the macroblocks add
  // up to more than the given length.
  f.otherBits = std::max<std::int64_t>(0, pictureBytes * 8 - f.macroblockBits);
  return f;
}

double FigureValue(const TPictureFigures& f, int k) {
  const double none = std::numeric_limits<double>::quiet_NaN();
  if (f.macroblocks == 0) return none;
  // The case numbers must follow the order of kFigureNames.
  switch (k) {
    case 0: return f.quantiserAverage;
    case 1: return f.quantiserMax;
    case 2: return static_cast<double>(f.intra);
    case 3: return static_cast<double>(f.skipped);
    case 4: return static_cast<double>(f.macroblockBits);
    case 5: return static_cast<double>(f.otherBits);
    // With x from -12 to 5 and y from -3 to 20, the value is 20.
    case 6:
      // The largest component, either way, in half samples.
      return f.hasVectors ? static_cast<double>(std::max({-f.vectorMinX, f.vectorMaxX, -f.vectorMinY, f.vectorMaxY}))
                          : none;
    default: return none;
  }
}

}  // namespace sv
