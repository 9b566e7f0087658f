// The contract the transcoder relies on: the bits a sink receives through
// Bits and AcCode, concatenated in call order, are exactly the slice's bits
// from its start code to the end of its last macroblock; AC ranks count
// 1, 2, ... in each block. Checked on every slice of real streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "syntax/SliceSyntax.h"
#include "viewer/MPEGVideoViewer.h"

namespace sv {
namespace {

// The contract is checked where a walker is named: a type with only some of
// the hooks, or with a hook of another shape, is no sink.
struct TOnlyBits {
  static constexpr const char* kClassName = "TOnlyBits";
  static constexpr bool kWidthsOnly = false, kWithLevels = false;
  void Bits(std::uint32_t, int) {}
};
struct TWrongRunLevel : TSliceSinkBase {
  void RunLevel(int) {}  // hides the hook with another shape
};
static_assert(SliceSink<TSliceSinkBase>);
static_assert(!SliceSink<TOnlyBits>);
static_assert(!SliceSink<TWrongRunLevel>);

struct CopySink : TSliceSinkBase {
  std::vector<std::uint8_t> bits;  // one entry per bit
  int lastRank = 0;
  bool rankError = false;
  int acCodes = 0;

  void Put(std::uint32_t raw, int width) {
    for (int i = width - 1; i >= 0; --i) bits.push_back(static_cast<std::uint8_t>((raw >> i) & 1u));
  }
  void Bits(std::uint32_t raw, int width) { Put(raw, width); }
  void AcCode(const TAcCode& c) {
    if (c.rank != lastRank + 1) rankError = true;
    lastRank = c.rank;
    ++acCodes;
    Put(c.raw, c.width);
  }
  void BlockBegin(int, bool, bool) { lastRank = 0; }
};

std::vector<std::uint8_t> BitsOf(const std::uint8_t* p, std::int64_t fromBit, std::int64_t toBit) {
  std::vector<std::uint8_t> r;
  for (std::int64_t b = fromBit; b < toBit; ++b) r.push_back((p[b / 8] >> (7 - b % 8)) & 1u);
  return r;
}

TEST(SinkContract, BitsAndAcCodesRebuildEverySlice) {
  for (const std::string name : {"interlaced.m2v", "yuv422.m2v", "intravlc_alt.m2v", "mpeg2enc.m2v"}) {
    const std::string path = test::Stream(name);
    std::vector<std::uint8_t> bytes = test::ReadFileBytes(path);
    if (bytes.empty()) continue;  // mpeg2enc may be missing
    const std::size_t size = bytes.size();
    bytes.resize(size + 16, 0);
    TMPEGVideoViewer viewer;
    TB14VLCTableBuilder b14;
    TB15VLCTableBuilder b15;
    TCBPTableBuilder cbp;
    TMVTableBuilder mv;
    const TSliceTables tables{b14.Table(), b15.Table(), cbp.Table(), mv.Table()};
    int checkedSlices = 0, acCodes = 0;
    for (std::size_t i = 0; i + 3 < size; ++i) {
      if (bytes[i] || bytes[i + 1] || bytes[i + 2] != 1) continue;
      const std::uint8_t code = bytes[i + 3];
      if (code == 0xB3) viewer.DecodeFrame(bytes.data() + i, static_cast<std::int32_t>(size - i));
      if (code != 0x00) continue;
      std::size_t end = i + 4;
      while (end + 3 < size &&
             !(bytes[end] == 0 && bytes[end + 1] == 0 && bytes[end + 2] == 1 &&
               (bytes[end + 3] == 0 || bytes[end + 3] == 0xB3 || bytes[end + 3] == 0xB7 || bytes[end + 3] == 0xB8)))
        ++end;
      const std::int32_t length = static_cast<std::int32_t>(std::min(end + 4, size) - i);
      ASSERT_EQ(viewer.SetSlice(bytes.data() + i, length, -1), S_OK);
      // Walk the same slices again with the copying sink.
      TPictureState state = viewer.State();
      state.FNextX = 0;
      // The viewer may have read the next picture's header at the end of the
      // block; the type of this one comes from its own header.
      state.picture_coding_type = (bytes[i + 5] >> 3) & 7;
      TMacroblock mb;
      for (const auto& rec : viewer.DecodedSlices()) {
        TBitStream4 reader;
        reader.SetData(bytes.data() + i, length);
        reader.DumpBits(rec.startByte * 8);
        CopySink sink;
        TSliceWalker<CopySink> walker(reader, tables, state, mb, sink);
        const bool ok = state.picture_coding_type == 1   ? walker.DecodeSlice()
                        : state.picture_coding_type == 2 ? walker.DecodePSlice()
                                                         : walker.DecodeBSlice();
        ASSERT_EQ(ok, rec.ok);
        const std::int64_t endBit = static_cast<std::int64_t>(reader.BytePos()) * 8 + reader.BitPos();
        ASSERT_EQ(endBit, rec.endBit) << name << " at " << i;
        ASSERT_EQ(sink.bits, BitsOf(bytes.data() + i, rec.startByte * 8, rec.endBit)) << name << " at " << i;
        ASSERT_FALSE(sink.rankError) << name << " at " << i;
        ++checkedSlices;
        acCodes += sink.acCodes;
      }
    }
    EXPECT_GT(checkedSlices, 0) << name;
    EXPECT_GT(acCodes, 0) << name;
  }
}

}  // namespace
}  // namespace sv
