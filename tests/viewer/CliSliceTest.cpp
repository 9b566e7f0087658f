// strandview-cli slice: the tree's slice headers agree with ffmpeg's
// trace_headers, errors give the documented exit codes and messages.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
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

// The newline is dropped from each line, empty lines in the middle are kept, and a final newline
// adds no empty entry. Empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> r;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

// Offsets of the picture packets, from the packets command.
std::vector<std::string> PictureOffsets(const std::string& path) {
  // The exit code is not looked at here: a run that prints no picture lines gives an empty list,
  // which the tests catch with their own size checks.
  auto res = test::Run(ShellQuote(CliPath()) + " packets " + ShellQuote(path));
  std::vector<std::string> r;
  for (const auto& l : Lines(res.out))
    if (l.find("PICTURE_START_CODE") != std::string::npos) r.push_back(l.substr(0, l.find('\t')));
  // What is returned is the first tab-separated column as text, so it can be passed back to the
  // slice command unchanged.
  return r;
}

using Header = std::vector<std::pair<std::string, long>>;

// ffmpeg's slice headers in stream order, each element with its value.
std::vector<Header> FfmpegSliceHeaders(const std::string& path) {
  // The stream is copied, not decoded; the filter alone parses the headers. Its trace goes to
  // stderr, so 2>&1 is needed to get it into trace.out.
  auto trace = test::Run("ffmpeg -v trace -nostdin -i " + ShellQuote(path) + " -c copy -bsf:v trace_headers -f null - 2>&1");
  std::vector<Header> r;
  // True from a "Slice Header" title until the next title of another kind; it keeps the elements
  // of sequence, picture and other headers out of the result.
  bool in = false;
  for (const auto& l : Lines(trace.out)) {
    if (l.find("[trace_headers") == std::string::npos) continue;
    // Drops the log prefix in brackets, leaving either a title or an element line: position, name,
    // bit pattern, " = ", value.
    const std::string text = l.substr(l.find("] ") + 2);
    const auto eq = text.rfind(" = ");
    // A line without " = " is a title. Each slice title opens a new Header, so back() below refers
    // to the slice being read.
    if (eq == std::string::npos) {
      in = text.rfind("Slice Header", 0) == 0;
      if (in) r.emplace_back();
      continue;
    }
    if (!in) continue;
    std::istringstream f(text.substr(0, eq));
    std::string pos, name;
    f >> pos >> name;
    // The subscript is cut off, so an element traced as name[0] compares equal to the plain name
    // in our tree.
    r.back().emplace_back(name.substr(0, name.find('[')), std::stol(text.substr(eq + 3)));
  }
  return r;
}

// Our slice headers of the first pictures, from the elements' fields in
// slice --json, named as ffmpeg names them.
std::vector<Header> OurSliceHeaders(const std::string& path, std::size_t pictures) {
  std::vector<Header> r;
  const auto offsets = PictureOffsets(path);
  for (std::size_t i = 0; i < pictures && i < offsets.size(); ++i) {
    // Slice index -1 asks for all slices of the picture, so the result is in stream order across
    // pictures, as ffmpeg's is.
    auto res = test::Run(ShellQuote(CliPath()) + " slice --json " + ShellQuote(path) + " " + offsets[i] + " -1");
    EXPECT_EQ(res.exitCode, 0) << res.err;
    for (const auto& slice : nlohmann::json::parse(res.out)) {
      Header h;
      for (const auto& e : slice["children"]) {
        if (e["value"].is_null()) break;  // the first macroblock
        std::string name = e["name"];
        const std::string value = e["value"];
        // Values come as hexadecimal with 0x or as decimal; without the base a start code would be
        // read as 0.
        long v = value.rfind("0x", 0) == 0 ? std::stol(value, nullptr, 16) : std::stol(value);
        if (name == "slice_start_code") {
          name = "slice_vertical_position";
          // ffmpeg lists only the last byte of the start code: 0x00000103 becomes 3, the slice's
          // vertical position.
          v &= 0xFF;
        }
        if (name == "intra_slice_flag") name = "slice_extension_flag";
        h.emplace_back(name, v);
      }
      r.push_back(h);
    }
  }
  return r;
}

// Every element of every slice header agrees with ffmpeg's trace_headers:
// an encoder's slices, and slices whose headers carry intra_slice, a slice
// picture id and extra information (spliced in after quantiser_scale_code,
// the slice data following unchanged).
TEST(CliSlice, SliceHeadersMatchFfmpegTrace) {
  const std::string noise = Stream("noise_hi.m2v");
  auto expected = FfmpegSliceHeaders(noise);
  auto got = OurSliceHeaders(noise, 3);
  ASSERT_FALSE(got.empty());
  ASSERT_LE(got.size(), expected.size());
  // ffmpeg traced the whole stream but ours covers only the first pictures, so the surplus is cut
  // off. The size check before it keeps resize from padding with empty headers.
  expected.resize(got.size());
  EXPECT_EQ(got, expected);

  const auto source = test::ReadFileBytes(Stream("intra_only.m2v"));
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < source.size();) {
    const bool slice = i + 4 < source.size() && source[i] == 0 && source[i + 1] == 0 && source[i + 2] == 1 &&
                       source[i + 3] >= 0x01 && source[i + 3] <= 0xAF;
    if (!slice) {
      out.push_back(source[i++]);
      continue;
    }
    // The payload runs from behind the start code to the next 00 00 01. If none follows, the loop
    // stops two bytes short and the line after it takes those in too.
    std::size_t end = i + 4;
    while (end + 2 < source.size() && !(source[end] == 0 && source[end + 1] == 0 && source[end + 2] == 1)) ++end;
    if (end + 2 >= source.size()) end = source.size();
    // The payload is held as text, one character per bit, because the 18 inserted bits shift
    // everything behind them off its byte boundaries. They go in at 5, right behind the five bits
    // of quantiser_scale_code: 1, 1, 1, 000101 (5), 1, 10101010 (0xAA). Two more bits than two
    // whole bytes means six zeros of padding, so each slice grows by three bytes.
    std::string bits;
    for (std::size_t k = i + 4; k < end; ++k)
      for (int b = 7; b >= 0; --b) bits += ((source[k] >> b) & 1) ? '1' : '0';
    // intra_slice_flag, intra_slice, slice_picture_id_enable, slice_picture_id 5,
    // extra_bit_slice, extra_information_slice 0xAA
    bits.insert(5, "111000101110101010");
    while (bits.size() % 8) bits += '0';
    out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(i), source.begin() + static_cast<std::ptrdiff_t>(i + 4));
    for (std::size_t k = 0; k < bits.size(); k += 8) out.push_back(static_cast<std::uint8_t>(std::stoi(bits.substr(k, 8), nullptr, 2)));
    // Continues at the next start code, which may itself be a slice, or ends the outer loop at the
    // end of the source.
    i = end;
  }
  test::TempDir dir;
  const std::string spliced = dir.File("intra_slices.m2v");
  test::WriteFileBytes(spliced, out);
  expected = FfmpegSliceHeaders(spliced);
  got = OurSliceHeaders(spliced, 2);
  ASSERT_FALSE(got.empty());
  ASSERT_LE(got.size(), expected.size());
  expected.resize(got.size());
  EXPECT_EQ(got, expected);
  // Index 3 follows slice_vertical_position, quantiser_scale_code and slice_extension_flag. This
  // shows that the spliced fields were really read, which equal lists alone would not.
  EXPECT_EQ(got[0][3], (std::pair<std::string, long>{"intra_slice", 1}));
}

// Slice indexes count from 0, so slice 2 is the third one and carries start code 0x00000103.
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
  // Exactly two spaces before the name match only direct children of the slice; deeper nodes are
  // indented further.
  for (const auto& l : lines)
    if (l.rfind("  MacroBlock ", 0) == 0) ++macroblocks;
  EXPECT_EQ(macroblocks, 11);
}

// Every slice is written as it is decoded and then forgotten: the output is
// still exactly the whole picture's tree, as text and as one JSON array.
TEST(CliSlice, EverySliceWrittenAsItGoesIsTheWholeTree) {
  // Shows up to 80 characters on either side of the first mismatch, since whole trees would swamp
  // the log. With a mismatch at 200, both excerpts start at 120.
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
    // Builds the reference in one tree within the test process; the offset text is hexadecimal,
    // and -1 again means all slices.
    ASSERT_EQ(UpdataSliceDetails(doc.Index(), std::stoll(at, nullptr, 16), -1, whole, node), SliceDetailsResult::Decoded);
    // With a single slice the test could not tell whether separately written pieces join up
    // correctly.
    ASSERT_GT(whole.Roots().size(), 1u);
    // dump() ends without a newline while the command's output has one, so it is added before the
    // exact comparison.
    const std::string wantText = whole.Dump(2), wantJson = TreeToJson(whole).dump(2) + "\n";
    EXPECT_TRUE(text.out == wantText) << firstDifference(text.out, wantText);
    EXPECT_TRUE(json.out == wantJson) << firstDifference(json.out, wantJson);
  }
}

// Exit code 1 means well-formed arguments that the file cannot satisfy, 2 means arguments that are
// malformed or missing. Index -2 is refused although -1 is valid.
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
    // The arguments are pasted in as they stand, which is why the table quotes its paths itself.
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
  // The cut is a fixed offset into this stream, so the code byte is checked first: 00 after the
  // prefix marks a picture header.
  ASSERT_EQ(bytes[cut + 3], 0x00);
  test::TempDir dir;
  const std::string file = dir.File("tail.m2v");
  test::WriteFileBytes(file, std::vector<std::uint8_t>(bytes.begin() + cut, bytes.end()));
  // After the cut the picture lies at offset 0, so the lookup of the packet succeeds and the
  // command fails only on the absent sequence header.
  auto res = test::Run(ShellQuote(CliPath()) + " slice " + ShellQuote(file) + " 0 0");
  EXPECT_EQ(res.exitCode, 1);
  EXPECT_NE(res.err.find("no sequence header"), std::string::npos) << res.err;
  EXPECT_EQ(res.out, "");
}

}  // namespace
}  // namespace sv
