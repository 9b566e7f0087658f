// The cut from an analysis record must give the very bytes of the cut that
// walks the frame again, at every level, over real streams and damaged ones,
// and recording must not change the analysis' statistics.
#include <gtest/gtest.h>

#include <random>

#include "common/TestData.h"
#include "platform/DebugOutput.h"
#include "transrate/CutMap.h"
#include "transrate/MPEGESFrameSeparator.h"
#include "transrate/MPEGVideoTranscoder.h"

namespace sv {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Frame {
  Bytes bytes;  // the frame and 16 zero bytes after it
  std::int32_t size;
  std::int32_t type;
};

std::vector<Frame> SplitFrames(const Bytes& stream) {
  std::vector<Frame> frames;
  TMPEGESVideoFrameSeparatorEx sep;
  sep.SetMPEGESReceiveFunctionObj([&](std::int32_t, std::int32_t, const std::uint8_t* d, std::int32_t n) {
    if (!sep.FTrailing && sep.FFrameCodingType >= 1 && sep.FFrameCodingType <= 3) {
      Frame f{Bytes(d, d + n), n, sep.FFrameCodingType};
      f.bytes.resize(f.bytes.size() + 16, 0);
      frames.push_back(std::move(f));
    }
    return S_OK;
  });
  sep.AddData(stream.data(), static_cast<std::int32_t>(stream.size()));
  sep.Flush();
  return frames;
}

// The analysis operation for the frame's picture type.
void Analyse(TMPEGVideoTranscoder& t, const Frame& f) {
  switch (f.type) {
    case 1: t.DecodeFrame(f.bytes.data(), f.size); break;
    case 2: t.SetPFrame(f.bytes.data(), f.size); break;
    default: t.SetBFrame(f.bytes.data(), f.size); break;
  }
}

// The cut that walks the frame, for its picture type; true when it fitted.
bool WalkedCut(TMPEGVideoTranscoder& t, const Frame& f, Bytes& dst, std::int32_t& dstSize, std::int32_t level) {
  HRESULT hr;
  switch (f.type) {
    case 1: hr = t.DirectCutLevels(f.bytes.data(), dst.data(), f.size, dstSize, level); break;
    case 2: hr = t.DirectCutPLevels(f.bytes.data(), dst.data(), f.size, dstSize, level); break;
    default: hr = t.DirectCutBLevels(f.bytes.data(), dst.data(), f.size, dstSize, level); break;
  }
  return hr == S_OK && !t.Overflowed();
}

struct Outcome {
  int frames = 0;
  int recorded = 0;  // frames whose record was usable
};

// Analyses every frame with a record, then cuts it both ways at a spread of
// levels and compares.
Outcome CompareBothCuts(const Bytes& stream, const std::string& name) {
  Outcome o;
  TMPEGVideoTranscoder t;
  TCutMap map;
  for (const Frame& f : SplitFrames(stream)) {
    ++o.frames;
    const TTranscodeState before = t.FState;
    // The statistics must not depend on whether a record is kept (the
    // recording walk takes short codes several at a time).
    Analyse(t, f);
    const std::vector<std::int32_t> plainBits(t.FLevelBits, t.FLevelBits + 256);
    const std::int32_t plainCount = t.FLevelCount, plainFirst = t.FFirstCodeBits;
    t.FState = before;
    t.SetCutMap(&map);
    Analyse(t, f);
    const TTranscodeState after = t.FState;
    EXPECT_TRUE(std::vector<std::int32_t>(t.FLevelBits, t.FLevelBits + 256) == plainBits)
        << name << " frame " << o.frames;
    EXPECT_EQ(t.FLevelCount, plainCount) << name << " frame " << o.frames;
    EXPECT_EQ(t.FFirstCodeBits, plainFirst) << name << " frame " << o.frames;
    if (!map.FUsable) continue;
    ++o.recorded;
    const std::int32_t count = t.FLevelCount;
    for (std::int32_t level : {0, 1, 2, 3, 5, 9, count - 1, count, 64}) {
      const std::int32_t capacity = f.size + f.size / 8 + 64;
      Bytes walked(static_cast<std::size_t>(capacity)), mapped(static_cast<std::size_t>(capacity));
      std::int32_t walkedSize = capacity, mappedSize = capacity;
      t.FState = before;
      const bool walkedFits = WalkedCut(t, f, walked, walkedSize, level);
      const HRESULT hm = t.CutLevelsByMap(map, f.bytes.data(), mapped.data(), f.size, mappedSize, level);
      EXPECT_TRUE(walkedFits) << name << " frame " << o.frames << " level " << level;
      EXPECT_EQ(hm, S_OK) << name << " frame " << o.frames << " level " << level;
      walked.resize(static_cast<std::size_t>(walkedSize));
      mapped.resize(static_cast<std::size_t>(mappedSize));
      EXPECT_TRUE(walked == mapped) << name << " frame " << o.frames << " (type " << f.type << ") level " << level
                                    << ": " << walkedSize << " vs " << mappedSize << " bytes";
      if (walked != mapped) return o;
    }
    t.FState = after;
  }
  return o;
}

// Where the output only just fits, both cuts must agree on whether it does
// (the writer wants 5 bytes to spare) and on the bytes when it does.
TEST(CutMap, AgreesWithTheWalkedCutAtTheEdgeOfTheOutputBlock) {
  for (const char* s : {"prog_ipb.m2v", "yuv422.m2v"}) {
    const auto frames = SplitFrames(test::ReadFileBytes(test::Stream(s)));
    TMPEGVideoTranscoder t;
    TCutMap map;
    for (std::size_t i = 0; i < 4 && i < frames.size(); ++i) {
      const Frame& f = frames[i];
      const TTranscodeState before = t.FState;
      t.SetCutMap(&map);
      Analyse(t, f);
      const TTranscodeState after = t.FState;
      ASSERT_TRUE(map.FUsable);
      const std::int32_t level = 1;
      Bytes roomy(static_cast<std::size_t>(f.size) * 2);
      std::int32_t length = static_cast<std::int32_t>(roomy.size());
      ASSERT_EQ(t.CutLevelsByMap(map, f.bytes.data(), roomy.data(), f.size, length, level), S_OK);
      for (std::int32_t capacity = length - 2; capacity <= length + 10; ++capacity) {
        Bytes walked(static_cast<std::size_t>(capacity)), mapped(static_cast<std::size_t>(capacity));
        std::int32_t walkedSize = capacity, mappedSize = capacity;
        t.FState = before;
        const bool walkedFits = WalkedCut(t, f, walked, walkedSize, level);
        const bool mappedFits = t.CutLevelsByMap(map, f.bytes.data(), mapped.data(), f.size, mappedSize, level) == S_OK;
        // The last byte may be only partly filled: the edge lies at
        // length + 4 or length + 5.
        if (capacity <= length + 3) EXPECT_FALSE(walkedFits) << s << " frame " << i << " capacity " << capacity;
        if (capacity >= length + 5) EXPECT_TRUE(walkedFits) << s << " frame " << i << " capacity " << capacity;
        EXPECT_EQ(mappedFits, walkedFits) << s << " frame " << i << " capacity " << capacity;
        if (walkedFits && mappedFits) {
          walked.resize(static_cast<std::size_t>(walkedSize));
          mapped.resize(static_cast<std::size_t>(mappedSize));
          EXPECT_TRUE(walked == mapped) << s << " frame " << i << " capacity " << capacity;
        }
      }
      t.FState = after;
    }
  }
}

TEST(CutMap, GivesTheWalkedCutOnEveryFrameOfRealStreams) {
  for (const auto& path : test::AllStreams()) {
    const Outcome o = CompareBothCuts(test::ReadFileBytes(path), path);
    ASSERT_GT(o.frames, 0) << path;
    // Clean streams are cut by their records throughout.
    EXPECT_EQ(o.recorded, o.frames) << path;
  }
}

// Flipped bits, truncated frames and random bytes: wherever a record is
// usable it must still give the walked cut; elsewhere the driver walks.
TEST(CutMap, GivesTheWalkedCutOrStandsAsideOnDamagedStreams) {
  DebugCapture quiet;  // damaged slices write their debug lines
  std::mt19937 rng(7);
  for (const char* s : {"prog_ipb.m2v", "interlaced.m2v", "yuv422.m2v", "intravlc_alt.m2v", "mpeg2enc.m2v"}) {
    const Bytes clean = test::ReadFileBytes(test::Stream(s));
    for (int round = 0; round < 6; ++round) {
      Bytes damaged = clean;
      for (int k = 0; k < 40; ++k) {
        const std::size_t at = 100 + rng() % (damaged.size() - 100);
        damaged[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      }
      CompareBothCuts(damaged, std::string(s) + " flipped");
      // Cut in the middle of a slice.
      Bytes cut(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(clean.size() / 3 + rng() % 5000));
      CompareBothCuts(cut, std::string(s) + " truncated");
    }
  }
  Bytes noise(200000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  const Bytes head = test::ReadFileBytes(test::Stream("prog_ipb.m2v"));
  Bytes mixed(head.begin(), head.begin() + 3000);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  CompareBothCuts(mixed, "noise");
}

}  // namespace
}  // namespace sv
