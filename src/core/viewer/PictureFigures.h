#pragma once
// A picture's figures from its macroblocks as the slice walk records them:
// how many of each type, the quantiser_scale's range and average, the
// range of the first motion vectors, and its bits in macroblocks and
// elsewhere (picture and slice headers, extensions, stuffing).
#include <cstdint>
#include <vector>

#include "viewer/MacroblockRecorder.h"

namespace sv {

struct TPictureFigures {
  std::int64_t macroblocks = 0;
  std::int64_t intra = 0, forward = 0, backward = 0, bidirectional = 0, skipped = 0;
  // Over every macroblock, a skipped one with the scale in force, as a
  // decoder keeps it.
  int quantiserMin = 0, quantiserMax = 0;
  double quantiserAverage = 0;
  // The first vector of each direction, in half samples; hasVectors false
  // when no macroblock has one.
  bool hasVectors = false;
  int vectorMinX = 0, vectorMaxX = 0, vectorMinY = 0, vectorMaxY = 0;
  std::int64_t macroblockBits = 0;
  std::int64_t otherBits = 0;  // the picture's bits outside its macroblocks
};

// The figures the graph can draw as a line, by name, and a picture's value
// of figure k (NaN: the picture has none, as a picture the walk could not
// read, or the vector range of a picture without vectors).
inline constexpr const char* kFigureNames[] = {"Quantiser (average)", "Quantiser (most)",   "Intra macroblocks",
                                               "Skipped macroblocks", "Macroblock bits",    "Other bits",
                                               "Vector range"};
inline constexpr int kFigureCount = 7;
double FigureValue(const TPictureFigures& figures, int k);

// pictureBytes: the picture packet's length (its headers, slices and stuffing).
TPictureFigures FiguresOf(const std::vector<TMacroblockInfo>& macroblocks, std::int64_t pictureBytes);

}  // namespace sv
