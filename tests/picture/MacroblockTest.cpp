// The per-macroblock table from the slice walk against ffmpeg's own view of
// each coded picture: quantiser scale (-debug qp) and type (-debug mb_type),
// every macroblock of every picture, skipped ones included.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <map>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/motion_vector.h>
}

#include "bitstream/VLCCodeLists.h"
#include "check/StreamCheck.h"
#include "common/StreamFixtures.h"
#include "common/TestData.h"
#include "document/PacketIndex.h"
#include "document/PictureTable.h"
#include "document/StreamSummary.h"
#include "platform/FileStream.h"
#include "syntax/SliceSyntax.h"
#include "viewer/MacroblockRecorder.h"
#include "viewer/PictureFigures.h"
#include "viewer/SliceDetails.h"

namespace sv {
namespace {

using test::ShellQuote;

using test::FfmpegDebug;

char Letter(const TMacroblockInfo& m) {
  if (m.skipped) return 'S';
  if (m.intra) return 'i';
  if (m.backward && m.forward) return 'X';
  if (m.backward) return '<';
  return '>';
}

std::vector<TPictureEntry> Table(const FileStream& file) {
  TStreamSummary s;
  TPictureTableBuilder b;
  EXPECT_TRUE(SummariseStream(file, s, {}, -1, &b));
  std::vector<TPictureEntry> table;
  b.TakeSettled(table);
  return table;
}

class MacroblockTable : public ::testing::TestWithParam<std::string> {};

TEST_P(MacroblockTable, TypesAndQuantiserEqualFfmpegs) {
  const std::string path = test::Stream(GetParam());
  const auto qp = FfmpegDebug(path, "qp"), types = FfmpegDebug(path, "mb_type");
  FileStream file;
  ASSERT_TRUE(file.Open(path, FileStream::Mode::ReadOnly));
  const std::vector<TPictureEntry> table = Table(file);
  ASSERT_EQ(qp.size(), table.size());
  ASSERT_EQ(types.size(), table.size());
  const TPacketIndex index(file);
  for (std::size_t k = 0; k < table.size(); ++k) {
    SCOPED_TRACE("coded picture " + std::to_string(k));
    TMacroblockRecorder rec;
    ASSERT_EQ(ReadMacroblocks(index, table[k].offset, rec), SliceDetailsResult::Decoded);
    const int width = rec.WidthInMacroblocks();
    const auto& mbs = rec.Macroblocks();
    ASSERT_EQ(static_cast<int>(mbs.size()), width * static_cast<int>(qp[k].size()));
    for (std::size_t i = 0; i < mbs.size(); ++i) {
      const TMacroblockInfo& m = mbs[i];
      ASSERT_EQ(m.address, static_cast<int>(i));
      ASSERT_EQ(m.x + m.y * width, m.address);
      // qp rows: "%2d" per macroblock; mb_type rows: three characters each.
      const std::string& qrow = qp[k][static_cast<std::size_t>(m.y)];
      const int q = std::stoi(qrow.substr(static_cast<std::size_t>(m.x) * 2, 2));
      EXPECT_EQ(static_cast<int>(m.quantiserScale), q) << "macroblock " << i;
      const std::string& trow = types[k][static_cast<std::size_t>(m.y)];
      EXPECT_EQ(Letter(m), trow[static_cast<std::size_t>(m.x) * 3]) << "macroblock " << i;
      // Skipped ones have no bits; the others follow one another.
      if (m.skipped) EXPECT_EQ(m.bitLength, 0);
      else EXPECT_GT(m.bitLength, 0);
      EXPECT_GE(m.bitOffset, table[k].offset * 8);
      EXPECT_LE(m.bitOffset + m.bitLength, (table[k].offset + table[k].Size()) * 8);
    }
  }
}

// noise_hi's pictures are larger than the walk's first read of a picture.
INSTANTIATE_TEST_SUITE_P(Streams, MacroblockTable,
                         ::testing::Values("prog_ipb.m2v", "interlaced.m2v", "yuv422.m2v", "intravlc_alt.m2v",
                                           "mpeg2enc.m2v", "adaptive_quant.mpv", "noise_hi.m2v"),
                         [](const auto& info) {
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

// strandview-cli figures, and the figures the program takes from the
// check's walk: per picture, the quantiser_scale's average, least and
// most, and the count of each macroblock type, as ffmpeg's -debug qp and
// mb_type rows give them.
TEST(PictureFigures, QuantiserAndTypeCountsEqualFfmpegs) {
  for (const char* name : {"adaptive_quant.mpv", "interlaced.m2v"}) {
    SCOPED_TRACE(name);
    const std::string path = test::Stream(name);
    const auto qp = FfmpegDebug(path, "qp"), types = FfmpegDebug(path, "mb_type");
    const auto r = test::Run(ShellQuote(test::CliPath()) + " figures --json " + ShellQuote(path));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto rows = nlohmann::json::parse(r.out);
    ASSERT_EQ(rows.size(), qp.size());
    // The same figures from the check's walk of the whole stream.
    test::TLoadedStream stream;
    test::LoadStream(path, stream);
    const std::vector<TPictureEntry>& table = stream.table;
    std::vector<TPictureFigures> walked(table.size());
    CheckSyntax(stream.file, stream.summary, table, {}, {},
                [&](std::size_t n, const std::vector<TMacroblockInfo>& mbs) {
                  walked[n] = FiguresOf(mbs, table[n].Size());
                });
    ASSERT_EQ(walked.size(), qp.size());
    bool varies = false;
    for (std::size_t k = 0; k < qp.size(); ++k) {
      SCOPED_TRACE(k);
      double sum = 0;
      int count = 0, least = 1000, most = 0;
      for (const std::string& row : qp[k])
        for (std::size_t at = 0; at + 2 <= row.size(); at += 2) {
          const int q = std::stoi(row.substr(at, 2));
          sum += q;
          ++count;
          least = std::min(least, q);
          most = std::max(most, q);
        }
      std::map<char, int> letters;
      for (const std::string& row : types[k])
        for (std::size_t at = 0; at < row.size(); at += 3) ++letters[row[at]];
      const auto& f = rows[k];
      EXPECT_EQ(f["macroblocks"].get<int>(), count);
      EXPECT_NEAR(f["quantiser_average"].get<double>(), sum / count, 1e-9);
      EXPECT_EQ(f["quantiser_min"].get<int>(), least);
      EXPECT_EQ(f["quantiser_max"].get<int>(), most);
      varies = varies || least != most;
      EXPECT_EQ(f["skipped"].get<int>(), letters['S']);
      EXPECT_EQ(f["intra"].get<int>(), letters['i']);
      EXPECT_EQ(f["forward"].get<int>(), letters['>']);
      EXPECT_EQ(f["backward"].get<int>(), letters['<']);
      EXPECT_EQ(f["bidirectional"].get<int>(), letters['X']);
      const TPictureFigures& w = walked[k];
      EXPECT_EQ(w.macroblocks, count);
      EXPECT_NEAR(w.quantiserAverage, sum / count, 1e-9);
      EXPECT_EQ(w.quantiserMin, least);
      EXPECT_EQ(w.quantiserMax, most);
      EXPECT_EQ(w.skipped, letters['S']);
      EXPECT_EQ(w.intra, letters['i']);
      EXPECT_EQ(w.bidirectional, letters['X']);
      EXPECT_EQ(w.macroblockBits, f["macroblock_bits"].get<std::int64_t>());
    }
    if (std::string(name) == "adaptive_quant.mpv") EXPECT_TRUE(varies);
  }
}

// Decoded motion vectors (prediction from the vectors before, residuals,
// wrap-around, skipped macroblocks) against the vectors libavcodec exports
// for the same pictures, on a progressive stream and one with field vectors.
TEST(MacroblockTable, MotionVectorsEqualTheDecodersExport) {
  for (const char* name : {"prog_ipb.m2v", "noise_hi.m2v"}) {
    SCOPED_TRACE(name);
    const std::string path = test::Stream(name);
    FileStream file;
    ASSERT_TRUE(file.Open(path, FileStream::Mode::ReadOnly));
    const std::vector<TPictureEntry> table = Table(file);
    const TPacketIndex index(file);

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->flags2 |= AV_CODEC_FLAG2_EXPORT_MVS;
    ctx->thread_count = 1;
    ASSERT_GE(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    long checked = 0;
    for (std::size_t k = 0; k < table.size(); ++k) {
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(table[k].Lead() + table[k].Size()) +
                                      AV_INPUT_BUFFER_PADDING_SIZE);
      ASSERT_EQ(file.ReadAt(table[k].offset - table[k].Lead(), bytes.data(), bytes.size() - AV_INPUT_BUFFER_PADDING_SIZE),
                table[k].Lead() + table[k].Size());
      pkt->data = bytes.data();
      pkt->size = static_cast<int>(bytes.size() - AV_INPUT_BUFFER_PADDING_SIZE);
      ASSERT_GE(avcodec_send_packet(ctx, pkt), 0);
      ASSERT_GE(avcodec_receive_frame(ctx, frame), 0);
      TMacroblockRecorder rec;
      ASSERT_EQ(ReadMacroblocks(index, table[k].offset, rec), SliceDetailsResult::Decoded);
      const int width = rec.WidthInMacroblocks();
      if (const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_MOTION_VECTORS)) {
        const auto* mv = reinterpret_cast<const AVMotionVector*>(sd->data);
        const std::size_t n = sd->size / sizeof(AVMotionVector);
        for (std::size_t i = 0; i < n; ++i) {
          if (mv[i].w != 16 || mv[i].h != 16) continue;  // frame vectors only
          const int x = (mv[i].dst_x - 8) / 16, y = (mv[i].dst_y - 8) / 16;
          const TMacroblockInfo& m = rec.Macroblocks().at(static_cast<std::size_t>(x + y * width));
          const int dir = mv[i].source < 0 ? 0 : 1;
          ASSERT_EQ(mv[i].motion_scale, 2);
          EXPECT_EQ(m.vector[0][dir][0], mv[i].motion_x) << "picture " << k << " macroblock " << m.address;
          EXPECT_EQ(m.vector[0][dir][1], mv[i].motion_y) << "picture " << k << " macroblock " << m.address;
          ++checked;
        }
      }
      av_frame_unref(frame);
    }
    EXPECT_GT(checked, 1000);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }
}

// Damage ends the slice's table: the damaged macroblock stays (marked)
// only when its address was read; data that ends before its increment
// leaves no macroblock at a made-up place.
TEST(MacroblockTable, DamageKeepsOnlyWhatHasAnAddress) {
  for (const bool incrementRead : {true, false}) {
    SCOPED_TRACE(incrementRead ? "increment read" : "data ends before the increment");
    TPictureState state;
    state.FHorizontalSize = 64;
    state.FVerticalSize = 32;
    state.picture_coding_type = 1;
    state.picture_structure = 3;
    TMacroblock m;
    TMacroblockRecorder rec;
    rec.Clear();
    rec.SliceBegin(state, 0x102, 0);  // row 1
    rec.QuantiserScaleCode(4, 38);
    rec.MacroblockBegin(44, m);
    rec.AddressIncrement(1);
    rec.Type(vlc::kMbIntra);
    rec.MacroblockBegin(100, m);
    if (incrementRead) rec.AddressIncrement(2);
    rec.Abandon(110, m, true);
    rec.MacroblockBegin(120, m);  // garbage after the damage
    rec.AddressIncrement(1);
    rec.SliceEnd(140, m);
    const auto& mbs = rec.Macroblocks();
    ASSERT_EQ(mbs.size(), incrementRead ? 3u : 1u);  // with the skipped one between
    EXPECT_EQ(mbs[0].address, 4);
    EXPECT_FALSE(mbs[0].damaged);
    if (incrementRead) {
      EXPECT_TRUE(mbs[1].skipped);
      EXPECT_EQ(mbs[2].address, 6);
      EXPECT_TRUE(mbs[2].damaged);
      EXPECT_EQ(mbs[2].bitLength, 10);
    }
  }
}

TEST(CliMacroblocks, JsonKeysAndErrors) {
  const std::string path = test::Stream("prog_ipb.m2v");
  auto packets = test::Run(ShellQuote(test::CliPath()) + " packets " + ShellQuote(path));
  const auto at = packets.out.find("PICTURE_START_CODE");
  ASSERT_NE(at, std::string::npos);
  const std::string offset = packets.out.substr(packets.out.rfind('\n', at) + 1, 18);
  auto r = test::Run(ShellQuote(test::CliPath()) + " macroblocks " + ShellQuote(path) + " " + offset + " --json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out.substr(0, 300);
  ASSERT_EQ(j["macroblocks"].size(), 22u * 18u);
  for (const char* key : {"address", "x", "y", "intra", "skipped", "quantiser_scale", "motion_vectors", "bit_offset",
                          "bit_length"})
    EXPECT_TRUE(j["macroblocks"][0].contains(key)) << key;
  // The first macroblock's bits are the file's bits right after the slice header.
  EXPECT_EQ(j["macroblocks"][0]["intra"], true);
  auto e = test::Run(ShellQuote(test::CliPath()) + " macroblocks " + ShellQuote(path) + " 0");
  EXPECT_EQ(e.exitCode, 1);
  EXPECT_NE(e.err.find("no picture packet"), std::string::npos) << e.err;
}

}  // namespace
}  // namespace sv
