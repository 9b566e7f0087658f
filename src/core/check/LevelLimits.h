#pragma once
// The upper bounds that profile_and_level_indication promises (ISO/IEC
// 13818-2 8.2 and 8.3: Simple, Main and High profile levels, 4:2:2 profile).
#include <cstdint>
#include <string>
#include <vector>

namespace sv {

struct TSequenceParams;
struct TStreamSummary;
struct TCheckProblem;

struct TLevelLimits {
  const char* name;  // "Main@Main"
  std::int32_t width, height;
  double frameRate;
  double sampleRate;  // luminance samples per second
  double bitRate;
  double vbvBits;
  int maxFCodeH, maxFCodeV;  // f_code limits (Table 8-8)
};

// The limits of a profile_and_level_indication, or null for one without a
// table here (reserved values, the scalable and multi-view profiles).
const TLevelLimits* LevelLimits(std::int32_t profileAndLevel);

// A sequence's declared values against its level.
std::vector<TCheckProblem> CheckLevel(const TSequenceParams& sequence);
// The first sequence's (the summary's own values when it lists none).
std::vector<TCheckProblem> CheckLevel(const TStreamSummary& summary);

}  // namespace sv
