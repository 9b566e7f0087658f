// Prints figures for the packet scan and for opening big files:
//   bench_packets DIR [STRANDVIEW_CLI]
// DIR holds the inputs of make_bench_streams.sh. Compares
// `strandview-cli packets` with `ffmpeg -c copy -f null` on the same 60 MB
// stream, measures the start-code scan in memory, and shows what opening a
// sparse file over 4 GiB reads.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "document/PacketScan.h"
#include "document/StreamDocument.h"
#include "headers/PackInfo.h"
#include "platform/FileStream.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Best of n runs of a shell command, in seconds; negative when it fails.
double TimeCommand(const std::string& cmd, int n) {
  double best = 1e9;
  for (int i = 0; i < n; ++i) {
    auto a = Clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    best = std::min(best, Seconds(a, Clock::now()));
  }
  return best;
}

// Bytes this process has read through read/pread so far.
long long ReadChars() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

std::string DefaultCli(const char* argv0) {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(argv0);
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/../src/cli/strandview-cli";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_packets DIR [STRANDVIEW_CLI]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string cli = argc > 2 ? argv[2] : DefaultCli(argv[0]);
  const std::string big = dir + "/big_720x576.m2v";
  const std::string sparse = dir + "/sparse_5g.m2v";

  sv::FileStream file;
  if (!file.Open(big, sv::FileStream::Mode::ReadOnly)) {
    std::fprintf(stderr, "cannot open %s (run bench/make_bench_streams.sh %s)\n", big.c_str(), dir.c_str());
    return 1;
  }
  const double mb = static_cast<double>(file.Size()) / 1e6;
  std::printf("input: %s, %.1f MB\n", big.c_str(), mb);

  // Side by side, warm cache, best of 3.
  TimeCommand("cat " + Quote(big) + " > /dev/null", 1);
  const double ours = TimeCommand(Quote(cli) + " packets " + Quote(big) + " > /dev/null", 3);
  const double ffmpeg = TimeCommand("ffmpeg -nostdin -v error -i " + Quote(big) + " -c copy -f null - > /dev/null", 3);
  std::printf("strandview-cli packets : %8.3f s\n", ours);
  std::printf("ffmpeg -c copy -f null : %8.3f s\n", ffmpeg);
  if (ours > 0 && ffmpeg > 0) std::printf("speed-up               : %8.2fx (target >= 2x)\n", ffmpeg / ours);

  // The scan in process: whole file through ScanPackets, and the start-code
  // search alone over a buffer in memory.
  long long packets = 0;
  auto a = Clock::now();
  sv::ScanPackets(file, 0, [&](const sv::TPackInfo&, std::int64_t) {
    ++packets;
    return true;
  });
  const double scan = Seconds(a, Clock::now());
  std::printf("ScanPackets            : %8.3f s, %lld packets, %.0f MB/s\n", scan, packets, mb / scan);

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.Size()));
  file.ReadAt(0, bytes.data(), bytes.size());
  a = Clock::now();
  long long codes = 0;
  const int rounds = 5;
  for (int r = 0; r < rounds; ++r)
    for (std::int64_t p = sv::FindPacketStart(bytes.data(), static_cast<std::int64_t>(bytes.size()), 0); p >= 0;
         p = sv::FindPacketStart(bytes.data(), static_cast<std::int64_t>(bytes.size()), p + 1))
      ++codes;
  const double mem = Seconds(a, Clock::now());
  std::printf("FindPacketStart memory : %8.3f s for %d x %.1f MB, %.2f GB/s\n", mem, rounds, mb,
              rounds * mb / 1e3 / mem);

  // Opening a sparse file over 4 GiB: what each step reads.
  sv::StreamDocument doc;
  doc.SetVisibleRowCount(40);
  sv::FileStream probe;
  if (!probe.Open(sparse, sv::FileStream::Mode::ReadOnly)) {
    std::fprintf(stderr, "cannot open %s\n", sparse.c_str());
    return 1;
  }
  std::printf("sparse input: %s, %lld bytes\n", sparse.c_str(), static_cast<long long>(probe.Size()));
  long long r0 = ReadChars();
  a = Clock::now();
  const bool accepted = sv::IsPS(probe);
  std::printf("IsPS                   : %8.4f s, read %lld bytes, accepted %d\n", Seconds(a, Clock::now()),
              ReadChars() - r0, accepted ? 1 : 0);
  r0 = ReadChars();
  a = Clock::now();
  const bool loaded = doc.LoadFile(sparse);
  std::printf("LoadFile               : %8.4f s, read %lld bytes (acceptance + one 10 MiB window + row 0 details)\n",
              Seconds(a, Clock::now()), ReadChars() - r0);
  r0 = ReadChars();
  doc.RefreshPosition(0);
  std::printf("RefreshPosition(0)     : read %lld bytes, %d packets\n", ReadChars() - r0, doc.PackCount());
  r0 = ReadChars();
  a = Clock::now();
  doc.ListView1KeyDown(sv::ListKey::End, 0);
  std::printf("End key                : %8.4f s, read %lld bytes\n", Seconds(a, Clock::now()), ReadChars() - r0);
  if (loaded && doc.PackCount() > 0) {
    auto first = doc.ListView1Data(0), last = doc.ListView1Data(doc.PackCount() - 1);
    std::printf("last page              : %s .. %s (%s)\n", first[0].c_str(), last[0].c_str(), last[2].c_str());
  }
  return 0;
}
