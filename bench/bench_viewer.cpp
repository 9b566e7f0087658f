// Slice viewer figures:
//  1. showing one slice of a 1920x1080 I picture the way the slice panel
//     does (search back to the sequence header, read both buffers, build the
//     tables, decode), averaged;
//  2. every slice of every picture of a ~60 MB SD stream through the
//     viewer's walk into a tree that is thrown away, against
//     `ffmpeg -threads 1 -i FILE -f null -` on the same file.
// Streams are made with ffmpeg on the first run, in the folder given as the
// first argument (default: a folder under the system's temp folder).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "bitstream/TextTree.h"
#include "document/StreamDocument.h"
#include "platform/FileStream.h"
#include "viewer/MPEGVideoViewer.h"
#include "viewer/SliceDetails.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// CPU seconds of this process or of its finished children: the machine may
// be shared, so wall time alone says little.
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool Make(const std::string& path, const std::string& ffmpegArgs) {
  if (fs::exists(path) && fs::file_size(path) > 0) return true;
  std::cerr << "making " << path << " ...\n";
  std::string cmd = "ffmpeg -nostdin -v error -y " + ffmpegArgs + " '" + path + ".tmp.m2v' && mv '" + path +
                    ".tmp.m2v' '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

bool IsPacketStart(std::uint8_t c) { return c == 0x00 || c == 0xB3 || c == 0xB7 || c == 0xB8; }

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "strandview-bench";
  fs::create_directories(dir);
  const std::string hd = (dir / "hd_intra.m2v").string();
  const std::string sd = (dir / "sd_60mb.m2v").string();
  if (!Make(hd, "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=0.2 -c:v mpeg2video -q:v 2 -g 1") ||
      !Make(sd,
            "-f lavfi -i testsrc2=size=720x576:rate=25:duration=86 -c:v mpeg2video -b:v 8000k -maxrate 8000k "
            "-bufsize 1835k -bf 2 -g 12 -flags +ilme+ildct")) {
    std::cerr << "could not make the streams with ffmpeg\n";
    return 1;
  }

  // 1. One slice of the 1080p I picture, as the slice panel shows it.
  {
    sv::StreamDocument doc;
    doc.SetVisibleRowCount(10);
    if (!doc.LoadFile(hd)) {
      std::cerr << "cannot open " << hd << "\n";
      return 1;
    }
    std::int64_t picture = -1;
    for (std::int32_t i = 0; i < doc.PackCount() && picture < 0; ++i)
      if (doc.Pack(i).StartCode == 0x100) picture = doc.Pack(i).Offset;
    const int runs = 50;
    std::size_t nodes = 0;
    auto t0 = Clock::now();
    for (int r = 0; r < runs; ++r) {
      sv::TextTree tree;
      sv::TextTree::NodeId node;
      sv::UpdataSliceDetails(doc.Index(), picture, 33, tree, node);
      nodes = tree.Size();
    }
    auto t1 = Clock::now();
    std::printf("one 1920x1080 I slice (search, reads, tables, decode): %.3f ms per slice, %zu nodes\n",
                Seconds(t0, t1) * 1000.0 / runs, nodes);
  }

  // 2. Every slice of every picture of the SD stream, read of the file
  //    included: once with the node texts built into a tree that is thrown
  //    away picture by picture, once through the same walk without text.
  auto walkAll = [&](bool withText, std::size_t& size, std::size_t& pictures, std::size_t& slices, std::size_t& nodes,
                     double& cpu) {
    auto t0 = Clock::now();
    const double c0 = CpuSeconds(RUSAGE_SELF);
    sv::FileStream file;
    file.Open(sd, sv::FileStream::Mode::ReadOnly);
    size = static_cast<std::size_t>(file.Size());
    // A window of the file, refilled as the packets are consumed, the way
    // the program reads: no whole-file copy.
    const std::size_t kWindow = 8u << 20;
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[kWindow + 16]);
    std::size_t have = 0;
    std::int64_t base = 0;  // file offset of buf[0]
    sv::TMPEGVideoViewer viewer;
    sv::TextTree tree;
    viewer.SetTree(withText ? &tree : nullptr);
    pictures = slices = nodes = 0;
    std::size_t scan = 0;
    std::int64_t packet = -1;  // offset in buf of the open packet
    std::uint8_t packetCode = 0;
    auto finish = [&](std::size_t end) {
      if (packet < 0) return;
      std::uint8_t* p = buf.get() + packet;
      const std::size_t n = end - static_cast<std::size_t>(packet);
      if (packetCode == 0xB3) {
        viewer.DecodeFrame(p, static_cast<std::int32_t>(std::min(have - static_cast<std::size_t>(packet), n + 4)));
      } else if (packetCode == 0x00) {
        tree.Clear();
        viewer.SetSlice(p, static_cast<std::int32_t>(std::min(have - static_cast<std::size_t>(packet), n + 4)), -1);
        ++pictures;
        slices += viewer.DecodedSlices().size();
        nodes += tree.Size();
      }
    };
    for (;;) {
      const std::int64_t got = file.ReadAt(base + static_cast<std::int64_t>(have), buf.get() + have, kWindow - have);
      if (got < 0) break;
      have += static_cast<std::size_t>(got);
      std::memset(buf.get() + have, 0, 16);
      const bool last = got == 0 || have < kWindow;
      for (; scan + 3 < have; ++scan) {
        if (buf[scan] != 0 || buf[scan + 1] != 0 || buf[scan + 2] != 1) continue;
        if (IsPacketStart(buf[scan + 3])) {
          finish(scan);
          packet = static_cast<std::int64_t>(scan);
          packetCode = buf[scan + 3];
        }
        scan += 2;
      }
      if (last) {
        finish(have);
        break;
      }
      // Keep the open packet; drop what is done.
      const std::size_t keep = packet < 0 ? scan : static_cast<std::size_t>(packet);
      std::memmove(buf.get(), buf.get() + keep, have - keep);
      base += static_cast<std::int64_t>(keep);
      have -= keep;
      scan -= keep;
      if (packet >= 0) packet -= static_cast<std::int64_t>(keep);
    }
    cpu = CpuSeconds(RUSAGE_SELF) - c0;
    return Seconds(t0, Clock::now());
  };
  {
    std::size_t size = 0, pictures = 0, slices = 0, nodes = 0;
    double walkCpu = 0, textCpu = 0;
    const double walk = walkAll(false, size, pictures, slices, nodes, walkCpu);
    const bool walkOnly = argc > 2 && std::string(argv[2]) == "walk";
    const double text = walkOnly ? 0 : walkAll(true, size, pictures, slices, nodes, textCpu);
    auto f0 = Clock::now();
    const double fc0 = CpuSeconds(RUSAGE_CHILDREN);
    int rc = walkOnly ? 0 : std::system(("ffmpeg -nostdin -v error -threads 1 -i '" + sd + "' -f null -").c_str());
    const double theirs = Seconds(f0, Clock::now());
    const double theirsCpu = CpuSeconds(RUSAGE_CHILDREN) - fc0;
    std::printf("SD stream %.1f MB, %zu pictures, %zu slices, %zu tree nodes\n", size / 1e6, pictures, slices, nodes);
    std::printf("                                          wall s    cpu s   MB/s (cpu)\n");
    std::printf("  viewer walk, tree discarded (no text): %7.2f  %7.2f  %7.1f\n", walk, walkCpu, size / 1e6 / walkCpu);
    if (walkOnly) return 0;
    std::printf("  viewer walk with every node's text:    %7.2f  %7.2f  %7.1f\n", text, textCpu, size / 1e6 / textCpu);
    std::printf("  ffmpeg -threads 1 decode:              %7.2f  %7.2f  %7.1f%s\n", theirs, theirsCpu,
                size / 1e6 / theirsCpu, rc == 0 ? "" : " (ffmpeg failed)");
    std::printf("  ffmpeg cpu / viewer walk cpu: %.2f (no text), %.2f (with text)\n", theirsCpu / walkCpu,
                theirsCpu / textCpu);
  }
  return 0;
}
