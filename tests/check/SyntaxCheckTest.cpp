// The syntax rules: one broken element each, written into a stream an
// encoder made cleanly, must give its rule at that element's bits; the
// stream as made gives no error or warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check/StreamCheck.h"
#include "check/SyntaxCheck.h"
#include "common/StreamFixtures.h"
#include "common/TestData.h"
#include "document/PacketScan.h"
#include "document/PictureTable.h"
#include "document/StreamSummary.h"
#include "headers/Headers.h"
#include "document/PacketIndex.h"
#include "platform/FileStream.h"
#include "viewer/SliceDetails.h"

namespace sv {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<TCheckProblem> CheckFile(const std::string& path) {
  test::TLoadedStream s;
  test::LoadStream(path, s);
  return CheckStream(s.file, s.summary, s.table, {});
}

std::string Describe(const std::vector<TCheckProblem>& problems) {
  std::string s;
  for (const TCheckProblem& p : problems) s += p.severity + " " + p.rule + " " + p.message + "\n";
  return s;
}

// Start codes found here by a plain byte search (not the program's scan).
std::vector<std::size_t> Codes(const Bytes& b, std::uint8_t code) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code) at.push_back(i);
  return at;
}
// Extension units of one kind (the identifier in the first four bits).
std::vector<std::size_t> Extensions(const Bytes& b, int id) {
  std::vector<std::size_t> at;
  for (std::size_t i : Codes(b, 0xB5))
    if (b[i + 4] >> 4 == id) at.push_back(i);
  return at;
}
std::size_t FirstSlice(const Bytes& b, std::size_t from) {
  for (std::size_t i = from; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] >= 1 && b[i + 3] <= 0xAF) return i;
  return 0;
}
// Sets `width` bits at bit `bit` of the bytes to v.
void Put(Bytes& b, std::int64_t bit, int width, std::uint32_t v) {
  for (int k = 0; k < width; ++k) {
    const std::int64_t at = bit + k;
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (at % 8));
    if ((v >> (width - 1 - k)) & 1)
      b[static_cast<std::size_t>(at / 8)] |= mask;
    else
      b[static_cast<std::size_t>(at / 8)] &= static_cast<std::uint8_t>(~mask);
  }
}

struct Case {
  const char* name;
  const char* rule;
  // Breaks the stream; returns the broken element's file bit.
  std::function<std::int64_t(Bytes&)> breakIt;
};

class SyntaxRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    // An interlaced open-group stream within a declared rate.
    const auto r = test::Run(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=352x288:rate=25:duration=1 -c:v mpeg2video "
        "-b:v 1500k -maxrate 1500k -bufsize 1000k -bf 2 -g 12 -flags +ilme+ildct " +
        test::ShellQuote(dir_->File("frames.m2v")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  static void TearDownTestSuite() { delete dir_; }

  // Breaks a copy of the stream and expects the rule at the bit.
  void Expect(const std::string& stream, const Case& c) {
    Bytes b = test::ReadFileBytes(dir_->File(stream));
    const std::int64_t bit = c.breakIt(b);
    const std::string path = dir_->File(std::string("broken_") + c.name + ".m2v");
    test::WriteFileBytes(path, b);
    const auto problems = CheckFile(path);
    const bool found = std::any_of(problems.begin(), problems.end(), [&](const TCheckProblem& p) {
      return p.rule == c.rule && (bit < 0 || p.bit == bit);
    });
    EXPECT_TRUE(found) << c.name << ": expected " << c.rule << " at bit " << bit << ", found\n" << Describe(problems);
  }

  static test::TempDir* dir_;
};
test::TempDir* SyntaxRules::dir_ = nullptr;

TEST_F(SyntaxRules, StreamsAsMadeHaveNoErrorsOrWarnings) {
  const auto problems = CheckFile(dir_->File("frames.m2v"));
  const bool clean =
      std::all_of(problems.begin(), problems.end(), [](const TCheckProblem& p) { return p.severity == "info"; });
  EXPECT_TRUE(clean) << Describe(problems);
}

TEST_F(SyntaxRules, EachBrokenElementIsFoundAtItsBits) {
  const auto seq = [](const Bytes& b) { return static_cast<std::int64_t>(Codes(b, 0xB3).at(0)) * 8; };
  const auto picture = [](const Bytes& b, std::size_t n) {
    return static_cast<std::int64_t>(Codes(b, 0x00).at(n)) * 8;
  };
  const Case cases[] = {
      // sequence_header: size 12+12, aspect 4, rate code 4, bit_rate_value 18, marker
      {"marker", "marker-bit", [&](Bytes& b) { return Put(b, seq(b) + 82, 1, 0), seq(b) + 82; }},
      {"aspect", "reserved-value", [&](Bytes& b) { return Put(b, seq(b) + 56, 4, 9), seq(b) + 56; }},
      {"frame_rate", "forbidden-value", [&](Bytes& b) { return Put(b, seq(b) + 60, 4, 0), seq(b) + 60; }},
      // bit_rate_value 0x3FFFF (104857200 bit/s): above Main@Main's 15 Mbit/s, said at the element
      {"bit_rate", "level-limit", [&](Bytes& b) { return Put(b, seq(b) + 64, 18, 0x3FFFF), seq(b) + 64; }},
      // the second picture (a P) numbered as the first
      {"temporal_reference", "temporal-reference",
       [&](Bytes& b) {
         const std::int64_t first = picture(b, 0), second = picture(b, 1);
         std::uint32_t tr = 0;
         for (int k = 0; k < 10; ++k)
           tr = (tr << 1) | ((b[static_cast<std::size_t>((first + 32 + k) / 8)] >> (7 - (first + 32 + k) % 8)) & 1);
         Put(b, second + 32, 10, tr);
         return second + 32;
       }},
      // a P picture's vertical f_code of 7 (Main@Main allows 5)
      {"f_code", "f-code",
       [&](Bytes& b) {
         const std::int64_t at = static_cast<std::int64_t>(Extensions(b, 8).at(1)) * 8 + 32 + 8;
         Put(b, at, 4, 7);
         return at;
       }},
      // the first slice of the second picture: quantiser_scale_code 0
      {"quantiser_scale_code", "quantiser-scale-zero",
       [&](Bytes& b) {
         const std::size_t slice = FirstSlice(b, Codes(b, 0x00).at(1));
         Put(b, static_cast<std::int64_t>(slice) * 8 + 32, 5, 0);
         return static_cast<std::int64_t>(slice) * 8 + 32;  // the slice header's five bits
       }},
      // a slice named as the next row: that row is coded twice, its own row not at all
      {"slice_vertical_position", "macroblock-overlap",
       [&](Bytes& b) {
         const std::size_t slice = FirstSlice(b, Codes(b, 0x00).at(0));
         b[slice + 3] = 2;
         return std::int64_t{-1};
       }},
      {"row_missing", "rows-uncovered",
       [&](Bytes& b) {
         const std::size_t slice = FirstSlice(b, Codes(b, 0x00).at(0));
         b[slice + 3] = 2;
         return std::int64_t{-1};
       }},
      // progressive_frame 0 with repeat_first_field in an interlaced sequence
      {"repeat_first_field", "repeat-first-field",
       [&](Bytes& b) {
         const std::int64_t at = static_cast<std::int64_t>(Extensions(b, 8).at(0)) * 8 + 32 + 30;
         Put(b, at, 1, 1);
         Put(b, at + 2, 1, 0);
         return at;
       }},
      // a later group that says it is closed while its B pictures predict from before it
      {"closed_gop", "closed-gop",
       [&](Bytes& b) {
         Put(b, static_cast<std::int64_t>(Codes(b, 0xB8).at(1)) * 8 + 32 + 25, 1, 1);
         return std::int64_t{-1};
       }},
      // the marker bit inside a group's time_code (drop_frame 1, hours 5, minutes 6, marker)
      {"time_code_marker", "marker-bit",
       [&](Bytes& b) {
         const std::int64_t at = static_cast<std::int64_t>(Codes(b, 0xB8).at(0)) * 8 + 32 + 12;
         Put(b, at, 1, 0);
         return at;
       }},
      // I 0, P 3, then the first B (numbered 1) numbered 4: shown after the P it must precede
      {"b_order", "temporal-reference-order",
       [&](Bytes& b) {
         const std::int64_t at = picture(b, 2) + 32;
         Put(b, at, 10, 4);
         return at;
       }},
      // low_delay 1 in a sequence with B pictures: the first B picture's coding type
      {"low_delay", "low-delay-b",
       [&](Bytes& b) {
         Put(b, static_cast<std::int64_t>(Extensions(b, 1).at(0)) * 8 + 72, 1, 1);
         return picture(b, 2) + 42;
       }},
      // 4:2:2 chroma in a Main profile sequence
      {"chroma_format", "profile-limit",
       [&](Bytes& b) {
         const std::int64_t at = static_cast<std::int64_t>(Extensions(b, 1).at(0)) * 8 + 32 + 13;
         Put(b, at, 2, 2);
         return at;
       }},
      // intra_dc_precision 3 (11 bits) in Main profile
      {"intra_dc_precision", "profile-limit",
       [&](Bytes& b) {
         const std::int64_t at = static_cast<std::int64_t>(Extensions(b, 8).at(0)) * 8 + 32 + 20;
         Put(b, at, 2, 3);
         return at;
       }},
      // bytes after a final sequence_end_code, no start code after them
      {"after_end_bytes", "after-sequence-end",
       [&](Bytes& b) {
         const std::int64_t at = static_cast<std::int64_t>(b.size() + 4) * 8;
         for (std::uint8_t x : {0x00, 0x00, 0x01, 0xB7, 0x12, 0x34, 0x56}) b.push_back(x);
         return at;
       }},
      // a sequence_end_code, then a group header
      {"after_end", "after-sequence-end",
       [&](Bytes& b) {
         const std::int64_t at = static_cast<std::int64_t>(b.size() + 4) * 8;
         for (std::uint8_t x : {0x00, 0x00, 0x01, 0xB7, 0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00}) b.push_back(x);
         return at;
       }},
  };
  for (const Case& c : cases) Expect("frames.m2v", c);
}

// A capture that begins mid-way, inside a picture: its first bytes and the
// pictures before the first sequence header are said once each, as
// warnings, and nothing else.
TEST_F(SyntaxRules, AStreamThatBeginsMidWay) {
  Bytes b = test::ReadFileBytes(dir_->File("frames.m2v"));
  const auto pictures = Codes(b, 0x00);
  const std::size_t from = pictures.at(1) + 100;
  b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(from));
  const std::string path = dir_->File("mid_way.m2v");
  test::WriteFileBytes(path, b);
  const auto problems = CheckFile(path);
  std::vector<std::string> told;
  for (const TCheckProblem& p : problems)
    if (p.severity != "info") told.push_back(p.severity + " " + p.rule);
  EXPECT_EQ(told, (std::vector<std::string>{"warning leading-bytes", "warning no-sequence-header"})) << Describe(problems);
}

// A reserved motion type (00) is damage at its own two bits, where a
// decoder stops the slice, not macroblocks later.
TEST_F(SyntaxRules, ReservedMotionTypeIsDamageAtItsBits) {
  Bytes b = test::ReadFileBytes(dir_->File("frames.m2v"));
  FileStream file;
  ASSERT_TRUE(file.Open(dir_->File("frames.m2v"), FileStream::Mode::ReadOnly));
  // The first frame_motion_type of the first P picture, by the slice tree.
  std::int64_t at = -1;
  const auto pictures = Codes(b, 0x00);
  for (std::size_t k = 1; k < pictures.size() && at < 0; ++k) {
    TextTree tree;
    TextTree::NodeId node = TextTree::kNone;
    ASSERT_EQ(UpdataSliceDetails(TPacketIndex(file), static_cast<std::int64_t>(pictures[k]), -1, tree, node),
              SliceDetailsResult::Decoded);
    for (TextTree::NodeId id = 0; id < static_cast<TextTree::NodeId>(tree.Size()) && at < 0; ++id)
      if (tree.IsField(id) && tree.Name(id) == "frame_motion_type" && tree.BitPos(id) >= 0) at = tree.BitPos(id);
  }
  ASSERT_GE(at, 0);
  Put(b, at, 2, 0);
  const std::string path = dir_->File("motion_type.m2v");
  test::WriteFileBytes(path, b);
  const auto problems = CheckFile(path);
  const bool found = std::any_of(problems.begin(), problems.end(), [&](const TCheckProblem& p) {
    return p.rule == "slice-damage" && p.bit == at && p.message.find("reserved motion type 00") != std::string::npos;
  });
  EXPECT_TRUE(found) << "at " << at << "\n" << Describe(problems);
}

// Every capture is cut off somewhere and many begin inside a unit: each
// gives one warning for its one cause, and nothing else.
TEST_F(SyntaxRules, CutOffAndLeadingBytesAreSaidOnce) {
  struct Row {
    const char* name;
    const char* rule;
    std::function<void(Bytes&)> edit;
  };
  const auto pictures = [](const Bytes& b) { return Codes(b, 0x00); };
  const Row rows[] = {
      {"inside the last picture's slices", "truncated", [&](Bytes& b) { b.resize(b.size() - 300); }},
      {"before the last picture's first slice", "truncated",
       [&](Bytes& b) { b.resize(pictures(b).back() + 10); }},
      // a P picture whose B pictures would follow: the group's last numbers are lost too
      {"inside a P picture", "truncated",
       [&](Bytes& b) {
         const auto at = pictures(b);
         b.resize(at.at(4) + (at.at(5) - at.at(4)) / 2);
       }},
      {"bytes before the first start code", "leading-bytes",
       [&](Bytes& b) { b.insert(b.begin(), {0x47, 0x40, 0x11, 0x10, 0x55, 0x66, 0x77}); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes b = test::ReadFileBytes(dir_->File("frames.m2v"));
    row.edit(b);
    const std::string path = dir_->File("edited.m2v");
    test::WriteFileBytes(path, b);
    const auto problems = CheckFile(path);
    std::vector<TCheckProblem> told;
    for (const TCheckProblem& p : problems)
      if (p.severity != "info") told.push_back(p);
    ASSERT_EQ(told.size(), 1u) << Describe(problems);
    EXPECT_EQ(told[0].rule, row.rule) << Describe(problems);
  }
}

// The first picture CheckPictureOrder finds the rule at (-1: none).
std::int64_t FirstAt(const std::vector<TPictureEntry>& table, const char* rule) {
  for (const TCheckProblem& p : CheckPictureOrder(table))
    if (p.rule == rule) return p.picture;
  return -1;
}

// Field pictures come in pairs of opposite parity with one
// temporal_reference; an I field's partner is I or P, others their own type.
TEST(PictureOrder, FieldPicturesPairUpByParityAndType) {
  struct Field {
    int type, structure, tr;
  };
  struct Row {
    const char* name;
    std::vector<Field> fields;
    std::int64_t badPicture;  // -1: no field-pair problem
  };
  const Row rows[] = {
      {"I top, P bottom", {{1, 1, 0}, {2, 2, 0}}, -1},
      {"B bottom, B top", {{1, 1, 0}, {2, 2, 0}, {3, 2, 1}, {3, 1, 1}}, -1},
      {"two top fields", {{1, 1, 0}, {1, 1, 0}}, 0},
      {"P then B", {{1, 1, 0}, {1, 2, 0}, {2, 1, 1}, {3, 2, 1}}, 3},
      {"a lone last field", {{1, 1, 0}, {2, 2, 0}, {2, 1, 1}}, 2},
      {"partners numbered apart", {{1, 1, 0}, {2, 2, 1}}, 0},
  };
  for (const Row& row : rows) {
    TPictureTableBuilder builder;
    builder.Gop(8, true, false);
    std::int64_t offset = 100;
    for (const Field& f : row.fields) {
      TPictureCodingExtension pce{};
      pce.picture_structure = static_cast<std::uint8_t>(f.structure);
      builder.Picture(offset, 1000, f.type, f.tr, &pce);
      offset += 1000;
    }
    builder.Finish();
    std::vector<TPictureEntry> table;
    builder.TakeSettled(table);
    EXPECT_EQ(FirstAt(table, "field-pair"), row.badPicture) << row.name;
  }
}

// temporal_reference: each frame of a group once, numbered from 0 without
// a gap; the problem lies at the picture whose number jumps or repeats.
TEST(PictureOrder, TemporalReferenceGapsAndRepeatsAtTheirPicture) {
  struct Row {
    const char* name;
    std::vector<int> trs;      // a group's frames in coded order
    std::int64_t badPicture;   // -1: no temporal-reference problem
  };
  const Row rows[] = {
      {"I B B P in order", {2, 0, 1, 5, 3, 4}, -1},
      {"3 missing", {0, 2, 1, 4}, 3},
      {"numbering from 1", {1, 3, 2}, 0},
      {"a repeat", {0, 2, 1, 2}, 3},
  };
  for (const Row& row : rows) {
    TPictureTableBuilder builder;
    builder.Gop(8, true, false);
    std::int64_t offset = 100;
    for (const int tr : row.trs) {
      builder.Picture(offset, 1000, offset == 100 ? 1 : 2, tr, nullptr);
      offset += 1000;
    }
    builder.Finish();
    std::vector<TPictureEntry> table;
    builder.TakeSettled(table);
    EXPECT_EQ(FirstAt(table, "temporal-reference"), row.badPicture) << row.name;
  }
}

// A group of more than 1024 frames wraps temporal_reference: no repeat is
// found where the count wraps. (ffmpeg caps a group at 600 frames unless
// told to be experimental.)
TEST(PictureOrder, LongGroupsWrapWithoutProblems) {
  test::TempDir dir;
  const auto r = test::Run(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x64:rate=25:duration=44 -c:v mpeg2video -b:v 50k "
      "-g 1200 -bf 2 -strict experimental -sc_threshold 1000000000 " +
      test::ShellQuote(dir.File("long.m2v")));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto problems = CheckFile(dir.File("long.m2v"));
  for (const TCheckProblem& p : problems) EXPECT_NE(p.rule, "temporal-reference") << p.message;
  const auto frames = test::Run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                                test::ShellQuote(dir.File("long.m2v")));
  ASSERT_EQ(std::stoi(frames.out), 1100);
}

TEST(CheckCli, ExitStatusSaysWhetherThereAreProblems) {
  test::TempDir dir;
  const std::string cli = test::CliPath();
  // mjpegtools' stream keeps its declared rate and buffer: at most notes.
  auto clean = test::Run(test::ShellQuote(cli) + " check " + test::ShellQuote(test::Stream("mpeg2enc.m2v")));
  EXPECT_EQ(clean.exitCode, 0) << clean.out;
  Bytes b = test::ReadFileBytes(test::Stream("mpeg2enc.m2v"));
  const std::size_t seq = Codes(b, 0xB3).at(0);
  Put(b, static_cast<std::int64_t>(seq) * 8 + 82, 1, 0);
  test::WriteFileBytes(dir.File("marker.m2v"), b);
  auto broken = test::Run(test::ShellQuote(cli) + " check --json " + test::ShellQuote(dir.File("marker.m2v")));
  EXPECT_EQ(broken.exitCode, 3) << broken.out;
  EXPECT_NE(broken.out.find("\"marker-bit\""), std::string::npos) << broken.out;
  EXPECT_NE(broken.out.find("\"bit\": " + std::to_string(seq * 8 + 82)), std::string::npos) << broken.out;
}


// A capture cut between two pictures has lost the rest of its last group:
// no numbering error. The same picture gone from a stream that ends with
// sequence_end_code is one.
TEST(SyntaxCheck, ACaptureCutBetweenPicturesIsNotMisnumbered) {
  const Bytes bytes = test::ReadFileBytes(test::Stream("prog_ipb.m2v"));
  std::size_t last = 0;
  for (std::size_t p = 0; p + 4 <= bytes.size(); ++p)
    if (bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1 && bytes[p + 3] == 0 && p + 6 <= bytes.size() &&
        ((bytes[p + 5] >> 3) & 7) == 3)
      last = p;  // the last B picture: the group's numbering has a hole without it
  ASSERT_GT(last, 0u);
  test::TempDir dir;
  auto numbering = [&](const Bytes& b) {
    test::WriteFileBytes(dir.File("cut.m2v"), b);
    std::size_t n = 0;
    for (const TCheckProblem& p : CheckFile(dir.File("cut.m2v"))) n += p.rule == "temporal-reference";
    return n;
  };
  Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(last));
  EXPECT_EQ(numbering(cut), 0u);
  cut.insert(cut.end(), {0x00, 0x00, 0x01, 0xB7});
  EXPECT_GE(numbering(cut), 1u);
}

}  // namespace
}  // namespace sv
