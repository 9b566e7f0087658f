// The slice panel's logic: walk back to the sequence header, read both
// buffers, decode the chosen slice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitstream/TextTree.h"
#include "common/TestData.h"
#include "document/StreamDocument.h"
#include "platform/DebugOutput.h"
#include "viewer/MacroblockRecorder.h"
#include "viewer/SliceDetails.h"

namespace sv {
namespace {

std::int64_t FindCode(const std::vector<std::uint8_t>& b, std::uint8_t code, std::size_t from = 0) {
  for (std::size_t i = from; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code) return static_cast<std::int64_t>(i);
  return -1;
}

TEST(SliceDetails, FirstPictureAfterSequenceAndGroupHeaders) {
  StreamDocument doc;
  doc.SetVisibleRowCount(20);
  ASSERT_TRUE(doc.LoadFile(test::Stream("prog_ipb.m2v")));
  const auto bytes = test::ReadFileBytes(test::Stream("prog_ipb.m2v"));
  const std::int64_t picture = FindCode(bytes, 0x00);
  ASSERT_GT(picture, 0);
  TextTree tree;
  TextTree::NodeId node = TextTree::kNone;
  ASSERT_EQ(UpdataSliceDetails(doc.Index(), picture, 2, tree, node), SliceDetailsResult::Decoded);
  ASSERT_NE(node, TextTree::kNone);
  EXPECT_EQ(tree.At(node).text, "Slice 2");
  EXPECT_EQ(tree.Roots().size(), 1u);
  // The same choice again gives the same tree.
  const std::string first = tree.Dump();
  ASSERT_EQ(UpdataSliceDetails(doc.Index(), picture, 2, tree, node), SliceDetailsResult::Decoded);
  EXPECT_EQ(tree.Dump(), first);
  // An index past the picture's last slice shows nothing, not a slice of the
  // next picture.
  ASSERT_EQ(UpdataSliceDetails(doc.Index(), picture, 18, tree, node), SliceDetailsResult::Decoded);
  EXPECT_TRUE(tree.Empty());
  EXPECT_EQ(node, TextTree::kNone);
}

// A sequence header, n group of pictures headers, then the first picture of
// the stream: the walk back takes n + 1 steps.
std::string FileWithGroupsBefore(const test::TempDir& dir, int n) {
  const auto bytes = test::ReadFileBytes(test::Stream("intra_only.m2v"));
  const std::int64_t gop = FindCode(bytes, 0xB8);
  const std::int64_t picture = FindCode(bytes, 0x00);
  const std::int64_t next = FindCode(bytes, 0xB3, static_cast<std::size_t>(picture));
  EXPECT_GT(gop, 0);
  EXPECT_GT(next, picture);
  std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + gop);
  for (int i = 0; i < n; ++i) out.insert(out.end(), bytes.begin() + gop, bytes.begin() + picture);
  out.insert(out.end(), bytes.begin() + picture, bytes.begin() + next);
  const std::string path = dir.File("groups" + std::to_string(n) + ".m2v");
  test::WriteFileBytes(path, out);
  return path;
}

TEST(SliceDetails, SequenceHeaderFoundWithin52Packets) {
  test::TempDir dir;
  struct Case {
    int groups;
    SliceDetailsResult result;
  };
  const Case cases[] = {{1, SliceDetailsResult::Decoded},
                        {51, SliceDetailsResult::Decoded},
                        {52, SliceDetailsResult::NoSequenceHeader},
                        {60, SliceDetailsResult::NoSequenceHeader}};
  for (const auto& c : cases) {
    const std::string path = FileWithGroupsBefore(dir, c.groups);
    StreamDocument doc;
    doc.SetVisibleRowCount(20);
    ASSERT_TRUE(doc.LoadFile(path));
    const auto bytes = test::ReadFileBytes(path);
    const std::int64_t picture = FindCode(bytes, 0x00);
    TextTree tree;
    TextTree::NodeId node;
    DebugCapture cap;
    EXPECT_EQ(UpdataSliceDetails(doc.Index(), picture, 0, tree, node), c.result) << c.groups;
    EXPECT_EQ(tree.Empty(), c.result != SliceDetailsResult::Decoded) << c.groups;
    EXPECT_TRUE(cap.Lines().empty()) << c.groups << ": " << cap.Lines().front();
  }
}

// User data longer than the walk's first read of the headers, between the
// sequence header and the picture: the picture's macroblocks are the same
// as without it, each at its place moved by the bytes put in.
TEST(SliceDetails, HeadersLongerThanTheFirstReadAreReadWhole) {
  test::TempDir dir;
  const auto bytes = test::ReadFileBytes(test::Stream("prog_ipb.m2v"));
  const std::int64_t gop = FindCode(bytes, 0xB8);
  ASSERT_GT(gop, 0);
  std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + gop);
  const std::vector<std::uint8_t> userData = {0x00, 0x00, 0x01, 0xB2};
  out.insert(out.end(), userData.begin(), userData.end());
  const std::size_t extra = static_cast<std::size_t>(kSlicePictureFirstRead) + 1000;
  out.insert(out.end(), extra, 0x55);
  out.insert(out.end(), bytes.begin() + gop, bytes.end());
  const std::string path = dir.File("long_user_data.m2v");
  test::WriteFileBytes(path, out);
  const std::int64_t shift = static_cast<std::int64_t>(userData.size() + extra);

  auto macroblocks = [](const std::string& file, std::int64_t picture) {
    StreamDocument doc;
    doc.SetVisibleRowCount(20);
    EXPECT_TRUE(doc.LoadFile(file));
    TMacroblockRecorder rec;
    EXPECT_EQ(ReadMacroblocks(doc.Index(), picture, rec), SliceDetailsResult::Decoded);
    return rec.Macroblocks();
  };
  const auto plain = macroblocks(test::Stream("prog_ipb.m2v"), FindCode(bytes, 0x00));
  const auto longer = macroblocks(path, FindCode(out, 0x00));
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(longer.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(longer[i].address, plain[i].address);
    EXPECT_EQ(longer[i].quantiserScale, plain[i].quantiserScale);
    EXPECT_EQ(longer[i].bitLength, plain[i].bitLength);
    EXPECT_EQ(longer[i].bitOffset, plain[i].bitOffset + shift * 8);
  }
}

TEST(SliceDetails, NoFileOpen) {
  StreamDocument doc;
  TextTree tree;
  tree.AddRoot("old");
  TextTree::NodeId node;
  EXPECT_NE(UpdataSliceDetails(doc.Index(), 0, 0, tree, node), SliceDetailsResult::Decoded);
  EXPECT_TRUE(tree.Empty());
}

}  // namespace
}  // namespace sv
