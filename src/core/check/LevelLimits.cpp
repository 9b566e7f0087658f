/*
 * Compares the values a sequence header declares with the upper bounds of its profile and level.
 * LevelLimits maps the indication to a row of bounds, and CheckLevel turns each value above its
 * bound into an error that names the header element behind it. The overload for a summary passes
 * on the first sequence alone, or one put together from the summary's own fields when the list is
 * empty.
 */
#include "check/LevelLimits.h"

#include "bitstream/StringUtils.h"
#include "check/StreamCheck.h"
#include "document/StreamSummary.h"

namespace sv {

// The rows are function statics, so the pointer stays valid until the program ends and the caller
// owns nothing.
const TLevelLimits* LevelLimits(std::int32_t profileAndLevel) {
  // The bounds of Tables 8-10 to 8-13 for the levels met in practice.
  static const TLevelLimits kMainLow{"Main@Low", 352, 288, 30, 3041280, 4e6, 475136, 7, 4};
  static const TLevelLimits kMainMain{"Main@Main", 720, 576, 30, 10368000, 15e6, 1835008, 8, 5};
  static const TLevelLimits kSimpleMain{"Simple@Main", 720, 576, 30, 10368000, 15e6, 1835008, 8, 5};
  static const TLevelLimits kMainHigh1440{"Main@High 1440", 1440, 1152, 60, 47001600, 60e6, 7340032, 9, 5};
  static const TLevelLimits kMainHigh{"Main@High", 1920, 1152, 60, 62668800, 80e6, 9781248, 9, 5};
  static const TLevelLimits k422Main{"4:2:2@Main", 720, 608, 30, 11059200, 50e6, 9437184, 8, 5};
  static const TLevelLimits k422High{"4:2:2@High", 1920, 1088, 60, 62668800, 300e6, 47185920, 9, 5};
  switch (profileAndLevel) {
    case 0x4A: return &kMainLow;
    case 0x48: return &kMainMain;
    case 0x58: return &kSimpleMain;
    case 0x46: return &kMainHigh1440;
    case 0x44: return &kMainHigh;
    case 0x85: return &k422Main;
    case 0x82: return &k422High;
    default: return nullptr;
  }
}

std::vector<TCheckProblem> CheckLevel(const TStreamSummary& summary) {
  if (!summary.sequences.empty()) return CheckLevel(summary.sequences.front());
  TSequenceParams first;
  first.mpeg2 = summary.mpeg2;
  first.profileAndLevel = summary.profileAndLevel;
  first.width = summary.width;
  first.height = summary.height;
  first.frameRate = summary.frameRate;
  first.nominalBitRate = summary.nominalBitRate;
  first.vbvBufferBits = summary.vbvBufferBits;
  return CheckLevel(first);
}

std::vector<TCheckProblem> CheckLevel(const TSequenceParams& s) {
  std::vector<TCheckProblem> out;
  const TLevelLimits* l = LevelLimits(s.profileAndLevel);
  // An unknown level has no bounds to compare with, so the list is empty, just as for a sequence
  // within its limits.
  if (l == nullptr || !s.mpeg2) return out;
  auto over = [&](double value, double limit, const char* what, const char* unit, const char* element) {
    if (value <= limit) return;
    TCheckProblem p{"error", "level-limit", -1, -1,
                    Format("%s %.0f%s is above %s's %.0f%s.", what, value, unit, l->name, limit, unit)};
    p.element = element;
    out.push_back(std::move(p));
  };
  over(s.width, l->width, "The width", " samples", "horizontal_size_value");
  over(s.height, l->height, "The height", " lines", "vertical_size_value");
  over(s.frameRate, l->frameRate, "The frame rate", " frames/s", "frame_rate_code");
  // The product is taken in double, which keeps it clear of 32-bit overflow. For Main@Main, 720 x
  // 576 at 25 frames/s gives exactly 10,368,000 and passes, while the same size at 30 gives
  // 12,441,600 and is reported although each value alone is within its bound.
  over(static_cast<double>(s.width) * s.height * s.frameRate, l->sampleRate, "The luminance sample rate",
       " samples/s", "frame_rate_code");
  over(static_cast<double>(s.nominalBitRate), l->bitRate, "The declared bit rate", " bit/s", "bit_rate_value");
  over(static_cast<double>(s.vbvBufferBits), l->vbvBits, "The declared buffer", " bits", "vbv_buffer_size_value");
  return out;
}

}  // namespace sv
