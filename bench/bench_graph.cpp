// Prints figures for the stream overview:
//   bench_graph DIR [STRANDVIEW_CLI] [--png OUT]
// DIR holds the inputs of make_bench_streams.sh. Times the per-picture table
// (the summary scan with the graph's table) beside the packet scan alone and
// beside ffprobe's packet listing, on the 60 MB stream and on the 5 GiB
// sparse file; then repaints of the graph over a million pictures, fitted
// and zoomed, against the 16 ms of one frame at 60 Hz. Run with
// QT_QPA_PLATFORM=offscreen where there is no display.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "FrameGraph.h"
#include "document/PacketScan.h"
#include "document/PictureTable.h"
#include "document/StreamSummary.h"
#include "platform/FileStream.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

double TimeCommand(const std::string& cmd) {
  auto a = Clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return Ms(a, Clock::now());
}

void TableVersusScan(const std::string& path) {
  sv::FileStream file;
  if (!file.Open(path, sv::FileStream::Mode::ReadOnly)) {
    std::printf("%-22s missing\n", path.c_str());
    return;
  }
  // Best of three, the two taken in turn, after one untimed pass: both
  // figures then read from the page cache.
  long long packets = 0;
  sv::ScanPackets(file, 0, [&](const sv::TPackInfo&, std::int64_t) { return ++packets > 0; });
  double scan = 1e18, build = 1e18;
  sv::TPictureTable table;
  for (int round = 0; round < 3; ++round) {
    packets = 0;
    auto a = Clock::now();
    sv::ScanPackets(file, 0, [&](const sv::TPackInfo&, std::int64_t) { return ++packets > 0; });
    scan = std::min(scan, Ms(a, Clock::now()));
    a = Clock::now();
    sv::TStreamSummary s;
    sv::TPictureTableBuilder builder;
    sv::SummariseStream(file, s, {}, -1, &builder);
    std::vector<sv::TPictureEntry> settled;
    builder.TakeSettled(settled);
    table.Clear();
    table.Append(std::move(settled));
    build = std::min(build, Ms(a, Clock::now()));
  }
  // ffprobe lists the same pictures as packets (sizes with their headers).
  const double probe =
      TimeCommand("ffprobe -v error -show_entries packet=size -of csv " + Quote(path) + " > /dev/null");
  std::printf("%-34s %10lld %9zu %12.0f %14.0f %14.0f\n", path.substr(path.rfind('/') + 1).c_str(), packets,
              table.Size(), scan, build, probe);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string dir = argc > 1 ? argv[1] : ".";
  std::string png;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--png") png = argv[i + 1];

  std::printf("%-34s %10s %9s %12s %14s %14s\n", "file", "packets", "pictures", "scan ms", "table ms", "ffprobe ms");
  TableVersusScan(dir + "/big_720x576.m2v");
  TableVersusScan(dir + "/sparse_5g.m2v");

  // A million pictures of a 12-picture IBBP pattern with noise in the sizes.
  sv::TPictureTableBuilder builder;
  builder.SetTiming(25, false);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(0, 4000);
  std::int64_t offset = 0;
  const int kPictures = 1000000;
  for (int i = 0; i < kPictures; ++i) {
    const int inGop = i % 12;
    if (inGop == 0) builder.Gop(8, i % 24 == 0, false);
    const int type = inGop == 0 ? 1 : (inGop % 3 == 0 ? 2 : 3);
    const int size = (type == 1 ? 60000 : type == 2 ? 25000 : 9000) + noise(rng);
    builder.Picture(offset, size, type, inGop, nullptr);
    offset += size;
  }
  builder.Finish();
  std::vector<sv::TPictureEntry> settled;
  builder.TakeSettled(settled);

  sv::TStreamOverview overview;
  overview.resize(1600, 300);
  overview.Graph()->SetStream(8e6, false, 25);
  overview.Graph()->Append(std::move(settled));
  overview.show();
  QImage image(overview.Graph()->size(), QImage::Format_ARGB32_Premultiplied);
  auto repaint = [&](const char* what) {
    std::vector<double> times;
    for (int i = 0; i < 25; ++i) {
      image.fill(Qt::white);
      QPainter p(&image);
      auto a = Clock::now();
      overview.Graph()->render(&p);
      times.push_back(Ms(a, Clock::now()));
    }
    std::sort(times.begin(), times.end());
    std::printf("repaint, 1,000,000 pictures, %-28s median %6.2f ms, max %6.2f ms (target 16 ms)\n", what,
                times[times.size() / 2], times.back());
  };
  std::printf("\n");
  overview.Graph()->SetOrder(sv::TPictureTable::Order::Coded);
  overview.Graph()->Fit();
  repaint("fitted, coded order:");
  overview.Graph()->SetOrder(sv::TPictureTable::Order::Display);
  repaint("fitted, display order:");
  overview.Graph()->SetView(500000, 1.0 / 20);
  repaint("zoomed to 20 px a picture:");
  if (!png.empty()) {
    overview.Graph()->Fit();
    overview.SavePng(QString::fromStdString(png));
  }
  return 0;
}
