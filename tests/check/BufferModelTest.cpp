// The buffer model against streams whose verdict is known from how ffmpeg
// made them (a rate and buffer it kept to), and against the leaky bucket
// computed here again from ffprobe's packet sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "check/BufferModel.h"
#include "check/StreamCheck.h"
#include "common/TestData.h"
#include "document/PacketScan.h"
#include "document/PictureTable.h"
#include "document/StreamSummary.h"
#include "platform/FileStream.h"

namespace sv {
namespace {

using test::ShellQuote;

struct Stream {
  TStreamSummary summary;
  std::vector<TPictureEntry> table;
};

Stream Load(const std::string& path) {
  Stream s;
  TStreamSource file;
  std::string message;
  EXPECT_EQ(OpenStreamFile(path, file, message), StreamOpenStatus::Ok) << message;
  TPictureTableBuilder builder;
  EXPECT_TRUE(SummariseStream(file, s.summary, {}, -1, &builder));
  builder.Finish();
  builder.TakeSettled(s.table);
  return s;
}

// A 2 s 352x288 stream that ffmpeg's rate control keeps within maxrate and
// bufsize (frame pictures only, no repeated fields).
std::string Make(const test::TempDir& dir, const std::string& name, const std::string& rate,
                 const std::string& buffer) {
  const std::string path = dir.File(name);
  auto r = test::Run(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=352x288:rate=25:duration=2 -c:v mpeg2video "
      "-b:v " +
      rate + " -maxrate " + rate + " -bufsize " + buffer + " -bf 2 -g 12 " + ShellQuote(path));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return path;
}

// The leaky bucket again, from ffprobe's packets (each holds a picture and
// the headers before it): fill at the rate up to full, decode the first
// picture when full, one picture every frame period.
std::vector<double> FfprobeFullness(const std::string& path, double rate, double buffer) {
  auto r = test::Run("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 " + ShellQuote(path));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<double> sizes;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) sizes.push_back(std::stod(line) * 8);
  double total = 0;
  for (double b : sizes) total += b;
  std::vector<double> fullness;
  double level = std::min(buffer, total), in_ = level;
  for (double bits : sizes) {
    fullness.push_back(level);
    level -= bits;
    const double add = std::min({rate / 25.0, buffer - level, total - in_});
    level += add;
    in_ += add;
  }
  return fullness;
}

TEST(BufferModel, AStreamMadeWithinARateAndBufferPassesAtThemAndFailsBelow) {
  test::TempDir dir;
  const std::string path = Make(dir, "kept.m2v", "1500k", "600k");
  const Stream s = Load(path);
  ASSERT_FALSE(s.table.empty());
  // ffmpeg declares the rate and buffer it kept to (the buffer in units of 16384 bits).
  EXPECT_EQ(s.summary.nominalBitRate, 1500000);
  EXPECT_GE(s.summary.vbvBufferBits, 600000);
  EXPECT_TRUE(CheckBuffer(s.summary, s.table, {}).empty());
  // A third of the rate cannot carry the pictures: they come too late.
  const auto problems = CheckBuffer(s.summary, s.table, {500000, 600000});
  ASSERT_FALSE(problems.empty());
  EXPECT_EQ(problems.front().rule, "vbv-underflow");
}

TEST(BufferModel, FullnessEqualsTheBucketComputedFromFfprobesPackets) {
  test::TempDir dir;
  const std::string path = Make(dir, "bucket.m2v", "2000k", "900k");
  const Stream s = Load(path);
  TBufferSettings settings;
  settings.bitRate = 1200000;  // below the stream's rate, so that the buffer drains and fills
  settings.bufferBits = 900000;
  settings.frameRate = s.summary.frameRate;
  const TBufferReport r = RunBufferModel(BufferPictures(s.table, s.summary.progressiveSequence), settings);
  const std::vector<double> expected = FfprobeFullness(path, settings.bitRate, settings.bufferBits);
  ASSERT_EQ(r.fullness.size(), expected.size());
  // Until the first underflow (after which the model waits for the picture).
  const std::size_t upTo = r.underflows.empty() ? expected.size() : r.underflows.front().picture;
  ASSERT_GT(upTo, 10u);
  for (std::size_t n = 0; n < upTo; ++n) EXPECT_NEAR(r.fullness[n], expected[n], 64.0) << "picture " << n;
}

// Reordering: the time after an I or P picture is the time of the reference
// picture it lets out, after a B picture its own.
TEST(BufferModel, DecodingIntervalsFollowThePicturesShown) {
  // I P B B P B B in coded order; the P after the I shows for 3 fields (repeat_first_field).
  const std::vector<TBufferPicture> pictures = {{0, 1, 2}, {0, 2, 3}, {0, 3, 2}, {0, 3, 2},
                                                {0, 2, 2}, {0, 3, 3}, {0, 3, 2}};
  EXPECT_EQ(DecodingIntervals(pictures, false), (std::vector<int>{2, 2, 2, 2, 3, 3, 2}));
  EXPECT_EQ(DecodingIntervals(pictures, true), (std::vector<int>{2, 3, 2, 2, 2, 3, 2}));
}

// ffmpeg's constant-rate streams carry vbv_delay values: the model takes each
// picture's decoding instant from them. One value changed is found at its bits.
TEST(BufferModel, ConstantRateStreamsAreCheckedByTheirVbvDelay) {
  test::TempDir dir;
  const std::string path = dir.File("cbr.m2v");
  auto made = test::Run(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=352x288:rate=25:duration=2 -c:v mpeg2video -b:v 1500k "
      "-minrate 1500k -maxrate 1500k -bufsize 600k -bf 2 -g 12 " +
      ShellQuote(path));
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const Stream s = Load(path);
  // The values read are ffmpeg's own (trace_headers), none 0xFFFF.
  auto trace = test::Run("ffmpeg -v trace -i " + ShellQuote(path) + " -c copy -bsf:v trace_headers -f null - 2>&1");
  std::vector<int> delays;
  std::istringstream in(trace.out);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(" vbv_delay ");
    if (at != std::string::npos) delays.push_back(std::stoi(line.substr(line.rfind('=') + 1)));
  }
  ASSERT_EQ(delays.size(), s.table.size());
  for (std::size_t n = 0; n < delays.size(); ++n) EXPECT_EQ(s.table[n].vbvDelay, delays[n]) << "picture " << n;
  EXPECT_TRUE(CheckBuffer(s.summary, s.table, {}).empty());

  // The rate between start codes comes from the vbv_delay values, so a
  // bit_rate declared above it is no problem (bit_rate is an upper bound),
  // one below it is; a smaller buffer than the values need overflows.
  struct Case {
    const char* name;
    int delay;                // picture 5's vbv_delay, -1: as made
    double rate, buffer;      // declared, 0: as made
    const char* rule;         // nullptr: no problem
    std::int64_t picture;     // where
  };
  const double declared = static_cast<double>(s.summary.nominalBitRate);
  const double buffer = static_cast<double>(s.summary.vbvBufferBits);
  const Case cases[] = {
      {"bit_rate raised", -1, declared * 1.05, 0, nullptr, -1},
      {"bit_rate lowered", -1, declared * 0.9, 0, "vbv-delay", -1},
      {"buffer halved", -1, 0, buffer / 2, "vbv-overflow", -1},
      // 1/900 s: the picture cannot be in by then at any rate allowed
      {"tiny delay", 100, 0, 0, "vbv-underflow", 5},
      // 0.73 s: picture 5's start code entering before picture 4's
      {"huge delay", 0xFFFE, 0, 0, "vbv-delay", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream broken = s;
    if (c.delay >= 0) broken.table[5].vbvDelay = static_cast<std::uint16_t>(c.delay);
    ASSERT_EQ(broken.summary.sequences.size(), 1u);
    if (c.rate > 0) broken.summary.sequences[0].nominalBitRate = static_cast<std::int64_t>(c.rate);
    if (c.buffer > 0) broken.summary.sequences[0].vbvBufferBits = static_cast<std::int64_t>(c.buffer);
    const auto problems = CheckBuffer(broken.summary, broken.table, {});
    std::string all;
    for (const TCheckProblem& p : problems) all += p.rule + " " + std::to_string(p.picture) + " " + p.message + "\n";
    if (c.rule == nullptr) {
      EXPECT_TRUE(problems.empty()) << all;
      continue;
    }
    const bool found = std::any_of(problems.begin(), problems.end(), [&](const TCheckProblem& p) {
      if (p.rule != c.rule || (c.picture >= 0 && p.picture != c.picture)) return false;
      // at the vbv_delay the verdict rests on
      const TPictureEntry& e = broken.table[static_cast<std::size_t>(p.picture)];
      return p.bit == e.offset * 8 + 45 && p.bits == 16;
    });
    EXPECT_TRUE(found) << all;
  }
}

// Each sequence has its own rate, buffer and frame rate: a file of two
// constant-rate sequences (352x288 at 25 fps and 1.5 Mbit/s, then 720p50 at
// 8 Mbit/s) is modelled one sequence at a time and passes; without the
// sequence_end_code between them the second header changes values a
// repeated header may not, which is said at that header.
TEST(BufferModel, OneModelPerSequence) {
  test::TempDir dir;
  auto make = [&](const std::string& name, const std::string& args) {
    const auto r = test::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=" + args + ":duration=2 -c:v mpeg2video " +
                             (name == "a.m2v" ? "-b:v 1500k -minrate 1500k -maxrate 1500k -bufsize 600k"
                                              : "-b:v 8000k -minrate 8000k -maxrate 8000k -bufsize 3000k") +
                             " -bf 2 -g 12 " + ShellQuote(dir.File(name)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
  };
  make("a.m2v", "size=352x288:rate=25");
  make("b.m2v", "size=1280x720:rate=50");
  const auto a = test::ReadFileBytes(dir.File("a.m2v")), b = test::ReadFileBytes(dir.File("b.m2v"));
  const auto aFrames = test::Run("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
                                 ShellQuote(dir.File("a.m2v")));
  const std::int64_t second = std::stoll(aFrames.out);
  for (const bool withEnd : {true, false}) {
    SCOPED_TRACE(withEnd ? "with sequence_end_code" : "without");
    std::vector<std::uint8_t> joined = a;
    if (withEnd) joined.insert(joined.end(), {0x00, 0x00, 0x01, 0xB7});
    const std::int64_t header = static_cast<std::int64_t>(joined.size());
    joined.insert(joined.end(), b.begin(), b.end());
    const std::string path = dir.File(withEnd ? "two.m2v" : "changed.m2v");
    test::WriteFileBytes(path, joined);
    const Stream s = Load(path);
    ASSERT_EQ(s.summary.sequences.size(), 2u);
    EXPECT_EQ(s.summary.sequences[1].firstPicture, second);
    EXPECT_EQ(s.summary.sequences[1].offset, header);
    const auto problems = CheckBuffer(s.summary, s.table, {});
    std::string all;
    for (const TCheckProblem& p : problems) all += p.rule + " " + std::to_string(p.picture) + " " + p.message + "\n";
    if (withEnd) {
      EXPECT_TRUE(problems.empty()) << all;
    } else {
      ASSERT_EQ(problems.size(), 1u) << all;
      EXPECT_EQ(problems[0].rule, "sequence-change");
      EXPECT_EQ(problems[0].picture, second);
      EXPECT_EQ(problems[0].offset, header);
    }
  }
}

// With low_delay a picture larger than the buffer is allowed (the decoder
// waits for it): a note, not an error.
TEST(BufferModel, LowDelayLatePicturesAreNotes) {
  for (const bool lowDelay : {false, true}) {
    TStreamSummary summary;
    summary.nominalBitRate = 1000000;
    summary.vbvBufferBits = 100000;
    summary.frameRate = 25;
    summary.lowDelay = lowDelay;
    TPictureTableBuilder builder;
    builder.SetTiming(25, true);
    for (int k = 0; k < 3; ++k) builder.Picture(100 + k * 50000, 50000, 1, k, nullptr);
    builder.Finish();
    std::vector<TPictureEntry> table;
    builder.TakeSettled(table);
    const auto problems = CheckBuffer(summary, table, {});
    ASSERT_FALSE(problems.empty());
    for (const TCheckProblem& p : problems) {
      EXPECT_EQ(p.rule, "vbv-underflow");
      EXPECT_EQ(p.severity, lowDelay ? "info" : "error") << p.message;
    }
  }
}

TEST(CliCheck, ExitsZeroWhenCleanAndThreeWithProblems) {
  test::TempDir dir;
  const std::string path = Make(dir, "cli.m2v", "1500k", "600k");
  const std::string cli = ShellQuote(test::CliPath()) + " check ";
  auto clean = test::Run(cli + ShellQuote(path));
  EXPECT_EQ(clean.exitCode, 0) << clean.out << clean.err;
  EXPECT_NE(clean.out.find("No problems found."), std::string::npos);
  auto slow = test::Run(cli + "--json --rate 500k --buffer 600000 " + ShellQuote(path));
  EXPECT_EQ(slow.exitCode, 3) << slow.err;
  EXPECT_NE(slow.out.find("\"rule\": \"vbv-underflow\""), std::string::npos);
  auto usage = test::Run(cli + "--rate " + ShellQuote(path));
  EXPECT_EQ(usage.exitCode, 2);
}

}  // namespace
}  // namespace sv
