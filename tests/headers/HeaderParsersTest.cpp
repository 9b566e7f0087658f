// The packet head read by the header syntax (every element at its width,
// the extension only as the next start code, a cut head read as far as it
// goes) and the stream state that combines the headers once, on hand-built
// headers. Every block is a vector of exactly the attached size, so a read
// outside it is caught by AddressSanitizer.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "bitstream/BitStream4.h"
#include "headers/HeaderFixtures.h"
#include "headers/PackInfo.h"
#include "syntax/HeaderContexts.h"
#include "syntax/HeaderSyntax.h"
#include "syntax/StreamState.h"
#include "syntax/Tables.h"

namespace sv {
namespace {

using test::BitBuilder;

std::vector<std::uint8_t> SequenceHeader(std::uint32_t bitRate, const std::vector<std::uint8_t>* intra,
                                         const std::vector<std::uint8_t>* nonIntra, unsigned width = 352,
                                         unsigned height = 288) {
  BitBuilder b;
  b.Bytes({0, 0, 1, 0xB3}).Put(width, 12).Put(height, 12).Put(2, 4).Put(3, 4);
  b.Put(bitRate, 18).Put(1, 1).Put(112, 10).Put(0, 1);
  b.Put(intra ? 1 : 0, 1);
  if (intra) b.Bytes(*intra);
  b.Put(nonIntra ? 1 : 0, 1);
  if (nonIntra) b.Bytes(*nonIntra);
  return b.Done();
}

// A sequence extension: profile_and_level, progressive, chroma_format, the
// size, rate and buffer extensions, low_delay and the frame rate extension.
std::vector<std::uint8_t> SequenceExtension(unsigned chroma, unsigned hExt, unsigned vExt, unsigned rateExt,
                                            unsigned vbvExt, unsigned lowDelay, unsigned n, unsigned d) {
  BitBuilder b;
  b.Bytes({0, 0, 1, 0xB5}).Put(1, 4).Put(0x48, 8).Put(0, 1).Put(chroma, 2).Put(hExt, 2).Put(vExt, 2);
  b.Put(rateExt, 12).Put(1, 1).Put(vbvExt, 8).Put(lowDelay, 1).Put(n, 2).Put(d, 5);
  return b.Done();
}

std::vector<std::uint8_t> Ramp(int first) {
  std::vector<std::uint8_t> m(64);
  for (int i = 0; i < 64; ++i) m[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(first + i);
  return m;
}

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TPackInfo Head(const std::vector<std::uint8_t>& bytes, std::size_t n = SIZE_MAX) {
  TPackInfo pack{};
  pack.StartCode = ReadBE32(bytes.data());
  ReadPacketHead(bytes.data(), static_cast<std::int64_t>(std::min(n, bytes.size())), pack);
  return pack;
}

TEST(SequenceHeader, TwelveBytesAreReadWholeAndElevenLeaveTheRestZero) {
  const auto bytes = SequenceHeader(0x2A5F1, nullptr, nullptr);
  ASSERT_EQ(bytes.size(), 12u);
  TPackInfo pack = Head(bytes);
  const TSequenceHeader& sh = pack.SequenceHeader;
  EXPECT_EQ(sh.sequence_header_code, 0x1B3u);
  EXPECT_EQ(sh.horizontal_size_value, 352u);
  EXPECT_EQ(sh.vertical_size_value, 288u);
  EXPECT_EQ(sh.aspect_ratio_information, 2u);
  EXPECT_EQ(sh.frame_rate_code, 3u);
  EXPECT_EQ(sh.bit_rate_value, 0x2A5F1u);
  EXPECT_EQ(sh.marker_bit, 1u);
  EXPECT_EQ(sh.vbv_buffer_size_value, 112u);
  EXPECT_EQ(sh.constrained_parameters_flag, 0u);
  EXPECT_FALSE(HasSequenceExtension(pack));

  // One byte short: the elements that lie past the data read as 0.
  pack = Head(bytes, 11);
  EXPECT_EQ(pack.SequenceHeader.horizontal_size_value, 352u);
  EXPECT_EQ(pack.SequenceHeader.bit_rate_value, 0x2A5F1u);
  EXPECT_EQ(pack.SequenceHeader.vbv_buffer_size_value, 0u);
  EXPECT_EQ(pack.SequenceHeader.load_non_intra_quantiser_matrix, 0u);
}

// The packet scan reads headers with the byte reader, the viewer and the
// transcoder with the slice reader: cut anywhere, both read the same fields
// and both say the header is short.
TEST(SequenceHeader, BothReadersStopWhereACutHeaderEnds) {
  const auto whole = SequenceHeader(0x2A5F1, nullptr, nullptr);
  for (std::size_t cut = 5; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::vector<std::uint8_t> block(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    TSequenceHeader a{};
    const bool aWhole = syntax::ReadUnit(block.data(), static_cast<std::int64_t>(cut),
                                         &syntax::sequence_header<syntax::TReadContext<syntax::TBitCursor>>, a);
    block.resize(cut + 8, 0);  // the slice reader's readable padding
    TBitStream4 bs;
    ASSERT_EQ(bs.SetData(block.data(), static_cast<std::int32_t>(cut)), S_OK);
    syntax::TWordReader<TBitStream4> words(bs);
    syntax::TReadContext<syntax::TWordReader<TBitStream4>> c(words);
    TSequenceHeader b{};
    syntax::sequence_header(c, b);
    EXPECT_EQ(aWhole, cut == whole.size());
    EXPECT_EQ(words.Ok(), aWhole);
    EXPECT_EQ(a.horizontal_size_value, b.horizontal_size_value);
    EXPECT_EQ(a.frame_rate_code, b.frame_rate_code);
    EXPECT_EQ(a.bit_rate_value, b.bit_rate_value);
    EXPECT_EQ(a.vbv_buffer_size_value, b.vbv_buffer_size_value);
    EXPECT_EQ(a.load_non_intra_quantiser_matrix, b.load_non_intra_quantiser_matrix);
  }
}

struct MatrixCase {
  bool intra, nonIntra;
  std::size_t headerBytes;
};
void PrintTo(const MatrixCase& c, std::ostream* os) {
  *os << "intra " << c.intra << ", non-intra " << c.nonIntra << ", " << c.headerBytes << " bytes";
}
class SequenceHeaderMatrices : public ::testing::TestWithParam<MatrixCase> {};

// The matrices come in zig-zag order; the state holds them in raster order,
// the defaults where none is loaded, chroma the same as luma.
TEST_P(SequenceHeaderMatrices, AreReadInScanOrderAndHeldInRasterOrder) {
  const MatrixCase c = GetParam();
  const auto intra = Ramp(1), nonIntra = Ramp(65);
  const auto header = SequenceHeader(1000, c.intra ? &intra : nullptr, c.nonIntra ? &nonIntra : nullptr);
  ASSERT_EQ(header.size(), c.headerBytes);
  // The extension right behind the matrices is found from the header's end.
  const TPackInfo pack = Head(Join({header, SequenceExtension(1, 0, 0, 0, 0, 0, 0, 0)}));
  EXPECT_TRUE(HasSequenceExtension(pack));
  EXPECT_EQ(pack.SequenceHeader.load_intra_quantiser_matrix, c.intra ? 1u : 0u);
  EXPECT_EQ(pack.SequenceHeader.load_non_intra_quantiser_matrix, c.nonIntra ? 1u : 0u);
  syntax::TStreamState state;
  ApplyPacketHead(state, pack);
  const auto& m = state.Sequence().matrix;
  for (int i = 0; i < 64; ++i) {
    const int at = kScan[0][static_cast<std::size_t>(i)];
    const int wantIntra = c.intra ? intra[static_cast<std::size_t>(i)] : kDefaultIntraMatrix[at];
    const int wantNonIntra = c.nonIntra ? nonIntra[static_cast<std::size_t>(i)] : 16;
    ASSERT_EQ(m[0][at], wantIntra) << i;
    ASSERT_EQ(m[1][at], wantNonIntra) << i;
    ASSERT_EQ(m[2][at], wantIntra) << i;
    ASSERT_EQ(m[3][at], wantNonIntra) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SequenceHeaderMatrices,
                         ::testing::Values(MatrixCase{false, false, 12}, MatrixCase{true, false, 76},
                                           MatrixCase{false, true, 76}, MatrixCase{true, true, 140}),
                         [](const auto& info) {
                           return std::string(info.param.intra ? "Intra" : "") +
                                  (info.param.nonIntra ? "NonIntra" : "") + "Matrix";
                         });

// The sequence in force: the header's fields with the extension's high bits
// (sizes 2 bits over 12, rate 12 over 18, buffer 8 over 10), the frame rate
// times (n + 1) / (d + 1).
TEST(SequenceInForce, CombinesTheHeaderWithItsExtensionOnce) {
  const auto header = SequenceHeader(0x2A5F1, nullptr, nullptr, 0x780, 0x438);
  syntax::TStreamState state;
  ApplyPacketHead(state, Head(Join({header, SequenceExtension(2, 1, 2, 0x123, 0x45, 1, 1, 0)})));
  const syntax::TSequenceInForce& q = state.Sequence();
  EXPECT_TRUE(q.mpeg2);
  EXPECT_EQ(q.width, 0x780 | (1 << 12));
  EXPECT_EQ(q.height, 0x438 | (2 << 12));
  EXPECT_EQ(q.nominalBitRate, (0x2A5F1LL | (0x123LL << 18)) * 400);
  EXPECT_EQ(q.vbvBufferBits, (112LL | (0x45LL << 10)) * 16384);
  EXPECT_DOUBLE_EQ(q.frameRate, 25.0 * 2);
  EXPECT_EQ(q.chromaFormat, 2);
  EXPECT_FALSE(q.progressive);
  EXPECT_TRUE(q.lowDelay);
  EXPECT_EQ(q.profileAndLevel, 0x48);

  // A second extension replaces the high bits; it does not add to them.
  TSequenceExtension se{};
  se.horizontal_size_extension = 2;
  se.chroma_format = 1;
  state.Apply(se);
  EXPECT_EQ(state.Sequence().width, 0x780 | (2 << 12));
  EXPECT_EQ(state.Sequence().height, 0x438);

  // A header without an extension is MPEG-1: 4:2:0, progressive, no extension bits.
  ApplyPacketHead(state, Head(header));
  EXPECT_FALSE(state.Sequence().mpeg2);
  EXPECT_EQ(state.Sequence().width, 0x780);
  EXPECT_EQ(state.Sequence().chromaFormat, 1);
  EXPECT_TRUE(state.Sequence().progressive);
  EXPECT_EQ(state.Sequence().nominalBitRate, 0x2A5F1LL * 400);
}

// Only the first start code after a header can be its extension.
TEST(PacketHead, AnExtensionAfterUserDataIsNotTheHeadersOwn) {
  const std::vector<std::uint8_t> userData = {0, 0, 1, 0xB2, 'x', 'y'};
  EXPECT_FALSE(HasSequenceExtension(
      Head(Join({SequenceHeader(1, nullptr, nullptr), userData, SequenceExtension(1, 0, 0, 0, 0, 0, 0, 0)}))));
  std::vector<std::uint8_t> pce = {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80};
  EXPECT_FALSE(HasPictureCodingExtension(Head(Join({test::PictureHeaderBytes(1, 0), userData, pce}))));
  EXPECT_TRUE(HasPictureCodingExtension(Head(Join({test::PictureHeaderBytes(1, 0), pce}))));
  // An extension of another kind in its place is not taken either.
  pce[4] = 0x2F;
  EXPECT_FALSE(HasPictureCodingExtension(Head(Join({test::PictureHeaderBytes(1, 0), pce}))));
}

// A quant matrix extension's luma matrices serve chroma unless chroma ones follow.
TEST(SequenceInForce, QuantMatrixExtensionLoadsLumaIntoChromaUnlessGiven) {
  syntax::TStreamState state;
  ApplyPacketHead(state, Head(SequenceHeader(1, nullptr, nullptr)));
  TQuantMatrixExtension x{};
  x.load_intra_quantiser_matrix = 1;
  for (int i = 0; i < 64; ++i) x.intra_quantiser_matrix[i] = static_cast<std::uint8_t>(100 + i);
  x.load_chroma_non_intra_quantiser_matrix = 1;
  for (int i = 0; i < 64; ++i) x.chroma_non_intra_quantiser_matrix[i] = 7;
  state.Apply(x);
  const auto& m = state.Sequence().matrix;
  EXPECT_EQ(m[0][0], 100);
  EXPECT_EQ(m[0][1], 101);  // raster 1 is scan 1
  EXPECT_EQ(m[0][8], 102);  // raster 8 is scan 2
  EXPECT_EQ(m[2][8], 102);
  EXPECT_EQ(m[1][8], 16);
  EXPECT_EQ(m[3][8], 7);
  // The next sequence header puts the defaults back.
  ApplyPacketHead(state, Head(SequenceHeader(1, nullptr, nullptr)));
  EXPECT_EQ(state.Sequence().matrix[0][8], kDefaultIntraMatrix[8]);
  EXPECT_EQ(state.Sequence().matrix[3][8], 16);
}

TEST(GOPHeader, TimeCodeAndFlags) {
  const std::uint32_t tc = (1u << 24) | (1u << 19) | (2u << 13) | (1u << 12) | (3u << 6) | 4u;
  const auto bytes = BitBuilder().Bytes({0, 0, 1, 0xB8}).Put(tc, 25).Put(1, 1).Put(0, 1).Done();
  const TGOPHeader g = Head(bytes).GOPHeader;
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
};
class PictureHeaderCases : public ::testing::TestWithParam<PictureCase> {};

// The coding extension is found behind the extra information bytes, which
// shift it off the byte grid of the header's start.
TEST_P(PictureHeaderCases, FieldsExtraBytesAndTheExtensionBehind) {
  const PictureCase& c = GetParam();
  const std::vector<std::uint8_t> pce = {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80};
  const TPackInfo pack = Head(Join({test::PictureHeaderBytes(c.type, 517, c.extra), pce}));
  const TPictureHeader& ph = pack.PictureHeader;
  EXPECT_EQ(ph.picture_start_code, 0x100u);
  EXPECT_EQ(ph.temporal_reference, 517);
  EXPECT_EQ(ph.picture_coding_type, c.type);
  EXPECT_EQ(ph.vbv_delay, 0xFFFF);
  EXPECT_EQ(ph.forward_f_code, c.type == 1 ? 0 : 1);
  EXPECT_EQ(ph.backward_f_code, c.type == 3 ? 1 : 0);
  ASSERT_EQ(ph.extra_count, static_cast<std::int32_t>(c.extra.size()));
  for (std::size_t i = 0; i < c.extra.size(); ++i) {
    EXPECT_EQ(ph.extra_information_picture[i], c.extra[i]);
    EXPECT_EQ(ph.extra_bit_picture[i], 1);
  }
  EXPECT_EQ(ph.final_extra_bit_picture, 0);
  ASSERT_TRUE(HasPictureCodingExtension(pack));
  EXPECT_EQ(pack.PictureCodingExtension.picture_structure, 3);
  syntax::TStreamState state;
  ApplyPacketHead(state, pack);
  EXPECT_EQ(state.Picture().picture_coding_type, static_cast<std::int32_t>(c.type));
  EXPECT_EQ(state.Picture().temporal_reference, 517);
  EXPECT_TRUE(state.Picture().hasCodingExtension);
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureHeaderCases,
                         ::testing::Values(PictureCase{1, {}}, PictureCase{2, {}}, PictureCase{3, {}},
                                           PictureCase{1, {0xAB, 0x01}}, PictureCase{2, {0x5A}}));

TEST(PictureCodingExtension, AllFieldsWithCompositeDisplay) {
  BitBuilder b;
  b.Bytes({0, 0, 1, 0xB5}).Put(8, 4).Put(1, 4).Put(2, 4).Put(3, 4).Put(4, 4).Put(2, 2).Put(1, 2);
  b.Put(1, 1).Put(0, 1).Put(1, 1).Put(1, 1).Put(0, 1).Put(1, 1).Put(0, 1).Put(1,
                                                                              1);  // top_field_first..chroma_420_type
  b.Put(0, 1).Put(1, 1);                                                           // progressive_frame, composite
  b.Put(1, 1).Put(5, 3).Put(0, 1).Put(100, 7).Put(200, 8);
  auto bytes = b.Done();
  auto picture = test::PictureHeaderBytes(1, 0);
  picture.insert(picture.end(), bytes.begin(), bytes.end());
  TPackInfo pack{};
  ReadPacketHead(picture.data(), static_cast<std::int64_t>(picture.size()), pack);
  ASSERT_TRUE(HasPictureCodingExtension(pack));
  const TPictureCodingExtension& x = pack.PictureCodingExtension;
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

}  // namespace
}  // namespace sv
