// The level limits, from the standard's tables, against summaries that sit
// on a limit or just past it; and ffmpeg's streams, whose declared values
// are known from how they were made.
#include <gtest/gtest.h>

#include <string>

#include "check/LevelLimits.h"
#include "check/StreamCheck.h"
#include "common/TestData.h"
#include "document/PacketScan.h"
#include "document/StreamSummary.h"

namespace sv {
namespace {

// Feeds hand-filled stream summaries to CheckLevel and compares the number of limits crossed with
// the number each row expects. A row travels from the value list through the parameterised test
// into a TStreamSummary, so no file is read for it. The last test runs the same check on a summary
// read from the head of a real stream.
struct LevelCase {
  const char* what;
  std::int32_t profileAndLevel;
  std::int32_t width, height;
  double frameRate;
  std::int64_t bitRate, buffer;
  std::size_t problems;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in LevelCase's namespace;
// failures then show the case name instead of raw bytes.
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.what; }

class Levels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(Levels, AreKept) {
  const LevelCase& c = GetParam();
  TStreamSummary s;
  s.mpeg2 = true;
  s.profileAndLevel = c.profileAndLevel;
  s.width = c.width;
  s.height = c.height;
  s.frameRate = c.frameRate;
  s.nominalBitRate = c.bitRate;
  s.vbvBufferBits = c.buffer;
  const auto problems = CheckLevel(s);
  EXPECT_EQ(problems.size(), c.problems);
  for (const auto& p : problems) EXPECT_EQ(p.rule, "level-limit");
}

// Each limit crossed counts once: 720x576 at Low level breaks width, height and sample rate, hence
// 3. The one-over row adds a single coding step to each value: 400 bit/s, and 16384 bits (113 x
// 16384 = 1851392).
INSTANTIATE_TEST_SUITE_P(
    Cases, Levels,
    ::testing::Values(LevelCase{"MP@ML PAL at every limit", 0x48, 720, 576, 25, 15000000, 1835008, 0},
                      LevelCase{"MP@ML NTSC", 0x48, 720, 480, 30000.0 / 1001, 9800000, 1835008, 0},
                      LevelCase{"MP@ML 1080 lines: height and sample rate", 0x48, 720, 1080, 25, 8000000, 1835008, 2},
                      LevelCase{"MP@ML rate and buffer one over", 0x48, 720, 576, 25, 15000400, 1851392, 2},
                      LevelCase{"MP@HL 1080i", 0x44, 1920, 1080, 25, 80000000, 9781248, 0},
                      LevelCase{"MP@H-14 1440x1080 at 30", 0x46, 1440, 1088, 30, 60000000, 7340032, 0},
                      LevelCase{"MP@LL CIF at 30", 0x4A, 352, 288, 30, 4000000, 475136, 0},
                      LevelCase{"MP@LL SD", 0x4A, 720, 576, 25, 4000000, 475136, 3},
                      LevelCase{"422P@ML 608 lines", 0x85, 720, 608, 25, 50000000, 9437184, 0},
                      LevelCase{"422P@HL 1080i at 300 Mbit/s", 0x82, 1920, 1088, 30, 300000000, 47185920, 0},
                      LevelCase{"no table: a reserved value", 0x4F, 4096, 4096, 60, 400000000, 1 << 30, 0}));

TEST(Levels, FfmpegsDefaultDeclaresMoreThanItsLevelAllows) {
  // Without -maxrate ffmpeg declares 104857200 bit/s in a Main@Main stream.
  TStreamSource file;
  std::string message;
  ASSERT_EQ(OpenStreamFile(test::Stream("prog_ipb.m2v"), file, message), StreamOpenStatus::Ok) << message;
  TStreamSummary s;
  ASSERT_TRUE(SummariseHead(file, s));
  ASSERT_EQ(s.profileAndLevel, 0x48);
  const auto problems = CheckLevel(s);
  // Fatal, because the next line reads problems[0].
  ASSERT_EQ(problems.size(), 1u);
  // 104857200 is the 18-bit bit_rate_value with all bits set: 262143 x 400.
  EXPECT_NE(problems[0].message.find("declared bit rate 104857200"), std::string::npos) << problems[0].message;
}

}  // namespace
}  // namespace sv
