// The requantising cut against two decoders: ffmpeg reads every macroblock
// of the copy as the same kind of macroblock at the scale it was written
// at, and libmpeg2 decodes the copy to the pictures ffmpeg does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TransrateTestUtil.h"
#include "common/TestData.h"
#include "document/PacketIndex.h"
#include "document/PictureTable.h"
#include "document/StreamSummary.h"
#include "platform/FileStream.h"
#include "syntax/Tables.h"
#include "transrate/MPEG2VideoTransrateClass.h"
#include "viewer/MacroblockRecorder.h"
#include "viewer/SliceDetails.h"

namespace sv {
namespace {

using test::ShellQuote;

std::vector<std::uint8_t> Requantise(const std::vector<std::uint8_t>& in, std::int32_t bitrate, std::int32_t forcedScale,
                              std::vector<TTransrateGroupInfo>* groups = nullptr) {
  std::vector<std::uint8_t> out;
  TMPEG2VideoTransrateClass t;
  t.SetThreads(1);
  t.SetForcedScale(forcedScale);
  t.SetMaxOutputBitrate(bitrate);
  t.SetMPEGESTransReceiveFunctionObj([&](const std::uint8_t* d, std::int32_t n, std::int32_t) {
    out.insert(out.end(), d, d + n);
    return S_OK;
  });
  if (groups != nullptr) t.SetGroupFunctionObj([&](const TTransrateGroupInfo& g) { groups->push_back(g); });
  EXPECT_EQ(t.AddData(in.data(), static_cast<std::int32_t>(in.size())), S_OK);
  EXPECT_EQ(t.Flush(), S_OK);
  return out;
}

// Luma of every picture as libmpeg2 and as ffmpeg decode it, display order;
// the worst PSNR between the two (99 for identical pictures), or -1 when
// they do not have the same pictures.
double WorstAgreement(const std::string& path, const test::TempDir& dir) {
  if (test::Run("cd " + ShellQuote(dir.Path()) + " && mpeg2dec -o pgm " + ShellQuote(path)).exitCode != 0) return -1;
  const auto size = test::Run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + ShellQuote(path));
  int w = 0, h = 0;
  if (std::sscanf(size.out.c_str(), "%d,%d", &w, &h) != 2) return -1;
  const std::string raw = dir.File("ffmpeg.yuv");
  if (test::Run("ffmpeg -nostdin -v error -y -i " + ShellQuote(path) + " -f rawvideo -pix_fmt yuv420p " +
                ShellQuote(raw))
          .exitCode != 0)
    return -1;
  const auto theirs = test::ReadFileBytes(raw);
  const std::size_t frame = static_cast<std::size_t>(w) * h * 3 / 2, luma = static_cast<std::size_t>(w) * h;
  double worst = 99;
  long k = 0;
  for (; test::FileExists(dir.File(std::to_string(k) + ".pgm")); ++k) {
    const auto pgm = test::ReadFileBytes(dir.File(std::to_string(k) + ".pgm"));
    std::size_t at = 0;  // "P5\nW H\n255\n", then the luma rows
    for (int lines = 0; lines < 3 && at < pgm.size(); ++at)
      if (pgm[at] == '\n') ++lines;
    if (pgm.size() < at + luma || theirs.size() < (static_cast<std::size_t>(k) + 1) * frame) return -1;
    double sum = 0;
    for (std::size_t i = 0; i < luma; ++i) {
      const double d = static_cast<double>(pgm[at + i]) - theirs[static_cast<std::size_t>(k) * frame + i];
      sum += d * d;
    }
    const double mse = sum / static_cast<double>(luma);
    worst = std::min(worst, mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse));
  }
  return k > 0 ? worst : -1;
}

// The picture view's mark of requantised macroblocks: of the intra ones
// (which always have blocks), exactly those ffmpeg reads at a coarser scale
// in the copy, with the copy's scale.
void MarksWhatFfmpegReadsCoarser(const std::string& in, const std::string& out,
                                 const std::vector<std::vector<std::string>>& qpIn,
                                 const std::vector<std::vector<std::string>>& qpOut,
                                 const std::vector<std::vector<std::string>>& typesIn) {
  std::vector<TPictureEntry> tableIn, tableOut;
  FileStream fileIn, fileOut;
  ASSERT_TRUE(fileIn.Open(in, FileStream::Mode::ReadOnly));
  ASSERT_TRUE(fileOut.Open(out, FileStream::Mode::ReadOnly));
  for (auto [file, table] : {std::pair{&fileIn, &tableIn}, std::pair{&fileOut, &tableOut}}) {
    TStreamSummary summary;
    TPictureTableBuilder builder;
    ASSERT_TRUE(SummariseStream(*file, summary, {}, -1, &builder));
    builder.TakeSettled(*table);
  }
  ASSERT_EQ(tableIn.size(), qpIn.size());
  ASSERT_EQ(tableOut.size(), tableIn.size());
  const TPacketIndex indexIn(fileIn), indexOut(fileOut);
  long marked = 0;
  for (std::size_t k = 0; k < tableIn.size(); ++k) {
    TMacroblockRecorder a, b;
    ASSERT_EQ(ReadMacroblocks(indexIn, tableIn[k].offset, a), SliceDetailsResult::Decoded);
    ASSERT_EQ(ReadMacroblocks(indexOut, tableOut[k].offset, b), SliceDetailsResult::Decoded);
    const auto scales = RequantisedScales(a.Macroblocks(), b.Macroblocks());
    ASSERT_EQ(scales.size(), a.Macroblocks().size());
    for (std::size_t i = 0; i < scales.size(); ++i) {
      const TMacroblockInfo& m = a.Macroblocks()[i];
      const auto x = static_cast<std::size_t>(m.x), y = static_cast<std::size_t>(m.y);
      if (typesIn[k][y][3 * x] != 'i') continue;
      const int was = std::stoi(qpIn[k][y].substr(2 * x, 2)), now = std::stoi(qpOut[k][y].substr(2 * x, 2));
      EXPECT_EQ(scales[i], now > was ? now : 0) << "picture " << k << " macroblock " << i;
      marked += scales[i] > 0;
    }
  }
  EXPECT_GT(marked, 0);
}

struct Case {
  const char* name;
  bool nonLinear;     // q_scale_type 1 throughout
  bool libmpeg2;      // libmpeg2 decodes the input as ffmpeg does
};

// Every macroblock with blocks forced to at least quantiser_scale_code 12:
// each one ffmpeg reads is of the kind it was in the input (intra, forward,
// backward, both, skipped), and every intra one (which always has blocks)
// is at the coarser of its own scale and the forced one.
TEST(RequantiseCut, ForcedScaleReadsBackAsWritten) {
  for (const Case& c : {Case{"prog_ipb.m2v", false, true}, Case{"interlaced.m2v", false, true},
                        Case{"yuv422.m2v", false, false}, Case{"intravlc_alt.m2v", true, false},
                        Case{"matrices_dc10.m2v", false, false}, Case{"mpeg2enc.m2v", true, true},
                        Case{"adaptive_quant.mpv", false, false}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string in = test::Stream(c.name), out = dir.File("out.m2v");
    std::vector<TTransrateGroupInfo> groups;
    // A rate far above the stream's: nothing is cut but by the scale.
    test::WriteFileBytes(out, Requantise(test::ReadFileBytes(in), 100000000, 12, &groups));
    EXPECT_EQ(test::FfmpegDecodeErrors(out), "");
    EXPECT_EQ(test::FfmpegFrameCount(out), test::FfmpegFrameCount(in));
    std::int64_t requantised = 0;
    for (const auto& g : groups) requantised += g.requantised;
    EXPECT_GT(requantised, 0);

    const int forced = QuantiserScaleOf(12, c.nonLinear ? 1 : 0);
    const auto qpIn = test::FfmpegDebug(in, "qp"), qpOut = test::FfmpegDebug(out, "qp");
    const auto typesIn = test::FfmpegDebug(in, "mb_type"), typesOut = test::FfmpegDebug(out, "mb_type");
    ASSERT_EQ(qpOut.size(), qpIn.size());
    ASSERT_EQ(typesOut.size(), typesIn.size());
    long intra = 0;
    for (std::size_t k = 0; k < qpIn.size(); ++k) {
      SCOPED_TRACE("coded picture " + std::to_string(k));
      ASSERT_EQ(typesOut[k], typesIn[k]);
      ASSERT_EQ(qpOut[k].size(), qpIn[k].size());
      for (std::size_t y = 0; y < qpIn[k].size(); ++y) {
        for (std::size_t x = 0; 3 * x < typesIn[k][y].size() && 2 * x + 2 <= qpIn[k][y].size(); ++x) {
          if (typesIn[k][y][3 * x] != 'i') continue;
          const int was = std::stoi(qpIn[k][y].substr(2 * x, 2)), now = std::stoi(qpOut[k][y].substr(2 * x, 2));
          ASSERT_EQ(now, std::max(was, forced)) << "row " << y << " macroblock " << x;
          ++intra;
        }
      }
    }
    EXPECT_GT(intra, 0);
    if (c.libmpeg2) EXPECT_GT(WorstAgreement(out, dir), 40);
    if (std::string(c.name) == "prog_ipb.m2v") MarksWhatFfmpegReadsCoarser(in, out, qpIn, qpOut, typesIn);
  }
}

// The cut as it runs by default at a deep cut: requantised macroblocks in
// the copy, which decodes cleanly, keeps every macroblock's kind and comes
// out within the rate; libmpeg2 decodes it as ffmpeg does.
TEST(RequantiseCut, DeepCutChoosesCoarserScalesAndStaysDecodable) {
  for (const Case& c : {Case{"prog_ipb.m2v", false, true}, Case{"interlaced.m2v", false, true},
                        Case{"yuv422.m2v", false, false}, Case{"intravlc_alt.m2v", true, false}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string in = test::Stream(c.name), out = dir.File("out.m2v");
    const auto bytes = test::ReadFileBytes(in);
    const long pictures = test::FfmpegFrameCount(in);
    // 35% of the stream's own rate (25 pictures per second).
    const auto rate = static_cast<std::int32_t>(static_cast<double>(bytes.size()) * 8 * 25 / pictures * 0.35);
    std::vector<TTransrateGroupInfo> groups;
    const auto copy = Requantise(bytes, rate, 0, &groups);
    test::WriteFileBytes(out, copy);
    EXPECT_EQ(test::FfmpegDecodeErrors(out), "");
    EXPECT_EQ(test::FfmpegFrameCount(out), pictures);
    std::int64_t requantised = 0, macroblocks = 0;
    for (const auto& g : groups) {
      requantised += g.requantised;
      macroblocks += g.macroblocks;
    }
    EXPECT_GT(requantised, 0);
    EXPECT_LE(requantised, macroblocks);
    EXPECT_LE(static_cast<double>(copy.size()) * 8 * 25 / pictures, rate * 1.02);
    EXPECT_EQ(test::FfmpegDebug(out, "mb_type"), test::FfmpegDebug(in, "mb_type"));
    if (c.libmpeg2) EXPECT_GT(WorstAgreement(out, dir), 40);
  }
}

}  // namespace
}  // namespace sv
