// Hand-built slices, one per syntax case: each fixture is a picture whose
// slice bits are written from the code tables of ISO/IEC 13818-2, and the
// expected nodes follow from those bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "bitstream/StringUtils.h"
#include "bitstream/TextTree.h"
#include "platform/DebugOutput.h"
#include "viewer/MPEGVideoViewer.h"

namespace sv {
namespace {

class Bits {
 public:
  Bits& Put(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) PutBit((value >> i) & 1u);
    return *this;
  }
  // "0101 1": binary digits, blanks ignored.
  Bits& Str(const std::string& s) {
    for (char c : s)
      if (c == '0' || c == '1') PutBit(static_cast<std::uint32_t>(c - '0'));
    return *this;
  }
  Bits& Align() {
    while (bit_ != 0) PutBit(0);
    return *this;
  }
  Bits& Code(std::uint8_t last) {
    Align();
    for (std::uint8_t b : {std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{1}, last}) Put(b, 8);
    return *this;
  }
  std::vector<std::uint8_t> Bytes() const { return bytes_; }

 private:
  void PutBit(std::uint32_t b) {
    if (bit_ == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> bit_);
    bit_ = (bit_ + 1) & 7;
  }
  std::vector<std::uint8_t> bytes_;
  int bit_ = 0;
};

struct Pic {
  int width = 352;
  int height = 288;
  int hext = 0;
  int chroma = 1;
  int type = 2;
  int fcode[2][2] = {{1, 1}, {1, 1}};
  int structure = 3;
  int fpfd = 1;
  int cmv = 0;
  int ivf = 0;
};

// Sequence header and extension, then the picture start code.
std::vector<std::uint8_t> SequenceBytes(const Pic& p) {
  Bits b;
  b.Code(0xB3).Put(p.width & 0xFFF, 12).Put(p.height & 0xFFF, 12).Put(1, 4).Put(3, 4);
  b.Put(1000, 18).Put(1, 1).Put(100, 10).Put(0, 1).Put(0, 1).Put(0, 1);
  b.Code(0xB5).Put(1, 4).Put(0x48, 8).Put(1, 1).Put(p.chroma, 2).Put(p.hext, 2).Put(0, 2).Put(0, 12).Put(1, 1);
  b.Put(0, 8).Put(0, 1).Put(0, 2).Put(0, 5);
  b.Code(0x00);
  auto v = b.Bytes();
  v.resize(v.size() + 16, 0);
  return v;
}

// Picture header, picture coding extension, the slices, a sequence end code.
std::vector<std::uint8_t> PictureBytes(const Pic& p, const std::vector<std::pair<std::uint8_t, std::string>>& slices) {
  Bits b;
  b.Code(0x00).Put(0, 10).Put(p.type, 3).Put(0xFFFF, 16);
  if (p.type >= 2) b.Put(0, 1).Put(7, 3);
  if (p.type == 3) b.Put(0, 1).Put(7, 3);
  b.Put(0, 1);
  b.Code(0xB5).Put(8, 4);
  for (auto& s : p.fcode)
    for (int f : s) b.Put(f, 4);
  b.Put(0, 2).Put(p.structure, 2).Put(1, 1).Put(p.fpfd, 1).Put(p.cmv, 1).Put(0, 1).Put(p.ivf, 1);
  b.Put(0, 1).Put(0, 1).Put(0, 1).Put(1, 1).Put(0, 1);
  for (const auto& [code, bits] : slices) b.Code(code).Str(bits);
  b.Code(0xB7);
  auto v = b.Bytes();
  v.resize(v.size() + 16, 0);
  return v;
}

std::string El(const std::string& name, const std::string& rest) { return PadRight(name, 36) + " : " + rest; }

std::vector<std::string> DumpLines(const TextTree& t) {
  std::vector<std::string> lines;
  std::string d = t.Dump(2), line;
  for (char c : d) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

struct Decoded {
  std::vector<std::string> lines;
  std::vector<std::string> debug;
  HRESULT result;
};

Decoded Decode(const Pic& p, const std::vector<std::pair<std::uint8_t, std::string>>& slices, int index = 0) {
  auto seq = SequenceBytes(p);
  auto pic = PictureBytes(p, slices);
  TMPEGVideoViewer viewer;
  TextTree tree;
  viewer.SetTree(&tree);
  DebugCapture cap;
  viewer.DecodeFrame(seq.data(), static_cast<std::int32_t>(seq.size() - 16));
  Decoded d;
  d.result = viewer.SetSlice(pic.data(), static_cast<std::int32_t>(pic.size() - 16), index);
  d.lines = DumpLines(tree);
  d.debug = cap.Lines();
  return d;
}

// Slice header bits: quantiser_scale_code 4, extra_bit_slice 0.
const std::string kHeader = "00100 0";
// A non-intra block: first coefficient "1 s" with s = 1, then end of block.
const std::string kNonIntraMinusOne = "11 10";

struct Case {
  const char* name;
  Pic pic;
  std::string sliceBits;
  std::vector<std::string> expected;       // consecutive lines of the dump
  std::vector<std::string> expectedDebug;  // every debug line, exactly
};
// Test listings show the case by name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Pic P() { return Pic{}; }
Pic WithType(int type) {
  Pic p;
  p.type = type;
  return p;
}

// The cases keep a line of tree text a line.
// clang-format off
std::vector<Case> Cases() {
  std::vector<Case> c;
  {
    // P macroblock: increment 1, type 1 (motion forward + pattern = 10),
    // motion codes 010 (+1) and 1 (0), coded_block_pattern 111 (60: Y1..Y4).
    Case k{"PMacroblockWithMotionAndPattern", P(),
           kHeader + " 1 1 010 1 111" + " " + kNonIntraMinusOne + " " + kNonIntraMinusOne + " " + kNonIntraMinusOne +
               " " + kNonIntraMinusOne,
           {"Slice 0",
            "  " + El("slice_start_code", "0x00000101 (32 bits)"),
            "  " + El("quantiser_scale_code", "4 (5 bits)"),
            "  " + El("extra_bit_slice", "0 (1 bit)"),
            "  MacroBlock 0",
            "    " + El("macroblock_address_increment", "1 (1 bits)"),
            "    MacroBlock Modes",
            "      " + El("macroblock_type", "10 (1 bits)"),
            "      dct_type = 0 (1 bit)",
            "    Motion Vectors 0",
            "      Motion Vector",
            "        " + El("motion_code[0][0][0]", "1(3 bits)"),
            "        " + El("motion_code[0][0][1]", "0(1 bits)"),
            "    Coded Block Pattern",
            "      " + El("coded_block_pattern_420", "60 (3 bits)"),
            "    Block Y1",
            "      Coefficients (B-14) non intra",
            "        " + El("Run/Level", "0 / -1 (2 bits)"),
            "        " + El("End Of Block", " (2 bits)")},
           {}};
    c.push_back(k);
  }
  {
    Case k{"NotCodedBlocks", P(),
           kHeader + " 1 1 010 1 111 " + kNonIntraMinusOne + " " + kNonIntraMinusOne + " " + kNonIntraMinusOne + " " +
               kNonIntraMinusOne,
           {"    Block Y4", "      Coefficients (B-14) non intra", "        " + El("Run/Level", "0 / -1 (2 bits)"),
            "        " + El("End Of Block", " (2 bits)"), "    Block U1 (not coded)", "    Block V1 (not coded)"},
           {}};
    c.push_back(k);
  }
  {
    // Two macroblock_escape codes, then increment 1; type 01 (pattern only),
    // coded_block_pattern 0101 1 (1: V1 only).
    // 66 columns on: a picture wide enough that the row holds them.
    Pic wide = P();
    wide.width = 1920;
    Case k{"MacroblockEscapes", wide, kHeader + " 0000 0001 000 0000 0001 000 1 01 0101 1 " + kNonIntraMinusOne,
           {"  MacroBlock 0", "    " + El("macroblock_escape", "8 (11 bits)"),
            "    " + El("macroblock_escape", "8 (11 bits)"), "    " + El("macroblock_address_increment", "1 (1 bits)"),
            "    MacroBlock Modes", "      " + El("macroblock_type", "2 (2 bits)"), "      dct_type = 0 (1 bit)",
            "    Coded Block Pattern", "      " + El("coded_block_pattern_420", "1 (5 bits)"),
            "    Block Y1 (not coded)"},
           {}};
    c.push_back(k);
  }
  {
    Case k{"InvalidIncrementEndsThePSlice", P(), kHeader + " 0000 0000 0000 0000 0000 0000 1",
           {"  MacroBlock 0"},
           {"kvr: Error in TMPEGVideoViewer.DecodePMackroBlock call... 0, 0"}};
    c.push_back(k);
  }
  {
    Pic p = WithType(1);
    p.width = 16;
    p.ivf = 1;
    // Intra macroblock (type 1); each block: DC size 0 ("100" luminance,
    // "00" chrominance) and the B-15 end of block 0110.
    Case k{"IntraVlcFormatOneEndOfBlock", p,
           kHeader + " 1 1 100 0110 100 0110 100 0110 100 0110 00 0110 00 0110",
           {"    MacroBlock Modes", "      " + El("macroblock_type", "1 (1 bits)"),
            "      " + El("dct_type", "0 (1 bit)"), "    Block Y1",
            "      " + El("dct_dc_size_luminance", "0 (3 bits)"), "      Coefficients (B-15) intra",
            "        " + El("End Of Block", " (4 bits)"), "    Block Y2"},
           {}};
    c.push_back(k);
  }
  {
    Pic p = WithType(1);
    p.width = 16;
    // Escapes with level bits 0x800, 0x801, 0xFFF; DC size 2 ("01") + "11".
    Case k{"IntraEscapeLevels", p,
           kHeader + " 1 1 01 11 000001 000000 100000000000 000001 000001 100000000001 000001 000010 111111111111 10" +
               " 100 10 100 10 100 10 00 10 00 10",
           {"    Block Y1", "      " + El("dct_dc_size_luminance", "2 (2 bits)"),
            "      " + El("dct_dc_differential", "3 (2 bits)"), "      Coefficients (B-14) intra",
            "        " + El("Escape: Run/Level", "0 / 2048 (24 bits)"),
            "        " + El("Escape: Run/Level", "1 / -2047 (24 bits)"),
            "        " + El("Escape: Run/Level", "2 / -1 (24 bits)"), "        " + El("End Of Block", " (2 bits)")},
           {}};
    c.push_back(k);
  }
  {
    // Non-intra texts: an ordinary pair 011 s (run 1, level 1) and an escape.
    Case k{"NonIntraPairAndEscapeTexts", P(), kHeader + " 1 01 0101 1 " + "011 1 000001 000011 111111111111 10",
           {"    Block V1", "      Coefficients (B-14) non intra", "        Run = 1, Level = -1 (3 bits)",
            "        " + El("Escape: Run/Level", "3/-1(24 bits)"), "        " + El("End Of Block", " (2 bits)")},
           {}};
    c.push_back(k);
  }
  {
    // B macroblock 0010 (forward, not coded), zero motion codes.
    Case k{"BSliceTexts", WithType(3), kHeader + " 1 0010 1 1",
           {"Slice 0", "  " + El("slice_start_code", "0x00000101(32 bits)"), "  " + El("quantiser_scale_code", "4 (5 bits)"),
            "  " + El("extra_bit_slice", "0 (1 bit)"), "  MacroBlock 0",
            "    " + El("macroblock_address_increment", "1 (1 bits)"), "    MacroBlock Modes",
            "      " + El("macroblock_type", "8 (4 bits)"), "      " + El("dct_type", "0 (1 bit)"),
            "    Motion Vectors 0", "      Motion Vector", "        " + El("motion_code[0][0][0]", "0(1 bits)"),
            "        " + El("motion_code[0][0][1]", "0(1 bits)"), "    Block Y1 (not coded)"},
           {}};
    c.push_back(k);
  }
  {
    Pic p = P();
    p.fcode[0][0] = 3;
    // motion_code 0011 (-2) with f_code 3: two residual bits.
    Case k{"MotionResidual", p, kHeader + " 1 001 0011 10 1",
           {"      Motion Vector", "        " + El("motion_code[0][0][0]", "-2(4 bits)"),
            "        " + El("motion_residual[0][0][0]", "2(2 bits)"),
            "        " + El("motion_code[0][0][1]", "0(1 bits)")},
           {}};
    c.push_back(k);
  }
  {
    Pic p = P();
    p.fcode[0][0] = 0;
    Case k{"FCodeZeroReadsNoResidual", p, kHeader + " 1 001 010 1",
           {"        " + El("motion_code[0][0][0]", "1(3 bits)"),
            "        " + El("motion_code[0][0][1]", "0(1 bits)")},
           {"kvr: TMPEGVideoViewer.DecodePMotionVector - f_code[0][0] = 0, motion_residual not read"}};
    c.push_back(k);
  }
  {
    Pic p = P();
    p.fpfd = 0;
    // Frame picture, frame_motion_type 11 (dual prime): no field select; zero
    // dmvector codes; dct_type is present for a pattern macroblock.
    Case k{"DualPrimeZeroDmvectors", p, kHeader + " 1 1 11 0 1 0 1 0 0101 1 " + kNonIntraMinusOne,
           {"      " + El("frame_motion_type", "3 (2 bits)"), "      " + El("dct_type", "0 (1 bit)"),
            "    Motion Vectors 0", "      Motion Vector", "        " + El("motion_code[0][0][0]", "0(1 bits)"),
            "        " + El("dmvector[0]", "0(1 bit)"), "        " + El("motion_code[0][0][1]", "0(1 bits)"),
            "        " + El("dmvector[1]", "0 (1 bit)")},
           {}};
    c.push_back(k);
  }
  {
    Pic p = P();
    p.fpfd = 0;
    // frame_motion_type 01 (field-based): two field selects, two vectors.
    Case k{"FieldBasedTwoVectors", p, kHeader + " 1 001 01 1 1 1 0 1 1",
           {"    Motion Vectors 0", "      " + El("motion_vertical_field_select[0][0]", "1(1 bit)"),
            "      Motion Vector", "        " + El("motion_code[0][0][0]", "0(1 bits)"),
            "        " + El("motion_code[0][0][1]", "0(1 bits)"),
            "      " + El("motion_vertical_field_select[1][0]", "0(1 bit)"), "      Motion Vector"},
           {}};
    c.push_back(k);
  }
  {
    Pic p = P();
    p.structure = 1;
    // Field picture, field_motion_type 11 (dual prime): one vector, no select.
    Case k{"FieldPictureDualPrime", p, kHeader + " 1 001 11 1 10 1 11",
           {"      " + El("field_motion_type", "3 (2 bits)"), "      dct_type = 0 (1 bit)", "    Motion Vectors 0",
            "      Motion Vector", "        " + El("motion_code[0][0][0]", "0(1 bits)"),
            "        " + El("dmvector[0]", "2(2 bits)"), "        " + El("motion_code[0][0][1]", "0(1 bits)"),
            "        " + El("dmvector[1]", "3(2 bits)")},
           {}};
    c.push_back(k);
  }
  {
    Case k{"InvalidMotionCode", P(), kHeader + " 1 001 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 1",
           {"        " + El("motion_code[0][0][0]", "67(67 bits)")},
           {"kvr: Error in TMPEGVideoViewer.DecodePMotionVector - invalid motion vector code "
            "Fmacroblock.motion_code[r, s, 0] = 67, FNextX = 0, FNextY = 0"}};
    c.push_back(k);
  }
  {
    Pic p = P();
    p.chroma = 2;
    // 4:2:2: coded_block_pattern_1 after the 4:2:0 pattern; block U2 coded.
    Case k{"Chroma422PatternBits", p, kHeader + " 1 01 0101 1 10 " + kNonIntraMinusOne + " " + kNonIntraMinusOne,
           {"      " + El("coded_block_pattern_420", "1 (5 bits)"), "      " + El("coded_block_pattern_1", "2 (2 bits)"),
            "    Block Y1 (not coded)"},
           {}};
    c.push_back(k);
  }
  return c;
}
// clang-format on

class SliceFixture : public ::testing::TestWithParam<Case> {};

TEST_P(SliceFixture, WritesTheExpectedNodes) {
  const Case& c = GetParam();
  Decoded d = Decode(c.pic, {{0x01, c.sliceBits}});
  EXPECT_EQ(d.result, S_OK);
  // The expected lines appear consecutively in the dump.
  bool found = false;
  for (std::size_t i = 0; i + c.expected.size() <= d.lines.size() && !found; ++i) {
    bool all = true;
    for (std::size_t j = 0; j < c.expected.size() && all; ++j) all = d.lines[i + j] == c.expected[j];
    found = all;
  }
  std::string dump;
  for (auto& l : d.lines) dump += l + "\n";
  EXPECT_TRUE(found) << "expected lines not found in:\n" << dump;
  ASSERT_EQ(d.debug.size(), c.expectedDebug.size()) << dump;
  for (std::size_t i = 0; i < d.debug.size(); ++i) {
    const std::string& want = c.expectedDebug[i];
    if (!want.empty() && want[0] == '*')
      EXPECT_EQ(d.debug[i].rfind(want.substr(1), 0), 0u) << d.debug[i];
    else
      EXPECT_EQ(d.debug[i], want);
  }
}

INSTANTIATE_TEST_SUITE_P(Syntax, SliceFixture, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ----------------------------------------------------------- picture walk

TEST(SliceSelection, IndexCountsSliceStartCodesInByteOrder) {
  Pic p = WithType(1);
  p.width = 16;
  const std::string mb = kHeader + " 1 1 100 10 100 10 100 10 100 10 00 10 00 10";
  std::vector<std::pair<std::uint8_t, std::string>> three = {{0x01, mb}, {0x02, mb}, {0x02, mb}};
  struct Row {
    int index;
    std::vector<std::string> roots;  // the root and start code lines expected
  };
  const Row rows[] = {
      {2, {"Slice 2", "  " + El("slice_start_code", "0x00000102 (32 bits)")}},
      {0, {"Slice 0", "  " + El("slice_start_code", "0x00000101 (32 bits)")}},
      {5, {}},
  };
  for (const auto& r : rows) {
    Decoded d = Decode(p, three, r.index);
    EXPECT_EQ(d.result, S_OK);
    if (r.roots.empty()) {
      EXPECT_TRUE(d.lines.empty()) << r.index;
    } else {
      ASSERT_GE(d.lines.size(), 2u);
      EXPECT_EQ(d.lines[0], r.roots[0]);
      EXPECT_EQ(d.lines[1], r.roots[1]);
      EXPECT_EQ(
          std::count_if(d.lines.begin(), d.lines.end(), [](const std::string& l) { return l.rfind("Slice ", 0) == 0; }),
          1);
    }
  }
  // -1 decodes every slice, each under its own root named by its index.
  Decoded all = Decode(p, three, -1);
  std::vector<std::string> roots;
  for (auto& l : all.lines)
    if (l.rfind("Slice ", 0) == 0) roots.push_back(l);
  EXPECT_EQ(roots, (std::vector<std::string>{"Slice 0", "Slice 1", "Slice 2"}));
}

TEST(SliceSelection, ISliceBelowThePictureIsNotWalked) {
  Pic p = WithType(1);
  p.width = 16;
  p.height = 576;
  const std::string mb = kHeader + " 1 1 100 10 100 10 100 10 100 10 00 10 00 10";
  // 0x25 gives row 576: not below vertical_size_value, only the start code.
  Decoded beyond = Decode(p, {{0x25, mb}}, 0);
  EXPECT_EQ(beyond.lines,
            (std::vector<std::string>{
                "Slice 0", "  " + El("slice_start_code", "0x00000125 (32 bits)"),
                "  Not decoded: the slice's row 576 is not inside the picture (vertical_size_value 576)"}));
  Decoded inside = Decode(p, {{0x24, mb}}, 0);
  EXPECT_GT(inside.lines.size(), 2u);
}

// Where the walk gives up, the tree says where and why (the debug line
// stays as it was).
TEST(SliceSelection, InvalidMacroblockCodeEndsTheTreeWithTheReason) {
  Pic p = WithType(1);
  // One good macroblock, then an address increment no table holds.
  const std::string mb = kHeader + " 1 1 100 10 100 10 100 10 100 10 00 10 00 10" + " 00000000001 1 1111";
  Decoded d = Decode(p, {{0x01, mb}}, 0);
  ASSERT_GE(d.lines.size(), 2u);
  const std::string& stop = d.lines[d.lines.size() - 2];
  EXPECT_EQ(stop.rfind("  Decoding stopped: no valid macroblock code at byte ", 0), 0u) << stop;
  EXPECT_NE(stop.find("(after macroblock 1, x = 16, y = 0)"), std::string::npos) << stop;
  // Last, the reason by name, on the code's bits.
  EXPECT_EQ(
      d.lines.back().rfind("  Damaged: invalid macroblock_address_increment code in macroblock 1 (x = 16, y = 0)", 0),
      0u)
      << d.lines.back();
  // The tree says it; stderr gets no raw bits or positions of its own.
  for (const auto& l : d.debug) EXPECT_EQ(l.find("here1"), std::string::npos) << l;
}

// A slice lies within one row of macroblocks: an address increment or a
// run of macroblock_escape codes that leaves the row is damage, said where
// it begins, and the walk reads no further (an unbounded run of escapes
// used to be walked to the end of the data).
TEST(SliceSelection, IncrementsThatLeaveTheRowAreDamage) {
  struct Row {
    const char* name;
    int type, width;
    std::string bits;
  };
  // Intra macroblock: type "1", DC sizes 0 and end of block 10 per block.
  const std::string intraMb = " 1 100 10 100 10 100 10 100 10 00 10 00 10";
  const Row rows[] = {
      // two macroblocks wide: the second macroblock's increment 2 reaches column 3
      {"increment past the row", 1, 32, kHeader + " 1" + intraMb + " 011" + intraMb},
      // 22 macroblocks wide: one escape alone passes the row
      {"escape past the row", 2, 352, kHeader + " 0000 0001 000 1 01 0101 1 " + kNonIntraMinusOne},
      // a long run of escapes stops at the first that leaves the row
      {"many escapes", 2, 352, kHeader + [] {
         std::string e;
         for (int i = 0; i < 200; ++i) e += " 0000 0001 000";
         return e;
       }() + " 1 01 0101 1 " + kNonIntraMinusOne},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Pic p = WithType(row.type);
    p.width = row.width;
    const Decoded d = Decode(p, {{0x01, row.bits}}, 0);
    ASSERT_FALSE(d.lines.empty());
    EXPECT_NE(d.lines.back().find("Damaged: the macroblock address passes the end of the slice's row"),
              std::string::npos)
        << d.lines.back();
    long escapes = 0;
    for (const auto& l : d.lines) escapes += l.find("macroblock_escape") != std::string::npos;
    EXPECT_EQ(escapes, 0);
  }
}

TEST(SliceSelection, BytesWithoutStartCodeFail) {
  std::vector<std::uint8_t> junk(64, 0x47);
  TMPEGVideoViewer viewer;
  TextTree tree;
  viewer.SetTree(&tree);
  EXPECT_EQ(viewer.SetSlice(junk.data(), 48, 0), E_FAIL);
  EXPECT_EQ(viewer.DecodeFrame(junk.data(), 48), E_FAIL);
  EXPECT_TRUE(tree.Empty());
}

TEST(HeaderWalk, SizesAndUnknownCodes) {
  Pic p;
  p.width = 1920;
  p.hext = 1;
  auto seq = SequenceBytes(p);
  // Put a sequence end code in front: reported, then walked past.
  std::vector<std::uint8_t> bytes = {0, 0, 1, 0xB7};
  bytes.insert(bytes.end(), seq.begin(), seq.end());
  TMPEGVideoViewer viewer;
  DebugCapture cap;
  EXPECT_EQ(viewer.DecodeFrame(bytes.data(), static_cast<std::int32_t>(bytes.size() - 16)), S_OK);
  EXPECT_EQ(viewer.State().FHorizontalSize, 6016);
  EXPECT_EQ(viewer.State().chroma_format, 1);
  ASSERT_EQ(cap.Lines().size(), 1u);
  EXPECT_EQ(cap.Lines()[0], "kvr: TMPEGVideoViewer.DecodeFrame - unknown code $000001B7");
}

// Truncated pictures and random bytes: partial trees, never a crash or a
// read outside the block and its padding (run under ASan).
TEST(BadInput, TruncatedPicturesAndRandomBytes) {
  Pic p = P();
  const std::string bits = kHeader + " 1 1 010 1 111 " + kNonIntraMinusOne + " " + kNonIntraMinusOne + " " +
                           kNonIntraMinusOne + " " + kNonIntraMinusOne;
  auto seq = SequenceBytes(p);
  auto pic = PictureBytes(p, {{0x01, bits}, {0x02, bits}});
  const std::size_t full = pic.size() - 16;
  for (std::size_t n = 1; n <= full; ++n) {
    std::vector<std::uint8_t> cut(pic.begin(), pic.begin() + static_cast<std::ptrdiff_t>(n));
    cut.resize(n + 8, 0xFF);  // hostile padding
    TMPEGVideoViewer viewer;
    TextTree tree;
    viewer.SetTree(&tree);
    DebugCapture cap;
    viewer.DecodeFrame(seq.data(), static_cast<std::int32_t>(seq.size() - 16));
    viewer.SetSlice(cut.data(), static_cast<std::int32_t>(n), -1);
  }
  std::uint32_t state = 12345;
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> junk(512 + 8);
    for (auto& b : junk) {
      state = state * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(state >> 16);
    }
    // A picture start code and a slice start code, so the walk reaches slices.
    const std::uint8_t head[] = {0, 0, 1, 0, 0, 0x10, 0xFF, 0xF8, 0, 0, 1, 1};
    std::copy(std::begin(head), std::end(head), junk.begin());
    TMPEGVideoViewer viewer;
    TextTree tree;
    viewer.SetTree(&tree);
    DebugCapture cap;
    viewer.DecodeFrame(seq.data(), static_cast<std::int32_t>(seq.size() - 16));
    viewer.SetSlice(junk.data(), 512, -1);
  }
}

}  // namespace
}  // namespace sv
