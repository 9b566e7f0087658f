// The header reader's byte-count rules and the five header parsers, on
// hand-built headers. Every block is a vector of exactly the attached size,
// so a read outside it is caught by AddressSanitizer.
#include <gtest/gtest.h>

#include <ostream>

#include <vector>

#include "headers/HeaderFixtures.h"
#include "headers/Headers.h"
#include "platform/DebugOutput.h"

namespace sv {
namespace {

using test::BitBuilder;

std::vector<std::uint8_t> SequenceHeader(std::uint32_t bitRate, const std::vector<std::uint8_t>* intra,
                                         const std::vector<std::uint8_t>* nonIntra) {
  BitBuilder b;
  b.Bytes({0, 0, 1, 0xB3}).Put(352, 12).Put(288, 12).Put(2, 4).Put(3, 4);
  b.Put(bitRate, 18).Put(1, 1).Put(112, 10).Put(0, 1);
  b.Put(intra ? 1 : 0, 1);
  if (intra) b.Bytes(*intra);
  b.Put(nonIntra ? 1 : 0, 1);
  if (nonIntra) b.Bytes(*nonIntra);
  return b.Done();
}

std::vector<std::uint8_t> Ramp(int first) {
  std::vector<std::uint8_t> m(64);
  for (int i = 0; i < 64; ++i) m[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(first + i);
  return m;
}

TEST(SequenceHeader, TwelveBytesAttachedWithOneMoreAreReadWhole) {
  auto bytes = SequenceHeader(0x2A5F1, nullptr, nullptr);
  ASSERT_EQ(bytes.size(), 12u);
  bytes.push_back(0);
  TBitStream3 bs;
  ASSERT_EQ(bs.SetData(bytes.data(), 13), S_OK);
  TSequenceHeader sh{};
  std::int32_t h = 0;
  ASSERT_TRUE(Parse_sequence_header(bs, sh, h));
  EXPECT_EQ(h, 12);
  EXPECT_EQ(sh.sequence_header_code, 0x1B3u);
  EXPECT_EQ(sh.horizontal_size_value, 352u);
  EXPECT_EQ(sh.vertical_size_value, 288u);
  EXPECT_EQ(sh.aspect_ratio_information, 2u);
  EXPECT_EQ(sh.frame_rate_code, 3u);
  EXPECT_EQ(sh.bit_rate_value, 0x2A5F1u);
  EXPECT_EQ(sh.marker_bit, 1u);
  EXPECT_EQ(sh.vbv_buffer_size_value, 112u);
  EXPECT_EQ(sh.constrained_parameters_flag, 0u);
  EXPECT_EQ(sh.load_intra_quantiser_matrix, 0u);
  EXPECT_EQ(sh.load_non_intra_quantiser_matrix, 0u);
  EXPECT_EQ(bs.Error(), 0);
}

TEST(SequenceHeader, TwelveBytesAttachedAreReadWholeAndElevenLeaveTheRestShort) {
  auto bytes = SequenceHeader(0x20001, nullptr, nullptr);
  ASSERT_EQ(bytes.size(), 12u);
  TBitStream3 bs;
  ASSERT_EQ(bs.SetData(bytes.data(), 12), S_OK);
  TSequenceHeader sh{};
  std::int32_t h = 0;
  ASSERT_TRUE(Parse_sequence_header(bs, sh, h));
  EXPECT_EQ(bs.Error(), 0);
  EXPECT_EQ(sh.bit_rate_value, 0x20001u);
  EXPECT_EQ(sh.vbv_buffer_size_value, 112u);
  EXPECT_EQ(bs.BytePos(), 12);

  // One byte short: the elements that lie past the data read as 0 and the
  // reader stays where the header began, marked short.
  ASSERT_EQ(bs.SetData(bytes.data(), 11), S_OK);
  sh = {};
  ASSERT_TRUE(Parse_sequence_header(bs, sh, h));
  EXPECT_EQ(bs.Error(), -1);
  EXPECT_EQ(bs.BytePos(), 0);
  EXPECT_EQ(sh.horizontal_size_value, 352u);
  EXPECT_EQ(sh.bit_rate_value, 0x20001u);
  EXPECT_EQ(sh.vbv_buffer_size_value, 0u);
  EXPECT_EQ(sh.load_intra_quantiser_matrix, 0u);
  EXPECT_EQ(sh.load_non_intra_quantiser_matrix, 0u);
}

struct MatrixCase {
  bool intra, nonIntra;
  std::int32_t headerBytes;
};
void PrintTo(const MatrixCase& c, std::ostream* os) {
  *os << "intra " << c.intra << ", non-intra " << c.nonIntra << ", " << c.headerBytes << " bytes";
}
class SequenceHeaderMatrices : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(SequenceHeaderMatrices, AreReadInStreamOrderAndCounted) {
  const MatrixCase c = GetParam();
  const auto intra = Ramp(1), nonIntra = Ramp(65);
  auto bytes = SequenceHeader(1000, c.intra ? &intra : nullptr, c.nonIntra ? &nonIntra : nullptr);
  ASSERT_EQ(static_cast<std::int32_t>(bytes.size()), c.headerBytes);
  // The last matrix byte is a 4-byte load: it needs 5 bytes from its position.
  bytes.resize(bytes.size() + 5, 0);
  TBitStream3 bs;
  bs.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  TSequenceHeader sh{};
  std::int32_t h = 0;
  ASSERT_TRUE(Parse_sequence_header(bs, sh, h));
  EXPECT_EQ(h, c.headerBytes);
  EXPECT_EQ(bs.Error(), 0);
  EXPECT_EQ(sh.load_intra_quantiser_matrix, c.intra ? 1u : 0u);
  EXPECT_EQ(sh.load_non_intra_quantiser_matrix, c.nonIntra ? 1u : 0u);
  if (c.intra) {
    EXPECT_EQ(std::vector<std::uint8_t>(sh.intra_quantiser_matrix, sh.intra_quantiser_matrix + 64), intra);
  }
  if (c.nonIntra) {
    EXPECT_EQ(std::vector<std::uint8_t>(sh.non_intra_quantiser_matrix, sh.non_intra_quantiser_matrix + 64), nonIntra);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SequenceHeaderMatrices,
                         ::testing::Values(MatrixCase{true, false, 76}, MatrixCase{false, true, 76},
                                           MatrixCase{true, true, 140}),
                         [](const auto& info) {
                           return std::string(info.param.intra ? "Intra" : "") +
                                  (info.param.nonIntra ? "NonIntra" : "") + "Matrix";
                         });

// Ten bytes are the whole extension; with nine, what lies past them reads 0.
TEST(SequenceExtension, FieldsAndAShortTail) {
  const std::vector<std::uint8_t> bytes = {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x5C, 0x80, 0x00};
  for (std::int32_t length : {10, 9}) {
    SCOPED_TRACE(length);
    std::vector<std::uint8_t> block(bytes.begin(), bytes.begin() + length);
    TBitStream3 bs;
    bs.SetData(block.data(), length);
    TSequenceExtension se{};
    ASSERT_TRUE(Parse_sequence_extension(bs, se));
    EXPECT_EQ(se.extension_start_code, 0x1B5u);
    EXPECT_EQ(se.extension_start_code_identifier, 1);
    EXPECT_EQ(se.profile_and_level_indication, 0x48);
    EXPECT_EQ(se.progressive_sequence, 1);
    EXPECT_EQ(se.chroma_format, 1);
    EXPECT_EQ(se.horizontal_size_extension, 0);
    EXPECT_EQ(se.vertical_size_extension, 0);
    EXPECT_EQ(se.bit_rate_extension, 0);
    EXPECT_EQ(se.marker_bit, 1);
    const bool whole = length == 10;
    EXPECT_EQ(se.vbv_buffer_size_extension, 0x5C);
    EXPECT_EQ(se.low_delay, whole ? 1 : 0);
    EXPECT_EQ(se.frame_rate_extension_n, 0);
    EXPECT_EQ(se.frame_rate_extension_d, 0);
    EXPECT_EQ(bs.Error(), whole ? 0 : -1);
  }
}

TEST(GOPHeader, TimeCodeAndFlags) {
  const std::uint32_t tc = (1u << 24) | (1u << 19) | (2u << 13) | (1u << 12) | (3u << 6) | 4u;
  auto bytes = BitBuilder().Bytes({0, 0, 1, 0xB8}).Put(tc, 25).Put(1, 1).Put(0, 1).Done();
  bytes.push_back(0);
  TBitStream3 bs;
  bs.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  TGOPHeader g{};
  ASSERT_TRUE(Parse_GOP_header(bs, g));
  EXPECT_EQ(g.group_start_code, 0x1B8u);
  EXPECT_EQ(g.time_code, tc);
  EXPECT_EQ(g.closed_gop, 1);
  EXPECT_EQ(g.broken_link, 0);
  EXPECT_EQ(TimeCodeToStr(tc), "01:02:03:04");
  EXPECT_EQ(TimeCodeToStr(0), "00:00:00:00");
}

struct PictureCase {
  unsigned type;
  std::vector<std::uint8_t> extra;
  std::int32_t headerBits;  // ISO/IEC 13818-2: 62 bits + 4 per f_code pair + 9 per extra byte
};
class PictureHeaderCases : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureHeaderCases, FieldsExtraBytesAndLength) {
  const PictureCase& c = GetParam();
  auto bytes = test::PictureHeaderBytes(c.type, 517, c.extra);
  bytes.resize(bytes.size() + 5, 0);  // the 4-byte loads need bytes behind the header
  TBitStream3 bs;
  bs.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  TPictureHeader ph{};
  ph.forward_f_code = 7;  // must survive an I picture
  ASSERT_TRUE(Parse_picture_header(bs, ph));
  EXPECT_EQ(ph.picture_start_code, 0x100u);
  EXPECT_EQ(ph.temporal_reference, 517);
  EXPECT_EQ(ph.picture_coding_type, c.type);
  EXPECT_EQ(ph.vbv_delay, 0xFFFF);
  EXPECT_EQ(ph.forward_f_code, c.type == 1 ? 7 : 1);
  EXPECT_EQ(ph.backward_f_code, c.type == 3 ? 1 : 0);
  ASSERT_EQ(ph.extra_count, static_cast<std::int32_t>(c.extra.size()));
  for (std::size_t i = 0; i < c.extra.size(); ++i) {
    EXPECT_EQ(ph.extra_information_picture[i], c.extra[i]);
    EXPECT_EQ(ph.extra_bit_picture[i], 1);
  }
  EXPECT_EQ(ph.final_extra_bit_picture, 0);
  // the reader stands after the header's last bit
  EXPECT_EQ(bs.BytePos() * 8 + bs.BitPos(), c.headerBits);
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureHeaderCases,
                         ::testing::Values(PictureCase{1, {}, 62}, PictureCase{2, {}, 66}, PictureCase{3, {}, 70},
                                           PictureCase{1, {0xAB, 0x01}, 80}, PictureCase{2, {0x5A}, 75}));

TEST(PictureCodingExtension, AllFieldsWithCompositeDisplay) {
  BitBuilder b;
  b.Bytes({0, 0, 1, 0xB5}).Put(8, 4).Put(1, 4).Put(2, 4).Put(3, 4).Put(4, 4).Put(2, 2).Put(1, 2);
  b.Put(1, 1).Put(0, 1).Put(1, 1).Put(1, 1).Put(0, 1).Put(1, 1).Put(0, 1).Put(1,
                                                                              1);  // top_field_first..chroma_420_type
  b.Put(0, 1).Put(1, 1);                                                           // progressive_frame, composite
  b.Put(1, 1).Put(5, 3).Put(0, 1).Put(100, 7).Put(200, 8);
  auto bytes = b.Done();
  bytes.resize(bytes.size() + 5, 0);
  TBitStream3 bs;
  bs.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  TPictureCodingExtension x{};
  ASSERT_TRUE(Parse_picture_coding_extension(bs, x));
  EXPECT_EQ(x.extension_start_code_identifier, 8);
  EXPECT_EQ(x.f_code[0][0], 1);
  EXPECT_EQ(x.f_code[0][1], 2);
  EXPECT_EQ(x.f_code[1][0], 3);
  EXPECT_EQ(x.f_code[1][1], 4);
  EXPECT_EQ(x.intra_dc_precision, 2);
  EXPECT_EQ(x.picture_structure, 1);
  EXPECT_EQ(x.top_field_first, 1);
  EXPECT_EQ(x.frame_pred_frame_dct, 0);
  EXPECT_EQ(x.concealment_motion_vectors, 1);
  EXPECT_EQ(x.q_scale_type, 1);
  EXPECT_EQ(x.intra_vlc_format, 0);
  EXPECT_EQ(x.alternate_scan, 1);
  EXPECT_EQ(x.repeat_first_field, 0);
  EXPECT_EQ(x.chroma_420_type, 1);
  EXPECT_EQ(x.progressive_frame, 0);
  EXPECT_EQ(x.composite_display_flag, 1);
  EXPECT_EQ(x.v_axis, 1);
  EXPECT_EQ(x.field_sequence, 5);
  EXPECT_EQ(x.sub_carrier, 0);
  EXPECT_EQ(x.burst_amplitude, 100);
  EXPECT_EQ(x.sub_carrier_phase, 200);
}

struct SearchCase {
  std::vector<std::uint8_t> bytes;
  bool found;
  std::int32_t skipped;
};
class NextStartCode : public ::testing::TestWithParam<SearchCase> {};

TEST_P(NextStartCode, FindsOnlyWithOneByteBehindTheCode) {
  const SearchCase& c = GetParam();
  std::vector<std::uint8_t> block = c.bytes;
  TBitStream3 bs;
  ASSERT_EQ(bs.SetData(block.data(), static_cast<std::int32_t>(block.size())), S_OK);
  std::int32_t skipped = -1;
  EXPECT_EQ(next_start_codeBS(bs, 0x1B5, skipped), c.found);
  if (c.found) {
    EXPECT_EQ(skipped, c.skipped);
    EXPECT_EQ(bs.BytePos(), c.skipped);
    EXPECT_EQ(bs.Error(), 0);
  } else {
    EXPECT_EQ(bs.Error(), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NextStartCode,
                         ::testing::Values(SearchCase{{0, 0, 0, 1, 0xB5, 0}, true, 1},
                                           SearchCase{{0, 0, 0, 1, 0xB5}, false, 0},
                                           SearchCase{{0, 0, 1, 0xB3, 0, 0, 1, 0xB2, 0, 0}, false, 0},
                                           SearchCase{{7, 0, 0, 1, 0xB5, 0, 0, 1, 0xB5, 9}, true, 1}));

TEST(BitStream3, SetDataRefusesNullAndEmptyBlocksAndKeepsTheOldOne) {
  const std::vector<std::uint8_t> bytes = {0xA5, 0, 0, 0, 0, 0};
  TBitStream3 bs;
  ASSERT_EQ(bs.SetData(bytes.data(), 6), S_OK);
  EXPECT_EQ(bs.SetData(nullptr, 6), E_FAIL);
  EXPECT_EQ(bs.SetData(bytes.data(), 0), E_FAIL);
  EXPECT_EQ(bs.SetData(bytes.data(), -3), E_FAIL);
  EXPECT_EQ(bs.Size(), 6);
  EXPECT_EQ(bs.Read8BitDW(), 0xA5u);
}

TEST(BitStream3, ShortReadsGiveZeroAndDoNotMove) {
  const std::vector<std::uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF};
  TBitStream3 bs;
  bs.SetData(bytes.data(), 4);
  EXPECT_EQ(bs.ReadBitsDW(3), 0u);  // needs FBytePos + 4 < 4
  EXPECT_EQ(bs.Error(), -1);
  EXPECT_EQ(bs.BytePos(), 0);
  EXPECT_EQ(bs.Read1Bit(), 1u);  // only needs FBytePos < FSize
  EXPECT_EQ(bs.ReadAligned8BitDW(), 0xFFu);
  EXPECT_EQ(bs.BytePos(), 1);
  EXPECT_EQ(bs.BitPos(), 1);
  EXPECT_EQ(bs.NextAligned16BitDW(), 0xFFFFu);  // bytes 1, 2 with byte 3 behind them
  bs.SkipByte();
  bs.SkipByte();
  EXPECT_EQ(bs.NextAligned16BitDW(), 0u);
  for (int i = 0; i < 10; ++i) bs.SkipByte();  // never beyond one past the block
  EXPECT_EQ(bs.Read1Bit(), 0u);
  EXPECT_LE(bs.BytePos(), 4);
}

}  // namespace
}  // namespace sv
