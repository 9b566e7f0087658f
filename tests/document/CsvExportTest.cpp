// The tables exported as CSV: the packet list, one row per packet start found
// byte by byte with the true lengths; the picture table, one row per picture
// as ffprobe reads it. Both are written through the export's file rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "check/StreamCheck.h"
#include "common/TestData.h"
#include "document/PictureTable.h"
#include "document/StreamSummary.h"
#include "export/FileExport.h"
#include "platform/FileStream.h"
#include "viewer/MacroblockRecorder.h"
#include "viewer/PictureFigures.h"

namespace sv {
namespace {

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::istringstream row(line);
  for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
  return cells;
}

TEST(CsvExport, PacketListHasOneRowPerPacketWithItsLength) {
  test::TempDir dir;
  for (const char* name : {"prog_ipb.m2v", "interlaced.m2v"}) {
    const auto bytes = test::ReadFileBytes(test::Stream(name));
    std::vector<std::size_t> starts;
    for (std::size_t p = 0; p + 4 <= bytes.size(); ++p)
      if (bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1 &&
          (bytes[p + 3] == 0x00 || bytes[p + 3] == 0xB3 || bytes[p + 3] == 0xB7 || bytes[p + 3] == 0xB8))
        starts.push_back(p);
    FileStream file;
    ASSERT_TRUE(file.Open(test::Stream(name), FileStream::Mode::ReadOnly));
    std::string error;
    ASSERT_TRUE(ExportPacketListCsv(file, dir.File("packets.csv"), error)) << error;
    const auto lines = Lines(dir.File("packets.csv"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "offset,length,start_code,coding_type,frame");
    ASSERT_EQ(lines.size() - 1, starts.size()) << name;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const auto cells = Cells(lines[i + 1]);
      ASSERT_GE(cells.size(), 2u) << lines[i + 1];
      EXPECT_EQ(std::stoull(cells[0], nullptr, 16), starts[i]) << lines[i + 1];
      const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
      EXPECT_EQ(std::stoull(cells[1]), end - starts[i]) << lines[i + 1];
    }
  }
}

TEST(CsvExport, PictureTableAgreesWithFfprobe) {
  const std::string path = test::Stream("interlaced.m2v");
  FileStream file;
  ASSERT_TRUE(file.Open(path, FileStream::Mode::ReadOnly));
  TStreamSummary summary;
  TPictureTableBuilder builder;
  ASSERT_TRUE(SummariseStream(file, summary, nullptr, -1, &builder));
  std::vector<TPictureEntry> pictures;
  builder.TakeSettled(pictures);
  TPictureTable table;
  table.Append(std::move(pictures));

  test::TempDir dir;
  std::string error;
  ASSERT_TRUE(ExportPictureTableCsv(table, dir.File("pictures.csv"), error)) << error;
  const auto lines = Lines(dir.File("pictures.csv"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "coded,display,offset,type,size,lead,bit_rate");

  // ffprobe's frames in display order: where each picture's packet starts
  // (its headers included), its size and type, and its coded number.
  const auto r = test::Run(
      "ffprobe -v error -show_entries frame=pkt_pos,pkt_size,pict_type,coded_picture_number "
      "-of csv=p=0 " +
      test::ShellQuote(path));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::vector<std::string>> frames;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) frames.push_back(Cells(line));
  ASSERT_EQ(lines.size() - 1, frames.size());

  std::map<long long, std::vector<std::string>> byStart;  // packet start -> CSV row
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto cells = Cells(lines[i]);
    ASSERT_EQ(cells.size(), 7u) << lines[i];
    byStart[std::stoll(cells[2], nullptr, 16) - std::stoll(cells[5])] = cells;
  }
  for (std::size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE("display position " + std::to_string(k));
    const auto it = byStart.find(std::stoll(frames[k][0]));
    ASSERT_NE(it, byStart.end());
    const auto& row = it->second;
    EXPECT_EQ(std::stoul(row[1]), k);
    EXPECT_EQ(row[0], frames[k][3]);
    EXPECT_EQ(row[3], frames[k][2]);
    // ffmpeg hands a closing sequence_end_code on with the last picture.
    const long long size = std::stoll(row[4]) + std::stoll(row[5]);
    EXPECT_LE(std::stoll(frames[k][1]) - size, 4);
    EXPECT_GE(std::stoll(frames[k][1]) - size, 0);
  }

  // With the figures of the check's walk: their columns follow, every
  // picture with all its macroblocks (ffprobe's size in macroblocks; the
  // values themselves are held to ffmpeg's -debug qp elsewhere).
  std::vector<TPictureFigures> figures(table.Size());
  std::vector<TPictureEntry> entries;
  for (std::size_t i = 0; i < table.Size(); ++i) entries.push_back(table.At(i));
  CheckSyntax(file, summary, entries, {}, {}, [&](std::size_t n, const std::vector<TMacroblockInfo>& mbs) {
    figures[n] = FiguresOf(mbs, entries[n].Size());
  });
  ASSERT_TRUE(ExportPictureTableCsv(table, dir.File("figures.csv"), error, &figures)) << error;
  const auto withFigures = Lines(dir.File("figures.csv"));
  ASSERT_EQ(withFigures.size(), lines.size());
  EXPECT_EQ(withFigures[0], lines[0] +
                                ",macroblocks,intra,forward,backward,bidirectional,skipped,quantiser_min,"
                                "quantiser_average,quantiser_max,vector_x_min,vector_x_max,vector_y_min,vector_y_max,"
                                "macroblock_bits,other_bits");
  const auto size = test::Run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
                              test::ShellQuote(path));
  const auto wh = Cells(size.out.substr(0, size.out.find('\n')));
  ASSERT_EQ(wh.size(), 2u);
  const long long perFrame = ((std::stoll(wh[0]) + 15) / 16) * ((std::stoll(wh[1]) + 15) / 16);
  for (std::size_t i = 1; i < withFigures.size(); ++i) {
    const auto cells = Cells(withFigures[i]);
    ASSERT_EQ(cells.size(), 22u) << withFigures[i];
    EXPECT_EQ(withFigures[i].rfind(lines[i], 0), 0u);
    // A field picture holds half the frame's macroblocks.
    const long long mbs = std::stoll(cells[7]);
    EXPECT_TRUE(mbs == perFrame || mbs * 2 == perFrame) << withFigures[i];
  }
}

}  // namespace
}  // namespace sv
