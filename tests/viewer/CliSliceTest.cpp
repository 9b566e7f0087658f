// strandview-cli slice: the tree's slice headers agree with ffmpeg's
// trace_headers, errors give the documented exit codes and messages.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "document/StreamDocument.h"
#include "export/JsonExport.h"
#include "viewer/SliceDetails.h"

namespace sv {
namespace {

using test::CliPath;

using test::ShellQuote;
using test::Stream;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> r;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

// Offsets of the picture packets, from the packets command.
std::vector<std::string> PictureOffsets(const std::string& path) {
  auto res = test::Run(ShellQuote(CliPath()) + " packets " + ShellQuote(path));
  std::vector<std::string> r;
  for (const auto& l : Lines(res.out))
    if (l.find("PICTURE_START_CODE") != std::string::npos) r.push_back(l.substr(0, l.find('\t')));
  return r;
}

TEST(CliSlice, SliceHeadersMatchFfmpegTrace) {
  const std::string path = Stream("noise_hi.m2v");
  // ffmpeg's values, in stream order: every slice header's quantiser_scale_code.
  auto trace =
      test::Run("ffmpeg -v trace -nostdin -i " + ShellQuote(path) +
                " -c copy -bsf:v trace_headers -f null - 2>&1 | grep -A2 'Slice Header' | grep quantiser_scale_code");
  std::vector<long> expected;
  for (const auto& l : Lines(trace.out)) expected.push_back(std::stol(l.substr(l.rfind('=') + 1)));
  ASSERT_FALSE(expected.empty()) << "no trace from ffmpeg";

  std::vector<long> got;
  const auto offsets = PictureOffsets(path);
  ASSERT_GE(offsets.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    auto res = test::Run(ShellQuote(CliPath()) + " slice " + ShellQuote(path) + " " + offsets[i] + " -1");
    ASSERT_EQ(res.exitCode, 0) << res.err;
    EXPECT_EQ(res.err, "");  // no debug line on a clean stream
    for (const auto& l : Lines(res.out))
      if (l.rfind("  quantiser_scale_code ", 0) == 0) got.push_back(std::stol(l.substr(l.find(" : ") + 3)));
  }
  ASSERT_LE(got.size(), expected.size());
  expected.resize(got.size());
  EXPECT_EQ(got, expected);
}

TEST(CliSlice, PrintsEveryNodeIndented) {
  const std::string path = Stream("intra_only.m2v");
  const auto offsets = PictureOffsets(path);
  ASSERT_FALSE(offsets.empty());
  auto res = test::Run(ShellQuote(CliPath()) + " slice " + ShellQuote(path) + " " + offsets[0] + " 2");
  ASSERT_EQ(res.exitCode, 0) << res.err;
  auto lines = Lines(res.out);
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Slice 2");
  EXPECT_EQ(lines[1], "  slice_start_code                     : 0x00000103 (32 bits)");
  EXPECT_EQ(lines[4], "  MacroBlock 0");
  // 176 pixels: eleven macroblocks in the row, all intra.
  int macroblocks = 0;
  for (const auto& l : lines)
    if (l.rfind("  MacroBlock ", 0) == 0) ++macroblocks;
  EXPECT_EQ(macroblocks, 11);
}

// Every slice is written as it is decoded and then forgotten: the output is
// still exactly the whole picture's tree, as text and as one JSON array.
TEST(CliSlice, EverySliceWrittenAsItGoesIsTheWholeTree) {
  auto firstDifference = [](const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return a.substr(i > 80 ? i - 80 : 0, 160) + "\n---\n" + b.substr(i > 80 ? i - 80 : 0, 160);
  };
  for (const char* name : {"interlaced.m2v", "prog_ipb.m2v"}) {
    SCOPED_TRACE(name);
    const std::string path = Stream(name);
    const auto offsets = PictureOffsets(path);
    ASSERT_GE(offsets.size(), 2u);
    const std::string at = offsets[1];
    auto text = test::Run(ShellQuote(CliPath()) + " slice " + ShellQuote(path) + " " + at + " -1");
    auto json = test::Run(ShellQuote(CliPath()) + " slice " + ShellQuote(path) + " " + at + " -1 --json");
    ASSERT_EQ(text.exitCode, 0) << text.err;
    ASSERT_EQ(json.exitCode, 0) << json.err;

    StreamDocument doc;
    doc.SetVisibleRowCount(1);
    ASSERT_TRUE(doc.LoadFile(path));
    TextTree whole;
    TextTree::NodeId node = TextTree::kNone;
    ASSERT_EQ(UpdataSliceDetails(doc.Index(), std::stoll(at, nullptr, 16), -1, whole, node), SliceDetailsResult::Decoded);
    ASSERT_GT(whole.Roots().size(), 1u);
    const std::string wantText = whole.Dump(2), wantJson = TreeToJson(whole).dump(2) + "\n";
    EXPECT_TRUE(text.out == wantText) << firstDifference(text.out, wantText);
    EXPECT_TRUE(json.out == wantJson) << firstDifference(json.out, wantJson);
  }
}

TEST(CliSlice, Errors) {
  const std::string path = Stream("prog_ipb.m2v");
  struct Case {
    std::string args;
    int exitCode;
    std::string message;  // part of stderr
  };
  const std::vector<Case> cases = {
      {ShellQuote(path) + " 0 0", 1, "no picture packet at offset 0"},
      {ShellQuote(path) + " 99999999 0", 1, "beyond the end"},
      {ShellQuote(path) + " 0x1E 500", 1, "has no slice 500"},
      {ShellQuote(path) + " 0x1E x", 2, "bad slice index"},
      {ShellQuote(path) + " 0x1E -2", 2, "bad slice index"},
      {ShellQuote(path) + " zz 0", 2, "bad offset"},
      {ShellQuote(path) + " 0x1E", 2, "missing arguments"},
      {"/nonexistent.m2v 0 0", 1, "cannot open"},
  };
  for (const auto& c : cases) {
    auto res = test::Run(ShellQuote(CliPath()) + " slice " + c.args);
    EXPECT_EQ(res.exitCode, c.exitCode) << c.args;
    EXPECT_NE(res.err.find(c.message), std::string::npos) << c.args << ": " << res.err;
  }
}

TEST(CliSlice, PictureWithoutSequenceHeaderBeforeIt) {
  // Cut the file so that it starts at its second picture: no sequence header
  // lies before it.
  auto bytes = test::ReadFileBytes(Stream("prog_ipb.m2v"));
  const std::size_t cut = 0x31B7;
  ASSERT_GT(bytes.size(), cut + 4);
  ASSERT_EQ(bytes[cut + 3], 0x00);
  test::TempDir dir;
  const std::string file = dir.File("tail.m2v");
  test::WriteFileBytes(file, std::vector<std::uint8_t>(bytes.begin() + cut, bytes.end()));
  auto res = test::Run(ShellQuote(CliPath()) + " slice " + ShellQuote(file) + " 0 0");
  EXPECT_EQ(res.exitCode, 1);
  EXPECT_NE(res.err.find("no sequence header"), std::string::npos) << res.err;
  EXPECT_EQ(res.out, "");
}

}  // namespace
}  // namespace sv
