// The requantiser's pieces: the coarser level against a brute-force search
// of the standard's reconstruction, and every coefficient code written back
// read again by the decoder's lookup tables (themselves held to ffmpeg by
// the slice tests).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "bitstream/VLC_Table_Builder.h"
#include "transrate/Requantise.h"

namespace sv {
namespace {

// 7.4.2.3, written out again: (2 QF + k) W q / 32, "/" truncating toward 0.
int Reconstruct(int qf, int w, int q, bool intra) {
  const int k = intra ? 0 : (qf > 0 ? 1 : qf < 0 ? -1 : 0);
  const long long v = (2LL * qf + k) * w * q;
  return static_cast<int>(v / 32);
}

TEST(Requantise, CoarserLevelIsTheLargestThatDoesNotPassTheOriginal) {
  for (bool intra : {true, false})
    for (int w : {8, 16, 19, 33, 83})
      for (int from : {1, 2, 4, 6, 10, 16, 31, 56})
        for (int to : {from, from + 1, from * 2, from * 3 + 2, 112})
          for (int level = -130; level <= 130; ++level) {
            const int target = std::abs(Reconstruct(level, w, from, intra));
            // The largest reconstruction not past the target, by the
            // smallest level that gives it (no larger than the level
            // itself at a scale at least as coarse).
            int best = 0, bestValue = 0;
            for (int q = 1; q <= std::abs(level) + 2; ++q) {
              const int v = std::abs(Reconstruct(q, w, to, intra));
              if (v <= target && v > bestValue) {
                best = q;
                bestValue = v;
              }
            }
            if (level == 0) best = 0;
            const int want = level < 0 ? -best : best;
            ASSERT_EQ(RequantisedLevel(level, w, from, to, intra), want)
                << "intra " << intra << " w " << w << " from " << from << " to " << to << " level " << level;
            ASSERT_EQ(Dequantise(level, w, from, intra), Reconstruct(level, w, from, intra));
            // A coarser scale never gives a larger level.
            if (to >= from) ASSERT_LE(std::abs(want), std::abs(level));
          }
}

// Reads back what the encoder wrote, as the slice walk reads it.
struct TReader {
  const std::vector<std::uint8_t>& bytes;
  std::size_t bit = 0;
  std::uint32_t Peek(int n) const {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const std::size_t b = bit + static_cast<std::size_t>(i);
      const int on = b / 8 < bytes.size() ? (bytes[b / 8] >> (7 - b % 8)) & 1 : 0;
      v = (v << 1) | static_cast<std::uint32_t>(on);
    }
    return v;
  }
  std::uint32_t Read(int n) {
    const std::uint32_t v = Peek(n);
    bit += static_cast<std::size_t>(n);
    return v;
  }
};

TEST(Requantise, EveryCoefficientCodeReadsBackAsWritten) {
  TB14VLCTableBuilder b14;
  TB15VLCTableBuilder b15;
  std::vector<int> levels;
  for (int l = 1; l <= 45; ++l) levels.insert(levels.end(), {l, -l});
  levels.insert(levels.end(), {100, -100, 255, -255, 2047, -2047});
  for (bool tableOne : {false, true}) {
    const TDctEncoder encoder(tableOne);
    const TDctTableEntry* table = tableOne ? b15.Table() : b14.Table();
    for (bool first : {false, true})
      for (int run = 0; run < 64; ++run)
        for (int level : levels) {
          std::vector<std::uint8_t> bytes(64, 0);
          TBitStreamWriter w;
          ASSERT_EQ(w.SetDestination(bytes.data(), static_cast<std::int32_t>(bytes.size())), S_OK);
          ASSERT_TRUE(encoder.Put(w, run, level, first));
          ASSERT_TRUE(encoder.PutEndOfBlock(w));
          ASSERT_TRUE(w.AlignToByte());
          TReader r{bytes};
          int gotRun = -1, gotLevel = 0;
          if (first && !tableOne && r.Peek(1) == 1) {
            // The first coefficient of a non-intra block: "1s".
            r.Read(1);
            gotRun = 0;
            gotLevel = r.Read(1) ? -1 : 1;
          } else {
            const TDctTableEntry& e = table[r.Peek(16)];
            ASSERT_NE(e.run, vlc::kNoCode);
            ASSERT_NE(e.run, vlc::kEndOfBlock);
            r.Read(e.length);
            if (e.run == vlc::kEscape) {
              gotRun = static_cast<int>(r.Read(6));
              const int v = static_cast<int>(r.Read(12));
              gotLevel = v >= 2048 ? v - 4096 : v;
            } else {
              gotRun = e.run;
              gotLevel = r.Read(1) ? -e.level : e.level;
            }
          }
          ASSERT_EQ(gotRun, run) << tableOne << first << " " << run << " " << level;
          ASSERT_EQ(gotLevel, level) << tableOne << first << " " << run << " " << level;
          ASSERT_EQ(static_cast<int>(r.bit), encoder.Bits(run, level, first));
          // Then the end of block.
          const TDctTableEntry& eob = table[r.Peek(16)];
          ASSERT_EQ(eob.run, vlc::kEndOfBlock);
          ASSERT_EQ(eob.length, encoder.EndOfBlockBits());
        }
  }
}

}  // namespace
}  // namespace sv
