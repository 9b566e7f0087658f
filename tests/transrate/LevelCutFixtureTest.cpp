// The block level of the cut on hand-built pictures, coded bit by bit from
// the tables of ISO/IEC 13818-2 (B-1, B-2, B-3, B-9, B-10, B-12, B-13,
// B-14). ffmpeg decoding the fixture cleanly shows the fixture is valid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransrateTestUtil.h"
#include "common/TestData.h"
#include "transrate/MPEGVideoTranscoder.h"

namespace sv {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::Bits;
using test::Headers;

// I picture, one slice of two macroblocks. The first luminance block holds
// DC size 0 and three AC codes: 11 0 (run 0, +1), 011 1 (run 1, -1),
// 0101 0 (run 2, +1); keepFirst of them stay. Every other block is DC size 0
// and end of block.
Bytes IntraPicture(int keepFirst) {
  Bits b;
  Headers(b, 1);
  b.StartCode(0x01)(8, 5)("0");
  const char* ac[] = {"11 0", "011 1", "0101 0"};
  for (int mb = 0; mb < 2; ++mb) {
    b("1")("1");  // address increment 1, intra
    for (int blk = 0; blk < 6; ++blk) {
      b(blk < 4 ? "100" : "00");  // dct_dc_size 0
      if (mb == 0 && blk == 0)
        for (int k = 0; k < keepFirst; ++k) b(ac[k]);
      b("10");  // end of block
    }
  }
  return b.Done();
}

// P picture, one slice of two macroblocks, each motion compensated with zero
// vectors and coded_block_pattern 32 (block Y1 only). Y1 of the first holds
// 011 0 (run 1, +1), 0100 0 (run 0, +2); Y1 of the second starts with the
// short first code 1 1 (-1), then 011 0. keep[i] = codes kept per block after
// any short first code.
Bytes PredictedPicture(int keepA, int keepB) {
  Bits b;
  Headers(b, 2);
  b.StartCode(0x01)(8, 5)("0");
  for (int mb = 0; mb < 2; ++mb) {
    b("1")("1");  // address increment 1; type: motion forward, pattern
    b("1")("1");  // motion_code 0 horizontal and vertical
    b("1010");    // coded_block_pattern 32
    if (mb == 0) {
      const char* ac[] = {"011 0", "0100 0"};
      for (int k = 0; k < keepA; ++k) b(ac[k]);
    } else {
      b("1 1");
      if (keepB > 0) b("011 0");
    }
    b("10");
  }
  return b.Done();
}

Bytes Cut(TMPEGVideoTranscoder& t, Bytes frame, int type, int level) {
  const auto size = static_cast<std::int32_t>(frame.size());
  frame.resize(frame.size() + 8, 0);  // the reader's readable tail
  Bytes out(frame.size() + 64);
  std::int32_t outSize = static_cast<std::int32_t>(out.size());
  const HRESULT hr = type == 1 ? t.DirectCutLevels(frame.data(), out.data(), size, outSize, level)
                               : t.DirectCutPLevels(frame.data(), out.data(), size, outSize, level);
  EXPECT_EQ(hr, S_OK);
  out.resize(static_cast<std::size_t>(outSize));
  return out;
}

void Analyse(TMPEGVideoTranscoder& t, Bytes frame, int type) {
  const auto size = static_cast<std::int32_t>(frame.size());
  frame.resize(frame.size() + 8, 0);
  EXPECT_EQ(type == 1 ? t.DecodeFrame(frame.data(), size) : t.SetPFrame(frame.data(), size), S_OK);
}

TEST(LevelCut, FixturesAreValidStreams) {
  test::TempDir dir;
  for (const auto& [name, bytes] : {std::pair<std::string, Bytes>{"intra", IntraPicture(3)},
                                    std::pair<std::string, Bytes>{"predicted", PredictedPicture(2, 1)}}) {
    Bytes stream = IntraPicture(3);
    if (name == "predicted") stream.insert(stream.end(), bytes.begin(), bytes.end());
    const std::string path = dir.File(name + ".m2v");
    test::WriteFileBytes(path, stream);
    EXPECT_EQ(test::FfmpegDecodeErrors(path), "") << name;
  }
}

TEST(LevelCut, IntraBlockKeepsItsFirstCodes) {
  TMPEGVideoTranscoder t;
  const Bytes in = IntraPicture(3);
  Analyse(t, in, 1);
  EXPECT_EQ(t.FLevelCount, 3);
  EXPECT_EQ(t.FLevelBits[1], 3);
  EXPECT_EQ(t.FLevelBits[2], 4);
  EXPECT_EQ(t.FLevelBits[3], 5);
  EXPECT_EQ(t.FFirstCodeBits, 0);
  struct Case {
    int level, kept;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{64, 3}})
    EXPECT_EQ(Cut(t, in, 1, c.level), IntraPicture(c.kept)) << "level " << c.level;
}

// A non-intra block keeps one coefficient even at level 0: its first code
// when it has no short first code; the short first code always stays and is
// not counted.
TEST(LevelCut, NonIntraBlockNeverLosesItsLastCoefficient) {
  TMPEGVideoTranscoder t;
  Analyse(t, IntraPicture(3), 1);  // the sequence values
  const Bytes in = PredictedPicture(2, 1);
  Analyse(t, in, 2);
  EXPECT_EQ(t.FLevelCount, 2);
  EXPECT_EQ(t.FLevelBits[1], 4 + 4);  // 011 0 of both blocks
  EXPECT_EQ(t.FLevelBits[2], 5);      // 0100 0
  EXPECT_EQ(t.FFirstCodeBits, 4);     // only the block without a short first code
  struct Case {
    int level, keptA, keptB;
  };
  for (const Case& c : {Case{0, 1, 0}, Case{1, 1, 1}, Case{2, 2, 1}})
    EXPECT_EQ(Cut(t, in, 2, c.level), PredictedPicture(c.keptA, c.keptB)) << "level " << c.level;
}

}  // namespace
}  // namespace sv
