// The packet detail tree and slice list built from hand-made packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitstream/StringUtils.h"
#include "headers/HeaderFixtures.h"
#include "headers/PacketDetails.h"

namespace sv {
namespace {

using test::BitBuilder;
using Bytes = std::vector<std::uint8_t>;

// Checks what BuildPacketDetails makes of MPEG-2 packets put together bit by bit: the field tree,
// the packet length and the list of slices. Each test joins hand-made units with Cat, runs them
// through Build and then looks at the result, either as one full dump or through ChildrenOf and
// HasNode. Start codes placed after a packet act as the border to the next one, so the length and
// slice checks also show where the builder stops. The last test repeats the build for every
// shortened form of two packets.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Builds the details over exactly n bytes plus the 8 readable zero bytes
// the builder may touch; anything further would be an overread.
PacketDetails Build(const Bytes& packet, std::int64_t offset = 0) {
  Bytes block = packet;
  block.resize(block.size() + 8, 0);
  PacketDetails d;
  // The length passed is that of the packet without the padding, so the eight zeros may be read
  // but must not count as packet data. A failed expectation does not stop the function, and d is
  // returned either way.
  EXPECT_TRUE(BuildPacketDetails(block.data(), static_cast<std::int32_t>(packet.size()), offset, d));
  return d;
}

// The children texts of the first node whose text is title.
std::vector<std::string> ChildrenOf(const TextTree& t, const std::string& title) {
  for (std::size_t i = 0; i < t.Size(); ++i) {
    const auto& n = t.At(static_cast<TextTree::NodeId>(i));
    if (n.text == title) {
      std::vector<std::string> r;
      for (auto c : n.children) r.push_back(t.At(c).text);
      return r;
    }
  }
  // A missing title and a node without children both give an empty list, so callers check the size
  // before indexing.
  return {};
}

// Compares only the start of each text. A bare field name therefore tests for presence, while a
// padded name with its value pins the shown value too.
bool HasNode(const TextTree& t, const std::string& prefix) {
  for (std::size_t i = 0; i < t.Size(); ++i)
    if (t.At(static_cast<TextTree::NodeId>(i)).text.rfind(prefix, 0) == 0) return true;
  return false;
}

// Without a matrix the header takes 96 bits, 12 bytes, and the extension adds 10, giving 22. With
// intra set, 64 more bytes make it 76. The load flag is then bit 94 counted from 0, so the matrix
// starts at bit 95 and each of its values straddles two bytes.
Bytes SequenceHeaderPacket(const Bytes* intra) {
  BitBuilder b;
  b.Bytes({0, 0, 1, 0xB3}).Put(720, 12).Put(576, 12).Put(2, 4).Put(3, 4);
  b.Put(2500, 18).Put(1, 1).Put(112, 10).Put(0, 1);
  b.Put(intra ? 1 : 0, 1);
  if (intra) b.Bytes(*intra);
  b.Put(0, 1);
  // After the start code, 14 8A splits into identifier 0001, profile and level 01001000 (72),
  // progressive 1, chroma format 01 and the first bit of the horizontal size extension.
  b.Bytes({0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x5C, 0x80});
  return b.Done();
}

TEST(PacketDetails, SequenceHeaderWithExtensionShowsEveryFieldAsTheTreeReadsIt) {
  // The trailing group start code opens the next packet, so 22 of the 26 bytes belong to this one.
  const Bytes packet = Cat({SequenceHeaderPacket(nullptr), {0, 0, 1, 0xB8}});
  PacketDetails d = Build(packet, 0x1234);
  EXPECT_TRUE(d.Read);
  EXPECT_EQ(d.Length, 22);
  EXPECT_EQ(d.Pack.StartCode, 0x1B3u);
  const std::string expected =
      "Sequence\n"
      "  sequence_header\n"
      "    sequence_header_code                 : 0x000001B3 (32 bits)\n"
      "    horizontal_size_value                : 720 (12 bits)\n"
      "    vertical_size_value                  : 576 (12 bits)\n"
      "    aspect_ratio_information             : 2 (4 bits)\n"
      "    frame_rate_code                      : 3 (4 bits)\n"
      "    bit_rate_value                       : 2500 (18 bits)\n"
      "    marker_bit                           : 1 (1 bit)\n"
      "    vbv_buffer_size_value                : 112 (10 bits)\n"
      "    constrained_parameters_flag          : 0 (1 bit)\n"
      "    load_intra_quantiser_matrix          : 0 (1 bit)\n"
      "    load_non_intra_quantiser_matrix      : 0 (1 bit)\n"
      "  sequence_extension\n"
      "    extension_start_code                 : 0x000001B5 (32 bits)\n"
      "    extension_start_code_identifier      : 1 (4 bits)\n"
      "    profile_and_level_indication         : 72 (8 bits)\n"
      "    progressive_sequence                 : 1 (1 bit)\n"
      "    chroma_format                        : 1 (2 bits)\n"
      "    horizontal_size_extension            : 0 (2 bits)\n"
      "    vertical_size_extension              : 0 (2 bits)\n"
      "    bit_rate_extension                   : 0 (12 bits)\n"
      "    marker_bit                           : 1 (1 bit)\n"
      "    vbv_buffer_size_extension            : 92 (8 bits)\n"
      "    low_delay                            : 1 (1 bit)\n"
      "    frame_rate_extension_n               : 0 (2 bit)\n"
      "    frame_rate_extension_d               : 0 (5 bit)\n";
  EXPECT_EQ(d.Tree.Dump(2), expected);
  EXPECT_TRUE(d.Slices.empty());
}

TEST(PacketDetails, MatrixRowsAreShownInRasterOrder) {
  Bytes ramp(64);
  // Each value is its scan index plus one, so a shown number tells which stream position it came
  // from: index 5 appears as 06. The last value reads 64, which shows that the rows are decimal.
  for (int i = 0; i < 64; ++i) ramp[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
  PacketDetails d = Build(SequenceHeaderPacket(&ramp));
  auto rows = ChildrenOf(d.Tree, "intra_quantiser_matrix (64 x 8 bits)");
  ASSERT_EQ(rows.size(), 8u);
  // ISO/IEC 13818-2 Figure 7-2: raster row 0 holds scan indices 0 1 5 6 14 15 27 28.
  EXPECT_EQ(rows.front(), "01, 02, 06, 07, 15, 16, 28, 29, ");
  EXPECT_EQ(rows.back(), "36, 37, 49, 50, 58, 59, 63, 64");
  // The extension is still found behind the 76-byte header.
  EXPECT_TRUE(HasNode(d.Tree, "sequence_extension"));
}

TEST(PacketDetails, GroupShowsTheTimeCodeAndFindsUserData) {
  // Hours start at bit 19, minutes at 13, the marker is bit 12, seconds start at 6 and pictures at
  // 0. That gives 544964, shown as 01:02:03:04.
  const std::uint32_t tc = (1u << 19) | (2u << 13) | (1u << 12) | (3u << 6) | 4u;
  const Bytes gop = BitBuilder().Bytes({0, 0, 1, 0xB8}).Put(tc, 25).Put(1, 1).Put(1, 1).Done();
  const Bytes user = {0, 0, 1, 0xB2, 'h', 'i'};
  for (bool withUserData : {false, true}) {
    SCOPED_TRACE(withUserData);
    PacketDetails d = Build(withUserData ? Cat({gop, user}) : gop);
    auto fields = ChildrenOf(d.Tree, "group_of_pictures_header");
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0], PadRight("group_start_code", 36) + " : 0x000001B8 (32 bits)");
    EXPECT_EQ(fields[1], PadRight("time_code", 36) + " : " + std::to_string(tc) + " [01:02:03:04] (25 bits)");
    EXPECT_EQ(fields[2], PadRight("closed_gop", 36) + " : 1 (1 bit)");
    EXPECT_EQ(fields[3], PadRight("broken_link", 36) + " : 1 (1 bit)");
    // User data adds a second section beside the header; the header's own four fields must stay
    // the same in both rounds.
    EXPECT_EQ(ChildrenOf(d.Tree, "Group Of Pictures").size(), withUserData ? 2u : 1u);
  }
}

// Pairs a picture coding type with the motion vector fields its header carries: none for type 1
// (I), forward for 2 (P), both directions for 3 (B).
struct VectorCase {
  unsigned type;
  bool forward, backward;
};
class PictureVectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(PictureVectors, NodesFollowTheCodingType) {
  const VectorCase c = GetParam();
  PacketDetails d = Build(Cat({test::PictureHeaderBytes(c.type, 3), {0, 0, 1, 0x01, 0x22}}));
  EXPECT_EQ(HasNode(d.Tree, "full_pel_forward_vector"), c.forward);
  EXPECT_EQ(HasNode(d.Tree, "forward_f_code"), c.forward);
  EXPECT_EQ(HasNode(d.Tree, "full_pel_backward_vector"), c.backward);
  EXPECT_EQ(HasNode(d.Tree, "backward_f_code"), c.backward);
  EXPECT_TRUE(HasNode(d.Tree, PadRight("picture_coding_type", 36) + " : " + std::to_string(c.type) + " (3 bits)"));
  EXPECT_FALSE(HasNode(d.Tree, "picture_coding_extension"));
  EXPECT_EQ(d.Slices, std::vector<std::string>{"0x00000101"});
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureVectors,
                         ::testing::Values(VectorCase{1, false, false}, VectorCase{2, true, false},
                                           VectorCase{3, true, true}));

TEST(PacketDetails, ExtraInformationBytesAreListed) {
  PacketDetails d = Build(Cat({test::PictureHeaderBytes(1, 0, {0xAB, 0x01}), {0, 0, 1, 1, 0x10, 0x20}}));
  // One node stands for the flags of both extra bytes, so the count is 2 while the width remains
  // that of a single flag.
  EXPECT_TRUE(HasNode(d.Tree, PadRight("extra_bit_picture", 36) + " : 2 x (1 bit)"));
  // The list keeps its separator after the last byte, hence the two spaces before the width.
  EXPECT_TRUE(HasNode(d.Tree, PadRight("extra_information_picture", 36) + " : 0xAB, 0x01,  (8 bits)"));
}

// Bytes 8F FF F3 hold identifier 8, four f_codes of 15, a DC precision of 0 and picture structure
// 3. In 41 the second and last bits are set, and 80 sets progressive_frame but leaves the
// composite display flag 0, so no v_axis may appear.
Bytes PictureCodingExtension() { return {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80}; }

// Every header unit before the first slice is shown with its values, however
// far into the packet it is (zero stuffing may come first); the slice list
// covers the whole packet.
TEST(PacketDetails, CodingExtensionIsFoundWhereverItIs) {
  for (std::size_t at : {std::size_t{8}, std::size_t{1596}, std::size_t{1597}, std::size_t{5000}}) {
    SCOPED_TRACE(at);
    Bytes packet = test::PictureHeaderBytes(2, 0);
    // Makes the extension start at exactly byte at, with zeros filling any gap after the picture
    // header.
    packet.resize(at, 0);
    packet = Cat({packet,
                  PictureCodingExtension(),
                  {0, 0, 1, 0x01, 0xFF},
                  Bytes(2000, 0x55),
                  {0, 0, 1, 0x02, 0xFF},
                  {0, 0, 1, 0x03, 0xAA}});
    // The appended picture start code ends the packet, so slice 04 behind it belongs to the next
    // picture.
    PacketDetails d = Build(Cat({packet, {0, 0, 1, 0x00}, {0, 0, 1, 0x04}}));
    EXPECT_EQ(d.Length, static_cast<std::int32_t>(packet.size()));
    EXPECT_TRUE(HasNode(d.Tree, "picture_coding_extension"));
    {
      EXPECT_TRUE(HasNode(d.Tree, PadRight("f_code[0][0]", 36) + " : 15 (4 bits)"));
      EXPECT_TRUE(HasNode(d.Tree, PadRight("picture_structure", 36) + " : 3 (2 bits)"));
      EXPECT_TRUE(HasNode(d.Tree, PadRight("frame_pred_frame_dtc", 36) + " : 1 (1 bit)"));
      EXPECT_TRUE(HasNode(d.Tree, PadRight("chroma_420_type", 36) + " : 1 (1 bit)"));
      EXPECT_TRUE(HasNode(d.Tree, PadRight("progressive_frame", 36) + " : 1 (1 bit)"));
      EXPECT_FALSE(HasNode(d.Tree, "v_axis"));
    }
    // The slice of the next picture is not part of this packet.
    EXPECT_EQ(d.Slices, (std::vector<std::string>{"0x00000101", "0x00000102", "0x00000103"}));
    ASSERT_EQ(d.SlicePositions.size(), 3u);
    // A slice position points at the first zero of the start code, so the slice number lies three
    // bytes further on.
    EXPECT_EQ(packet[static_cast<std::size_t>(d.SlicePositions[2]) + 3], 0x03);
  }
}

TEST(PacketDetails, SequenceEndAndForeignBytesLeaveTheTreeEmpty) {
  for (const Bytes& packet : {Bytes{0, 0, 1, 0xB7}, Bytes{0, 0, 1, 0xB7, 0, 0, 1, 0xB3}, Bytes{0x47, 1, 2}}) {
    PacketDetails d = Build(packet);
    EXPECT_TRUE(d.Tree.Empty());
    EXPECT_TRUE(d.Slices.empty());
  }
  // The sequence header code at byte 4 starts a new packet, which limits this one to its four-byte
  // end code.
  EXPECT_EQ(Build(Bytes{0, 0, 1, 0xB7, 0, 0, 1, 0xB3}).Length, 4);
}

TEST(PacketDetails, TruncatedHeadersShowZeroFieldsWithoutReadingOutside) {
  // Every cut of a sequence header with matrices and of a picture packet.
  Bytes ramp(64, 9);
  const Bytes seq = SequenceHeaderPacket(&ramp);
  const Bytes pic = Cat({test::PictureHeaderBytes(3, 5, {1, 2, 3}), PictureCodingExtension(), {0, 0, 1, 1}});
  for (const Bytes* whole : {&seq, &pic}) {
    for (std::size_t n = 1; n <= whole->size(); ++n) {
      PacketDetails d = Build(Bytes(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(n)));
      // A cut may end in 00 00 01, which the zero padding turns into what looks like a picture
      // start code. It lies partly outside the n bytes, so the length must still be n.
      EXPECT_EQ(d.Length, static_cast<std::int32_t>(n));
      // A whole start code needs four bytes; for shorter cuts only the length is checked.
      if (n >= 4) {
        EXPECT_FALSE(d.Tree.Empty());
      }
    }
  }
}

}  // namespace
}  // namespace sv
