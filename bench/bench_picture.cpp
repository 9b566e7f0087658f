// Picture view figures, printed beside ffmpeg:
//  1. jumping to random pictures of a 1920x1080 interlaced 4:2:2 stream
//     with 12-picture groups (each jump a fresh decode from the I picture
//     before the target's references), median and 90th percentile;
//  2. stepping to the next picture (the decode continues);
//  3. the macroblock table of a picture (the walk, no tree);
//  4. ffmpeg's own time per picture decoding the whole file on one thread;
//  5. peak memory with the default cache budget after visiting every picture.
// The stream is made with ffmpeg on the first run, in the folder given as
// the first argument (default: a folder under the system's temp folder).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "document/PacketIndex.h"
#include "document/StreamSummary.h"
#include "picture/PictureDecoder.h"
#include "platform/FileStream.h"
#include "viewer/MacroblockRecorder.h"
#include "viewer/SliceDetails.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double ChildCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "sv-bench";
  fs::create_directories(dir);
  const std::string path = (dir / "bench_1080i_422.m2v").string();
  if (!fs::exists(path)) {
    const std::string make =
        "ffmpeg -nostdin -v error -y -f lavfi -i 'testsrc2=size=1920x1080:rate=25:duration=8,noise=alls=6:allf=t' "
        "-c:v mpeg2video -pix_fmt yuv422p -b:v 30M -maxrate 40M -bufsize 9M -g 12 -bf 2 -flags +ilme+ildct -top 1 '" +
        path + ".tmp.m2v' && mv '" + path + ".tmp.m2v' '" + path + "'";
    if (std::system(make.c_str()) != 0) return 1;
  }
  sv::FileStream file;
  if (!file.Open(path, sv::FileStream::Mode::ReadOnly)) return 1;
  sv::TStreamSummary s;
  sv::TPictureTableBuilder b;
  if (!sv::SummariseStream(file, s, {}, -1, &b)) return 1;
  std::vector<sv::TPictureEntry> table;
  b.TakeSettled(table);
  const auto count = static_cast<std::int64_t>(table.size());
  std::printf("%s: %lld pictures, %d x %d %s\n", fs::path(path).filename().c_str(), static_cast<long long>(count),
              s.width, s.height, s.chroma.c_str());

  sv::TPictureDecoder decoder(file, table);
  decoder.SetCacheBudget(0);  // every jump decoded, none served from the cache
  std::mt19937 rng(5);
  std::vector<double> jumps, steps;
  for (int i = 0; i < 60; ++i) {
    const std::int64_t k = static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(count - 1));
    auto t0 = Clock::now();
    if (!decoder.Decode(k)) return 1;
    auto t1 = Clock::now();
    if (!decoder.Decode(k + 1)) return 1;
    auto t2 = Clock::now();
    // A step after a jump far enough back that the decoder restarts.
    decoder.Decode(count - 1 - k);
    jumps.push_back(Ms(t0, t1));
    steps.push_back(Ms(t1, t2));
  }
  const sv::TPacketIndex index(file);
  std::vector<double> walks;
  for (int i = 0; i < 30; ++i) {
    sv::TMacroblockRecorder rec;
    auto t0 = Clock::now();
    sv::ReadMacroblocks(index, table[static_cast<std::size_t>(rng() % count)].offset, rec);
    walks.push_back(Ms(t0, Clock::now()));
  }
  // ffmpeg on one thread over the whole file.
  const double cpu0 = ChildCpuSeconds();
  auto t0 = Clock::now();
  const std::string ff = "ffmpeg -nostdin -v error -threads 1 -i '" + path + "' -f null -";
  if (std::system(ff.c_str()) != 0) return 1;
  const double ffWall = Ms(t0, Clock::now()) / static_cast<double>(count);
  const double ffCpu = (ChildCpuSeconds() - cpu0) * 1000 / static_cast<double>(count);

  // The cache at its default budget after every picture.
  sv::TPictureDecoder cached(file, table);
  for (std::int64_t k = 0; k < count; ++k) cached.Decode(k);
  rusage u{};
  getrusage(RUSAGE_SELF, &u);

  std::printf("%-44s %10s %10s %s\n", "", "median ms", "p90 ms", "target");
  std::printf("%-44s %10.1f %10.1f %s\n", "jump to a random picture", Percentile(jumps, 0.5), Percentile(jumps, 0.9),
              "<= 60 ms median");
  std::printf("%-44s %10.1f %10.1f %s\n", "step to the next picture", Percentile(steps, 0.5), Percentile(steps, 0.9),
              "<= 15 ms median");
  std::printf("%-44s %10.1f %10.1f\n", "macroblock table of a picture (the walk)", Percentile(walks, 0.5),
              Percentile(walks, 0.9));
  std::printf("%-44s %10.1f %10s (cpu %.1f ms)\n", "ffmpeg -threads 1, per picture of the file", ffWall, "", ffCpu);
  std::printf("peak memory %.0f MiB with the cache at %lld MiB (%lld MiB held); target: budget + 100 MiB\n",
              static_cast<double>(u.ru_maxrss) / 1024, static_cast<long long>(sv::TPictureDecoder::kDefaultCacheBudget >> 20),
              static_cast<long long>(cached.CachedBytes() >> 20));
  return 0;
}
