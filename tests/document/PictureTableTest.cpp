// The frame-size graph's table: pictures, sizes, display order and types as
// ffprobe reads them; the column reduction against a brute-force maximum;
// the offset lookup and the field pattern the GOP strip writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "document/PacketScan.h"
#include "document/PictureTable.h"
#include "export/JsonExport.h"
#include "document/StreamSummary.h"
#include "headers/Headers.h"
#include "platform/FileStream.h"

namespace sv {
namespace {

// Turns pictures into TPictureEntry records through a TPictureTableBuilder, moves them into a
// TPictureTable and checks what the table and the graph functions return. Real streams reach the
// builder through SummariseStream, while the other tests feed it packets by hand in file order and
// call Finish before TakeSettled. The table is kept in coded order, and CodedAt maps a display
// position to a coded one. The expected values come from ffprobe, from the packet scan or from
// plain arithmetic.
TPictureTable TableOf(const std::string& path) {
  FileStream file;
  EXPECT_TRUE(file.Open(path, FileStream::Mode::ReadOnly)) << path;
  TStreamSummary s;
  TPictureTableBuilder builder;
  EXPECT_TRUE(SummariseStream(file, s, {}, -1, &builder));
  std::vector<TPictureEntry> settled;
  builder.TakeSettled(settled);
  TPictureTable table;
  table.Append(std::move(settled));
  return table;
}

struct ProbedFrame {
  std::int64_t pos = 0, size = 0, coded = 0;
  char type = '?';
};

// ffprobe's decoded frames in display order.
std::vector<ProbedFrame> ProbeFrames(const std::string& path) {
  // The fields are read back by position, so the extraction order further down has to match the
  // order printed here. The option p=0 leaves out the section name that would otherwise start each
  // line.
  auto r =
      test::Run("ffprobe -v error -show_entries frame=pkt_pos,pkt_size,pict_type,coded_picture_number -of csv=p=0 " +
                test::ShellQuote(path));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<ProbedFrame> frames;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // With blanks for commas, stream extraction splits the fields, and the char member takes
    // exactly one letter for the type.
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream f(line);
    ProbedFrame p;
    f >> p.pos >> p.size >> p.type >> p.coded;
    frames.push_back(p);
  }
  return frames;
}

std::vector<std::string> GraphStreams() {
  auto streams = test::AllStreams();
  streams.push_back(test::Stream("long_gop.mpv"));  // one group of 1,050 pictures: temporal_reference wraps
  return streams;
}

class PictureTableStreams : public ::testing::TestWithParam<std::string> {};

TEST_P(PictureTableStreams, AgreesWithFfprobeAndThePacketList) {
  const std::string path = GetParam();
  const TPictureTable table = TableOf(path);
  const auto frames = ProbeFrames(path);
  // Fatal, because the loop over the frames uses the same k as a position in the table.
  ASSERT_EQ(table.Size(), frames.size());
  const auto bytes = test::ReadFileBytes(path);
  const bool endsWithSequenceEnd = bytes.size() >= 4 && bytes[bytes.size() - 4] == 0 && bytes[bytes.size() - 3] == 0 &&
                                   bytes[bytes.size() - 2] == 1 && bytes[bytes.size() - 1] == 0xB7;
  std::map<std::int64_t, std::size_t> byStart;  // where ffmpeg's packet of each picture starts
  // ffmpeg's packet begins with the headers ahead of the picture, so the key is the picture's
  // offset less its lead.
  for (std::size_t i = 0; i < table.Size(); ++i) byStart[table.At(i).offset - table.At(i).Lead()] = i;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE("display position " + std::to_string(k));
    auto it = byStart.find(frames[k].pos);
    ASSERT_NE(it, byStart.end()) << "no picture at " << frames[k].pos;
    const TPictureEntry& e = table.At(it->second);
    // Frames arrive in display order, so k is the display position and the map's value the coded
    // one. The three checks tie both directions of the mapping to ffprobe's own coded number.
    EXPECT_EQ(e.display, k);
    EXPECT_EQ(table.CodedAt(TPictureTable::Order::Display, k), it->second);
    EXPECT_EQ(static_cast<std::int64_t>(it->second), frames[k].coded);
    // ffmpeg hands a closing sequence_end_code on with the last picture.
    const bool last = it->second + 1 == table.Size();
    EXPECT_EQ(e.Size() + e.Lead() + (last && endsWithSequenceEnd ? 4 : 0), frames[k].size);
    EXPECT_EQ(PictureTypeLetter(e.type), frames[k].type);
  }
  // A picture's size is its packet in the packet list.
  FileStream file;
  ASSERT_TRUE(file.Open(path, FileStream::Mode::ReadOnly));
  std::size_t i = 0;
  ScanPackets(file, 0, [&](const TPackInfo& pack, std::int64_t length) {
    if (pack.StartCode != kPictureStartCode) return true;
    // ASSERT macros need a function that returns void and this callback returns bool, so the
    // expectation records the failure and returning false ends the scan before At(i) goes out of
    // range.
    EXPECT_LT(i, table.Size());
    if (i >= table.Size()) return false;
    EXPECT_EQ(table.At(i).offset, pack.Offset);
    EXPECT_EQ(table.At(i).Size(), length);
    ++i;
    return true;
  });
  // Catches a packet list with fewer pictures than the table, which the callback alone would not
  // notice.
  EXPECT_EQ(i, table.Size());
}

// Test names may hold only letters, digits and underscores, so long_gop.mpv becomes long_gop_mpv.
// A path without a slash also works, since npos + 1 is 0.
INSTANTIATE_TEST_SUITE_P(Streams, PictureTableStreams, ::testing::ValuesIn(GraphStreams()), [](const auto& info) {
  std::string name = info.param.substr(info.param.rfind('/') + 1);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

// The bit rate is the bytes of the last second: a constant stream of 25
// frames a second runs at 25 x 8 x size once a second has passed.
TEST(PictureTable, BitRateOverTheLastSecond) {
  TPictureTableBuilder b;
  b.SetTiming(25, false);
  for (int i = 0; i < 60; ++i) b.Picture(i * 1000, 1000, i % 12 == 0 ? 1 : 3, i % 12, nullptr);
  b.Finish();
  std::vector<TPictureEntry> e;
  b.TakeSettled(e);
  ASSERT_EQ(e.size(), 60u);
  // The first picture has only itself to count: 1000 bytes are 8000 bits. Picture 24 is the 25th
  // and completes the second at 200,000, and picture 59 stays there because older pictures have
  // dropped out of the sum.
  EXPECT_FLOAT_EQ(e[0].bitRate, 8000);
  EXPECT_FLOAT_EQ(e[24].bitRate, 25 * 8000);
  EXPECT_FLOAT_EQ(e[59].bitRate, 25 * 8000);
}

// Every column holds the largest picture of each type among those it covers.
TEST(PictureTable, ColumnsKeepEveryPeak) {
  // A fixed seed keeps the sizes and types the same on each run.
  std::mt19937 rng(3);
  TPictureTableBuilder b;
  for (int i = 0; i < 5000; ++i) {
    if (i % 15 == 0) b.Gop(8, true, false);
    const int type = 1 + static_cast<int>(rng() % 3);
    // Sizes run from 1 to 90,000, below the 100,000 between offsets, so pictures never overlap and
    // a maximum of 0 can only mean that the type is absent. The xor swaps neighbours, 0 1 2 3
    // becoming 1 0 3 2, to make display order differ from coded order.
    b.Picture(i * 100000LL, 1 + rng() % 90000, type, static_cast<int>((i % 15) ^ 1) % 15, nullptr);
  }
  b.Finish();
  std::vector<TPictureEntry> settled;
  b.TakeSettled(settled);
  TPictureTable table;
  table.Append(std::move(settled));
  for (auto order : {TPictureTable::Order::Coded, TPictureTable::Order::Display}) {
    // At 400 pictures a column, column 12 starts at 4923 and column 13 would start at 5323, past
    // the 5000 pictures, so the remaining columns must come out empty.
    for (double perColumn : {1.0, 1.7, 13.0, 400.0}) {
      const double first = 123.4;
      std::vector<TGraphColumn> cols;
      DecimateColumns(table, order, first, perColumn, 50, cols);
      for (int c = 0; c < 50; ++c) {
        std::uint32_t want[3] = {0, 0, 0};
        bool gop = false;
        for (std::size_t p = 0; p < table.Size(); ++p) {
          // Column c covers the positions from floor(first + c * perColumn) up to, but not
          // including, the next column's start. At 1.7 a column the first three hold 123 to 124,
          // 125 alone, and 126 to 127, so no position is skipped or counted twice.
          if (static_cast<double>(p) < std::floor(first + c * perColumn) ||
              static_cast<double>(p) >= std::floor(first + (c + 1) * perColumn))
            continue;
          const TPictureEntry& e = table.At(table.CodedAt(order, p));
          const int slot = e.type - 1;
          want[slot] = std::max(want[slot], e.GraphSize());
          // The group mark is read at position p itself in both orders, while the sizes come from
          // the picture that CodedAt places there.
          gop |= (table.At(p).flags & kPicGopStart) != 0;
        }
        for (int s = 0; s < 3; ++s)
          EXPECT_EQ(cols[static_cast<std::size_t>(c)].maxSize[s], want[s]) << perColumn << " col " << c;
        EXPECT_EQ(cols[static_cast<std::size_t>(c)].gopStart, gop);
      }
    }
  }
}

// Sizes and leads past 4 GiB (a "picture" across a hole of a sparse file)
// keep their true value in the 32-byte record, in the JSON too.
TEST(PictureTable, SizesBeyondFourGiBAreKept) {
  TPictureTableBuilder b;
  const std::int64_t lead = (std::int64_t{6} << 30) + 7, size = 5370000000LL;
  // The bytes of a packet that is not a picture are added to the lead of the picture that follows,
  // here a little over 6 GiB.
  b.OtherPacket(lead);
  b.Picture(lead, size, 1, 0, nullptr);
  b.Picture(lead + size, 100, 2, 1, nullptr);
  b.Finish();
  std::vector<TPictureEntry> got;
  b.TakeSettled(got);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Size(), size);
  EXPECT_EQ(got[0].Lead(), lead);
  EXPECT_EQ(got[1].Size(), 100);
  EXPECT_EQ(PictureToJson(got[0], 0)["size"].get<std::int64_t>(), size);
  EXPECT_EQ(PictureToJson(got[0], 0)["lead"].get<std::int64_t>(), lead);
  TPictureTable table;
  table.Append(std::move(got));
  // The last byte of the first picture and the first byte of the second, both far above 2^32.
  EXPECT_EQ(table.PictureAtOffset(lead + size - 1), 0);
  EXPECT_EQ(table.PictureAtOffset(lead + size), 1);
  EXPECT_EQ(table.MaxSize(), 0xFFFFFFFFu);  // the graph saturates
}

// The 20 and 8 header bytes form the first picture's lead, so it answers for 100 to 1127. Offsets
// before the lead or after the last picture give -1.
TEST(PictureTable, PictureAtOffset) {
  TPictureTableBuilder b;
  b.SequenceHeader(20);                 // bytes 100..119
  b.Gop(8, true, false);                // 120..127
  b.Picture(128, 1000, 1, 0, nullptr);  // 128..1127
  b.Picture(1128, 500, 2, 1, nullptr);  // 1128..1627
  b.Finish();
  std::vector<TPictureEntry> settled;
  b.TakeSettled(settled);
  TPictureTable table;
  table.Append(std::move(settled));
  const struct {
    std::int64_t offset, picture;
  } cases[] = {{0, -1}, {99, -1}, {100, 0}, {127, 0}, {128, 0}, {1127, 0}, {1128, 1}, {1627, 1}, {1628, -1}};
  for (const auto& c : cases) EXPECT_EQ(table.PictureAtOffset(c.offset), c.picture) << c.offset;
}

// 3:2 pulldown and field pictures as the GOP strip writes them.
TEST(PictureTable, FieldPattern) {
  // For interlaced frames the letter names the field shown first and the digit counts fields, 3
  // when the first is repeated. A single field picture is a lower-case letter. In a progressive
  // sequence the digit counts how often the whole frame is shown: 1, 2 or 3.
  const struct {
    std::uint8_t flags;
    bool progressive;
    const char* want;
  } cases[] = {
      {kPicTopFieldFirst | kPicRepeatFirstField, false, "T3"},
      {0, false, "B2"},
      {kPicRepeatFirstField, false, "B3"},
      {kPicTopFieldFirst, false, "T2"},
      {kPicField, false, "t"},
      {kPicField | kPicBottomField, false, "b"},
      {0, true, "1"},
      {kPicRepeatFirstField, true, "2"},
      {kPicRepeatFirstField | kPicTopFieldFirst, true, "3"},
  };
  for (const auto& c : cases) {
    TPictureEntry e;
    e.flags = c.flags;
    EXPECT_EQ(FieldPattern(e, c.progressive), c.want);
  }
}

}  // namespace
}  // namespace sv
