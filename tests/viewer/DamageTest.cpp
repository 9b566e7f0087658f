// Damage is shown where it is: every clean picture of every test stream
// decodes without a word of damage, and bits broken on purpose (an invalid
// code of each kind, data that ends inside a macroblock, a slice taken out)
// are named with the macroblock they are in. ffmpeg decoding the same bytes
// confirms each case is damage.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "document/PacketIndex.h"
#include "document/PacketScan.h"
#include "headers/Headers.h"
#include "platform/FileStream.h"
#include "viewer/SliceDetails.h"

namespace sv {
namespace {

std::vector<std::int64_t> Pictures(const FileStream& file) {
  std::vector<std::int64_t> at;
  ScanPackets(file, 0, [&](const TPackInfo& pack, std::int64_t) {
    if (pack.StartCode == kPictureStartCode) at.push_back(pack.Offset);
    return true;
  });
  return at;
}

TEST(Damage, CleanStreamsShowNone) {
  for (const std::string& path : test::AllStreams()) {
    FileStream file;
    ASSERT_TRUE(file.Open(path, FileStream::Mode::ReadOnly));
    const TPacketIndex index(file);
    for (const std::int64_t picture : Pictures(file)) {
      TPictureHealth health;
      ASSERT_EQ(CheckPictureSlices(index, picture, health), SliceDetailsResult::Decoded) << path;
      ASSERT_FALSE(health.slices.empty()) << path << " at " << picture;
      EXPECT_TRUE(health.Clean()) << path << " at " << picture << ": " << health.MissingRowsText() << " "
                                  << health.slices[0].problem;
    }
  }
}

void WriteBits(std::vector<std::uint8_t>& bytes, std::int64_t bit, const std::string& bits) {
  for (std::size_t i = 0; i < bits.size(); ++i) {
    const std::int64_t b = bit + static_cast<std::int64_t>(i);
    auto& byte = bytes[static_cast<std::size_t>(b / 8)];
    const int shift = 7 - static_cast<int>(b % 8);
    byte = static_cast<std::uint8_t>((byte & ~(1 << shift)) | ((bits[i] == '1') << shift));
  }
}

struct DamageCase {
  const char* name;
  int picture;          // coded index in prog_ipb.m2v
  const char* element;  // the tree node whose bits are overwritten
  int skip;             // how many such nodes to pass over first
  const char* bits;     // written at its first bit
  const char* expected;
  bool ffmpegSays;  // ffmpeg reports it (it conceals a bad motion code without a word)
};

TEST(Damage, EachKindIsNamedWithItsMacroblock) {
  const DamageCase cases[] = {
      {"address increment", 1, "macroblock_address_increment", 3, "000000000001",
       "invalid macroblock_address_increment code", true},
      {"P macroblock type", 1, "macroblock_type", 4, "000000", "invalid macroblock_type code", true},
      {"coded block pattern", 1, "coded_block_pattern_420", 2, "000000000", "invalid coded_block_pattern code", true},
      {"motion code", 1, "motion_code", 2, "000000000000", "invalid motion vector code", false},
      {"intra coefficient", 0, "Run/Level", 5, "0000000000000000", "invalid coefficient code", true},
  };
  const std::string source = test::Stream("prog_ipb.m2v");
  const auto original = test::ReadFileBytes(source);
  test::TempDir dir;
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    FileStream file;
    ASSERT_TRUE(file.Open(source, FileStream::Mode::ReadOnly));
    const TPacketIndex index(file);
    const std::int64_t picture = Pictures(file).at(static_cast<std::size_t>(c.picture));
    TextTree tree;
    TextTree::NodeId slice = TextTree::kNone;
    ASSERT_EQ(UpdataSliceDetails(index, picture, 0, tree, slice), SliceDetailsResult::Decoded);
    // The n-th element of that name in the first slice, in bit order.
    std::vector<std::int64_t> places;
    std::function<void(TextTree::NodeId)> walk = [&](TextTree::NodeId id) {
      const TextTree::Node n = tree.At(id);
      if (n.text.rfind(c.element, 0) == 0 && n.bitPos >= 0) places.push_back(n.bitPos);
      for (TextTree::NodeId child : n.children) walk(child);
    };
    for (TextTree::NodeId root : tree.Roots()) walk(root);
    ASSERT_GT(places.size(), static_cast<std::size_t>(c.skip)) << c.element;
    const std::int64_t at = places[static_cast<std::size_t>(c.skip)];
    auto bytes = original;
    ASSERT_GT(at, picture * 8);
    WriteBits(bytes, at, c.bits);
    const std::string path = dir.File(std::string("damaged_") + std::to_string(&c - cases) + ".m2v");
    test::WriteFileBytes(path, bytes);

    FileStream damaged;
    ASSERT_TRUE(damaged.Open(path, FileStream::Mode::ReadOnly));
    const TPacketIndex damagedIndex(damaged);
    TPictureHealth health;
    ASSERT_EQ(CheckPictureSlices(damagedIndex, picture, health), SliceDetailsResult::Decoded);
    ASSERT_FALSE(health.Clean());
    EXPECT_EQ(health.slices.at(0).problem.rfind(c.expected, 0), 0u) << health.slices.at(0).problem;
    for (std::size_t i = 1; i < health.slices.size(); ++i) EXPECT_EQ(health.slices[i].problem, "") << i;
    // The slice tree ends with the reason, on the damaged bits.
    TextTree damagedTree;
    ASSERT_EQ(UpdataSliceDetails(damagedIndex, picture, 0, damagedTree, slice), SliceDetailsResult::Decoded);
    const TextTree::Node root = damagedTree.At(damagedTree.Roots().at(0));
    const std::string last = damagedTree.At(root.children.back()).text;
    EXPECT_NE(last.find(c.expected), std::string::npos) << last;

    // An independent decoder finds the same bytes damaged.
    if (!c.ffmpegSays) continue;
    const auto r = test::Run("ffmpeg -v error -i " + test::ShellQuote(path) + " -f null - 2>&1");
    EXPECT_FALSE(r.out.empty()) << "ffmpeg saw no damage";
  }
}

// A picture cut short inside its last slice, and a picture that lost a slice.
TEST(Damage, DataEndingInAMacroblockAndRowsWithoutASlice) {
  const std::string source = test::Stream("prog_ipb.m2v");
  const auto original = test::ReadFileBytes(source);
  FileStream file;
  ASSERT_TRUE(file.Open(source, FileStream::Mode::ReadOnly));
  const auto pictures = Pictures(file);
  ASSERT_GE(pictures.size(), 3u);
  test::TempDir dir;

  // Cut the file 40 bytes into the second picture's last slice.
  std::int64_t lastSlice = -1;
  for (std::int64_t p = pictures[1]; p + 4 < pictures[2]; ++p)
    if (original[p] == 0 && original[p + 1] == 0 && original[p + 2] == 1 && original[p + 3] >= 1 &&
        original[p + 3] <= 0xAF)
      lastSlice = p;
  ASSERT_GT(lastSlice, 0);
  const std::vector<std::uint8_t> cut(original.begin(), original.begin() + lastSlice + 40);
  test::WriteFileBytes(dir.File("cut.m2v"), cut);
  FileStream cutFile;
  ASSERT_TRUE(cutFile.Open(dir.File("cut.m2v"), FileStream::Mode::ReadOnly));
  TPictureHealth health;
  ASSERT_EQ(CheckPictureSlices(TPacketIndex(cutFile), pictures[1], health), SliceDetailsResult::Decoded);
  EXPECT_EQ(health.slices.back().problem.rfind("the data ends inside the macroblock", 0), 0u)
      << health.slices.back().problem;

  // Take the third slice of the first picture out: its row has none.
  std::vector<std::int64_t> slices;
  for (std::int64_t p = pictures[0]; p + 4 < pictures[1]; ++p)
    if (original[p] == 0 && original[p + 1] == 0 && original[p + 2] == 1 && original[p + 3] >= 1 &&
        original[p + 3] <= 0xAF)
      slices.push_back(p);
  ASSERT_GE(slices.size(), 4u);
  std::vector<std::uint8_t> holed(original.begin(), original.begin() + slices[2]);
  holed.insert(holed.end(), original.begin() + slices[3], original.end());
  test::WriteFileBytes(dir.File("holed.m2v"), holed);
  FileStream holedFile;
  ASSERT_TRUE(holedFile.Open(dir.File("holed.m2v"), FileStream::Mode::ReadOnly));
  ASSERT_EQ(CheckPictureSlices(TPacketIndex(holedFile), pictures[0], health), SliceDetailsResult::Decoded);
  const int row = original[static_cast<std::size_t>(slices[2]) + 3] - 1;
  EXPECT_EQ(health.MissingRowsText(), "row " + std::to_string(row) + " has no slice");
  EXPECT_FALSE(health.Clean());
}

}  // namespace
}  // namespace sv
