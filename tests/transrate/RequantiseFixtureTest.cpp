// Requantised macroblocks against hand-coded ones, over many small cases: a
// 32x16 picture whose first macroblock holds the case's coefficients at one
// quantiser_scale_code is transrated with every macroblock forced to a
// coarser one, and ffmpeg must decode the copy to exactly the pictures it
// decodes from the same picture coded by hand at the coarser scale, with
// the levels a brute-force search finds (every coefficient written as an
// escape, so that no code of ours is in the expected stream).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "TransrateTestUtil.h"
#include "common/TestData.h"
#include "transrate/MPEG2VideoTransrateClass.h"

namespace sv {
namespace {

using test::Bits;
using Coefficients = std::vector<std::pair<int, int>>;  // (run, signed level)

// The reconstruction before saturation and mismatch control, 7.4.2.3 of the
// video standard, with C's truncating division as the standard's "/".
int Rec(int level, int weight, int scale, bool intra) {
  const int k = intra ? 0 : (level > 0) - (level < 0);
  return ((2 * level + k) * weight * scale) / 32;
}

// By search: of the levels whose reconstruction at toScale does not pass the
// input's in magnitude, the one that comes nearest, and of equal ones the
// smallest.
int Wanted(int level, int weight, int fromScale, int toScale, bool intra) {
  const int target = std::abs(Rec(level, weight, fromScale, intra));
  int best = 0;
  for (int m = 1; m <= 2047; ++m) {
    const int r = std::abs(Rec(m, weight, toScale, intra));
    if (r <= target && r > std::abs(Rec(best, weight, toScale, intra))) best = m;
  }
  return level < 0 ? -best : best;
}

// Weights at scan positions 1 to 5 (zigzag: raster 1, 8, 16, 9, 2) of the
// default intra matrix; the default non-intra matrix is 16 throughout.
int Weight(int scanPosition, bool intra) {
  static const int kIntra[6] = {8, 16, 16, 19, 16, 19};
  return intra ? kIntra[scanPosition] : 16;
}

enum class Kind { Intra, MotionCoded, NoMotionCoded };

struct Case {
  Kind kind;
  int fromCode, toCode;
  Coefficients y1, y2;  // blocks Y1 and Y2; the others are empty
};

// Escape, 6-bit run, 12-bit level (Table B-16).
void Escape(Bits& b, int run, int level) { b("0000 01")(static_cast<std::uint32_t>(run), 6)(static_cast<std::uint32_t>(level) & 0xFFF, 12); }

// The case's coefficients requantised, the ones that become zero left out
// and the runs closed up over them.
Coefficients Requantised(const Coefficients& in, bool intra, int fromCode, int toCode) {
  Coefficients out;
  int pos = intra ? 1 : 0, last = intra ? 0 : -1;
  for (const auto& [run, level] : in) {
    pos += run;
    const int l = Wanted(level, Weight(pos, intra), 2 * fromCode, 2 * toCode, intra);
    if (l != 0) {
      out.emplace_back(pos - last - 1, l);
      last = pos;
    }
    ++pos;
  }
  return out;
}

// The stream of a case: an I picture of two DC-only intra macroblocks, then
// for a predicted case a P picture. The case's macroblock comes first; the
// second of a P picture is motion compensated and not coded. written: the
// levels (else the case's own, at code); skip: the macroblock's kind as the
// copy must have it when no block is left.
std::vector<std::uint8_t> Stream(const Case& c, int code, const Coefficients& y1, const Coefficients& y2) {
  const bool intra = c.kind == Kind::Intra;
  auto block = [&](Bits& b, const Coefficients& coefs) {
    for (const auto& [run, level] : coefs) Escape(b, run, level);
    b("10");  // end of block
  };
  Bits b;
  test::Headers(b, 1);
  b.StartCode(0x01)(static_cast<std::uint32_t>(intra ? code : 8), 5)("0");
  for (int mb = 0; mb < 2; ++mb) {
    b("1")("1");  // address increment 1, intra
    for (int k = 0; k < 6; ++k) {
      b(k < 4 ? "100" : "00");  // dct_dc_size 0
      if (intra && mb == 0 && k < 2) {
        for (const auto& [run, level] : (k == 0 ? y1 : y2)) Escape(b, run, level);
      }
      b("10");
    }
  }
  auto bytes = b.Done();
  if (intra) return bytes;
  Bits p;
  test::Headers(p, 2);
  p.StartCode(0x01)(static_cast<std::uint32_t>(code), 5)("0");
  const bool coded = !y1.empty() || !y2.empty();
  p("1");  // address increment 1
  if (c.kind == Kind::MotionCoded) {
    p(coded ? "1" : "001")("1")("1");  // MC coded / MC not coded; motion_code 0, 0
  } else {
    p("01");  // no MC, coded (the copy never empties it)
  }
  if (coded || c.kind == Kind::NoMotionCoded) {
    p(!y1.empty() && !y2.empty() ? "1001 0" : !y1.empty() ? "1010" : "1011");  // coded_block_pattern 48, 32, 16
    if (!y1.empty()) block(p, y1);
    if (!y2.empty()) block(p, y2);
  }
  p("1")("001")("1")("1");  // increment 1, MC not coded, motion_code 0, 0
  const auto more = p.Done();
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

std::vector<std::uint8_t> Forced(const std::vector<std::uint8_t>& in, int code) {
  std::vector<std::uint8_t> out;
  TMPEG2VideoTransrateClass t;
  t.SetThreads(1);
  t.SetForcedScale(code);
  t.SetMaxOutputBitrate(100000000);
  t.SetMPEGESTransReceiveFunctionObj([&](const std::uint8_t* d, std::int32_t n, std::int32_t) {
    out.insert(out.end(), d, d + n);
    return S_OK;
  });
  EXPECT_EQ(t.AddData(in.data(), static_cast<std::int32_t>(in.size())), S_OK);
  EXPECT_EQ(t.Flush(), S_OK);
  return out;
}

TEST(RequantiseFixture, CopyDecodesAsTheHandCodedCoarserMacroblock) {
  std::vector<Case> cases;
  // Levels small and large (escape-sized), either sign, at runs that keep
  // an intra block within the scan positions Weight knows.
  const Coefficients shapes[] = {
      {{0, 1}},           {{0, -2}, {1, 1}},       {{0, 7}, {0, -3}, {2, 1}}, {{1, 20}},
      {{0, -100}, {3, 2}}, {{0, 600}},              {{4, -5}},                 {{0, 1}, {0, 1}, {0, -1}, {0, 1}},
  };
  for (const Kind kind : {Kind::Intra, Kind::MotionCoded, Kind::NoMotionCoded})
    for (const auto& [from, to] : {std::pair{2, 3}, std::pair{4, 9}, std::pair{5, 31}, std::pair{9, 16}})
      for (std::size_t s = 0; s < std::size(shapes); ++s) {
        // Y2 keeps a large coefficient so that the pattern of a macroblock
        // without motion stays; a motion-compensated one may lose both.
        const Coefficients y2 = kind == Kind::NoMotionCoded ? Coefficients{{0, 300}} : shapes[(s + 3) % std::size(shapes)];
        cases.push_back({kind, from, to, shapes[s], y2});
      }
  // All cases one after another in one stream each (every case begins with
  // a sequence header and an I picture): ffmpeg's frame hashes, line by line,
  // then name the case of any picture that differs.
  std::vector<std::uint8_t> got, want;
  std::vector<std::string> pictures;  // the case of each decoded picture
  int n = 0;
  for (const Case& c : cases) {
    const bool intra = c.kind == Kind::Intra;
    const std::string name = "case " + std::to_string(n++) + " kind " + std::to_string(static_cast<int>(c.kind)) +
                             " codes " + std::to_string(c.fromCode) + "->" + std::to_string(c.toCode);
    const auto copy = Forced(Stream(c, c.fromCode, c.y1, c.y2), c.toCode);
    const auto hand = Stream(c, c.toCode, Requantised(c.y1, intra, c.fromCode, c.toCode),
                             Requantised(c.y2, intra, c.fromCode, c.toCode));
    got.insert(got.end(), copy.begin(), copy.end());
    want.insert(want.end(), hand.begin(), hand.end());
    pictures.push_back(name + " (I)");
    if (!intra) pictures.push_back(name + " (P)");
  }
  test::TempDir dir;
  const std::string gotPath = dir.File("got.m2v"), wantPath = dir.File("want.m2v");
  test::WriteFileBytes(gotPath, got);
  test::WriteFileBytes(wantPath, want);
  ASSERT_EQ(test::FfmpegDecodeErrors(wantPath), "");
  EXPECT_EQ(test::FfmpegDecodeErrors(gotPath), "");
  const auto wantLines = test::OutputLines(test::FfmpegFrameHashes(wantPath));
  const auto gotLines = test::OutputLines(test::FfmpegFrameHashes(gotPath));
  ASSERT_EQ(wantLines.size(), pictures.size());
  ASSERT_EQ(gotLines.size(), pictures.size());
  // A line: stream, dts, pts, duration, size, hash; the hash decides.
  auto hash = [](const std::string& line) { return line.substr(line.rfind(',') + 1); };
  for (std::size_t k = 0; k < pictures.size(); ++k) EXPECT_EQ(hash(gotLines[k]), hash(wantLines[k])) << pictures[k];
}

}  // namespace
}  // namespace sv
