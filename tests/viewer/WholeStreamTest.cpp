// Every slice of every picture of the generated streams (ffmpeg mpeg2video
// and mjpegtools mpeg2enc) decodes without an invalid-code line, ends exactly
// where its coded data ends (only zero bits up to the next start code), and
// its macroblock address increments add up to the picture's width in
// macroblocks, as ISO/IEC 13818-2 requires of a slice that ends a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bitstream/TextTree.h"
#include "common/TestData.h"
#include "platform/DebugOutput.h"
#include "viewer/MPEGVideoViewer.h"

namespace sv {
namespace {

struct StartCode {
  std::int64_t pos;
  std::uint8_t code;
};

std::vector<StartCode> FindStartCodes(const std::vector<std::uint8_t>& b, std::size_t size) {
  std::vector<StartCode> r;
  for (std::size_t i = 0; i + 3 < size; ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      r.push_back({static_cast<std::int64_t>(i), b[i + 3]});
      i += 2;
    }
  return r;
}

bool IsPacketStart(std::uint8_t c) { return c == 0x00 || c == 0xB3 || c == 0xB7 || c == 0xB8; }

// The value after " : " of an element node.
long NodeValue(const std::string& text) {
  auto p = text.find(" : ");
  return p == std::string::npos ? -1 : std::strtol(text.c_str() + p + 3, nullptr, 10);
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

class WholeStream : public ::testing::TestWithParam<std::string> {};

TEST_P(WholeStream, EverySliceWalksToTheEndOfItsData) {
  const std::string path = GetParam();
  std::vector<std::uint8_t> bytes = test::ReadFileBytes(path);
  const std::size_t size = bytes.size();
  ASSERT_GT(size, 0u);
  bytes.resize(size + 16, 0);
  const auto codes = FindStartCodes(bytes, size);

  TMPEGVideoViewer viewer;
  TextTree tree;
  viewer.SetTree(&tree);
  int pictures = 0;
  int mbWidth = 0;
  for (std::size_t k = 0; k < codes.size(); ++k) {
    const StartCode sc = codes[k];
    if (!IsPacketStart(sc.code)) continue;
    std::size_t next = k + 1;
    while (next < codes.size() && !IsPacketStart(codes[next].code)) ++next;
    const std::int64_t end = next < codes.size() ? codes[next].pos : static_cast<std::int64_t>(size);
    if (sc.code == 0xB3) {
      ASSERT_EQ(viewer.DecodeFrame(bytes.data() + sc.pos, static_cast<std::int32_t>(size - sc.pos)), S_OK);
      mbWidth = (viewer.State().FHorizontalSize + 15) / 16;
      continue;
    }
    if (sc.code != 0x00) continue;
    ++pictures;
    std::vector<std::int64_t> slices;  // slice start codes of the picture
    for (std::size_t j = k + 1; j < next; ++j)
      if (codes[j].code >= 0x01 && codes[j].code <= 0xAF) slices.push_back(codes[j].pos);

    tree.Clear();
    DebugCapture capture;
    // The picture's bytes with the next packet's start code, as the slice
    // details logic passes them.
    const std::int64_t length = std::min<std::int64_t>(end + 4, static_cast<std::int64_t>(size)) - sc.pos;
    ASSERT_EQ(viewer.SetSlice(bytes.data() + sc.pos, static_cast<std::int32_t>(length), -1), S_OK);
    const std::string where = path + " picture at " + std::to_string(sc.pos);
    ASSERT_TRUE(capture.Lines().empty()) << where << ": " << capture.Lines().front();
    const auto& decoded = viewer.DecodedSlices();
    ASSERT_EQ(decoded.size(), slices.size()) << where;
    for (std::size_t s = 0; s < decoded.size(); ++s) {
      const auto& rec = decoded[s];
      ASSERT_TRUE(rec.ok) << where << " slice " << s;
      ASSERT_EQ(sc.pos + rec.startByte, slices[s]) << where << " slice " << s;
      // From the walk's end to the next start code: zero bits only.
      const std::int64_t nextCode = s + 1 < slices.size() ? slices[s + 1] : end;
      const std::int64_t endBit = sc.pos * 8 + rec.endBit;
      ASSERT_LE(endBit, nextCode * 8) << where << " slice " << s << " ran past its data";
      const std::int64_t endByte = endBit / 8;
      if (endBit % 8) {
        const std::uint8_t rest = static_cast<std::uint8_t>(bytes[endByte] << (endBit % 8));
        ASSERT_EQ(rest, 0) << where << " slice " << s << " stopped before coded bits";
      }
      for (std::int64_t b = (endBit + 7) / 8; b < nextCode; ++b)
        ASSERT_EQ(bytes[b], 0) << where << " slice " << s << " stopped " << (nextCode - b) << " bytes early";
    }
    // Every slice ends its row: the increments reach the last macroblock.
    for (TextTree::NodeId root : tree.Roots()) {
      long column = 0;
      for (TextTree::NodeId mb : tree.At(root).children) {
        if (!StartsWith(tree.At(mb).text, "MacroBlock ")) continue;
        for (TextTree::NodeId e : tree.At(mb).children) {
          const std::string& t = tree.At(e).text;
          if (StartsWith(t, "macroblock_escape ")) column += 33;
          if (StartsWith(t, "macroblock_address_increment ")) column += NodeValue(t);
        }
      }
      ASSERT_EQ(column, mbWidth) << where << " " << tree.At(root).text;
    }
  }
  EXPECT_GT(pictures, 0);
}

std::vector<std::string> Streams() {
  auto all = test::AllStreams();
  if (all.empty()) all.push_back("(no streams)");
  return all;
}

std::string StreamName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(info.param.find_last_of('/') + 1);
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(GeneratedStreams, WholeStream, ::testing::ValuesIn(Streams()), StreamName);

}  // namespace
}  // namespace sv
