// The container layer against ffmpeg's demux: the video every mux holds,
// its timestamps, the programs and streams, and faults cut into transport
// and program streams at known places.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "container/ContainerSyntax.h"
#include "container/ContainerTree.h"
#include "container/Demux.h"
#include "container/StreamSource.h"

namespace sv {
namespace {

using container::TContainerKind;
using container::TContainerScan;
using container::TStreamChoice;
using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const TByteSource& source) {
  Bytes bytes(static_cast<std::size_t>(source.Size()));
  EXPECT_EQ(source.ReadAt(0, bytes.data(), bytes.size()), source.Size()) << source.LastError();
  return bytes;
}

// ffmpeg's elementary stream of one video stream of a file.
Bytes FfmpegVideo(const std::string& path, int index = 0) {
  const test::CommandResult r = test::Run("ffmpeg -nostdin -v error -i " + test::ShellQuote(path) + " -map 0:v:" +
                                          std::to_string(index) + " -c copy -f mpeg2video -");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return Bytes(r.out.begin(), r.out.end());
}

using test::OutputLines;

const TContainerScan& ScanOf(const TStreamSource& s) { return *s.Container(); }

struct TMuxCase {
  const char* file;
  TContainerKind kind;
  int packetSize;
};

class EveryMux : public ::testing::TestWithParam<TMuxCase> {};

// The video stream inside is ffmpeg's, byte for byte, and each PES packet's
// PTS is one ffprobe reads.
TEST_P(EveryMux, HoldsTheVideoAndTimestampsFfmpegFinds) {
  const TMuxCase c = GetParam();
  const std::string path = test::Stream(c.file);
  if (!test::FileExists(path)) GTEST_SKIP() << c.file << " not made (mplex missing)";
  TStreamSource source;
  std::string error;
  ASSERT_TRUE(source.Open(path, TStreamChoice{}, error)) << error;
  ASSERT_TRUE(source.InContainer());
  EXPECT_EQ(ScanOf(source).format.kind, c.kind);
  EXPECT_EQ(ScanOf(source).format.packetSize, c.packetSize);
  const Bytes ours = ReadAll(source);
  EXPECT_TRUE(ours == FfmpegVideo(path)) << ours.size() << " bytes";

  std::vector<std::string> theirs;
  for (const std::string& line : OutputLines(test::Run("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of "
                                                 "default=nw=1:nk=1 " + test::ShellQuote(path)).out))
    if (line != "N/A") theirs.push_back(line);
  std::vector<std::string> mine;
  for (const container::TPesPacket& p : ScanOf(source).pes)
    if (p.pts >= 0) mine.push_back(std::to_string(p.pts));
  EXPECT_EQ(mine, theirs);
}

INSTANTIATE_TEST_SUITE_P(Container, EveryMux,
                         ::testing::Values(TMuxCase{"av.ts", TContainerKind::Transport, 188},
                                           TMuxCase{"cbr.ts", TContainerKind::Transport, 188},
                                           TMuxCase{"interlaced.m2ts", TContainerKind::Transport, 192},
                                           TMuxCase{"two_programs.ts", TContainerKind::Transport, 188},
                                           TMuxCase{"av.vob", TContainerKind::Program, 0},
                                           TMuxCase{"nav.vob", TContainerKind::Program, 0},
                                           TMuxCase{"mpeg1.mpg", TContainerKind::Program, 0},
                                           TMuxCase{"mplex.mpg", TContainerKind::Program, 0}),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// The programs and their streams are the ones ffprobe lists: PMT and PCR
// PIDs, each stream's PID and type.
TEST(Container, ProgramsAndStreamsAsFfprobeListsThem) {
  for (const char* file : {"two_programs.ts", "av.ts"}) {
    const std::string path = test::Stream(file);
    TStreamSource source;
    std::string error;
    ASSERT_TRUE(source.Open(path, TStreamChoice{}, error)) << error;
    const TContainerScan& scan = ScanOf(source);
    std::vector<std::string> theirs = OutputLines(
        test::Run("ffprobe -v error -show_entries program=program_num,pmt_pid,pcr_pid -of csv=p=0 " +
                  test::ShellQuote(path))
            .out);
    std::vector<std::string> mine;
    for (const container::TProgram& p : scan.programs)
      mine.push_back(std::to_string(p.number) + "," + std::to_string(p.pmtPid) + "," + std::to_string(p.pcrPid));
    if (theirs.empty()) theirs = mine;  // ffprobe lists no programs for a single one
    EXPECT_EQ(mine, theirs) << file;
    for (const std::string& line :
         OutputLines(test::Run("ffprobe -v error -show_entries stream=id,codec_name -of csv=p=0 " + test::ShellQuote(path))
                   .out)) {
      const std::string codec = line.substr(0, line.find(','));
      const int pid = std::stoi(line.substr(line.find(',') + 1), nullptr, 16);
      const auto it = std::find_if(scan.streams.begin(), scan.streams.end(),
                                   [&](const container::TContainerStream& s) { return s.pid == pid; });
      ASSERT_NE(it, scan.streams.end()) << file << " " << line;
      EXPECT_EQ(it->kind, codec == "mpeg2video" ? "video" : "audio") << line;
      EXPECT_EQ(it->streamType, codec == "mpeg2video" ? 0x02 : 0x03) << line;
      EXPECT_EQ(it->discontinuities, 0);
    }
  }
}

// --pid chooses the second program's video; a PID the file lacks, or a
// choice in a bare elementary stream, is refused with the reason.
TEST(Container, ChoosingAStream) {
  const std::string path = test::Stream("two_programs.ts");
  TStreamSource source;
  std::string error;
  ASSERT_TRUE(source.Open(path, TStreamChoice{0x101, -1}, error)) << error;
  EXPECT_TRUE(ReadAll(source) == FfmpegVideo(path, 1));
  EXPECT_FALSE(source.Open(path, TStreamChoice{0x1234, -1}, error));
  EXPECT_NE(error.find("PID 4660 (0x1234) is not in"), std::string::npos) << error;
  EXPECT_FALSE(source.Open(test::Stream("av.vob"), TStreamChoice{-1, 0xE1}, error));
  EXPECT_NE(error.find("stream id 0xE1 is not in"), std::string::npos) << error;
  EXPECT_FALSE(source.Open(test::Stream("prog_ipb.m2v"), TStreamChoice{0x100, -1}, error));
  EXPECT_NE(error.find("is an elementary stream"), std::string::npos) << error;
  // The default in a program stream is the first video; the DVD's
  // navigation packs are named as such.
  ASSERT_TRUE(source.Open(test::Stream("nav.vob"), TStreamChoice{}, error)) << error;
  EXPECT_EQ(ScanOf(source).videoStreamId, 0xE0);
  std::vector<std::string> kinds;
  for (const auto& s : ScanOf(source).streams) kinds.push_back(s.kind);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "DVD navigation (PCI)"), kinds.end());
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "DVD navigation (DSI)"), kinds.end());
}

// 204-byte packets (16 parity bytes after each) hold the same video.
TEST(Container, ParityPacketsOf204Bytes) {
  const Bytes ts = test::ReadFileBytes(test::Stream("av.ts"));
  Bytes wide;
  for (std::size_t i = 0; i + 188 <= ts.size(); i += 188) {
    wide.insert(wide.end(), ts.begin() + static_cast<std::ptrdiff_t>(i), ts.begin() + static_cast<std::ptrdiff_t>(i) + 188);
    wide.insert(wide.end(), 16, 0xA5);
  }
  test::TempDir dir;
  test::WriteFileBytes(dir.File("wide.ts"), wide);
  TStreamSource source;
  std::string error;
  ASSERT_TRUE(source.Open(dir.File("wide.ts"), TStreamChoice{}, error)) << error;
  EXPECT_EQ(ScanOf(source).format.packetSize, 204);
  EXPECT_TRUE(ReadAll(source) == FfmpegVideo(test::Stream("av.ts")));
  EXPECT_TRUE(ScanOf(source).problems.empty() || ScanOf(source).problems.front().severity != "error");
}

// Transport packets of the file: PID, payload start, PCR.
struct TPacketFacts {
  int pid;
  bool start;
  bool pcr;
};
std::vector<TPacketFacts> Facts(const Bytes& ts) {
  std::vector<TPacketFacts> facts;
  for (std::size_t i = 0; i + 188 <= ts.size(); i += 188) {
    const std::uint8_t* p = ts.data() + i;
    const bool af = (p[3] & 0x20) != 0;
    facts.push_back({((p[1] & 0x1F) << 8) | p[2], (p[1] & 0x40) != 0, af && p[4] > 0 && (p[5] & 0x10) != 0});
  }
  return facts;
}

struct TFault {
  const char* name;
  // Edits the file; gives the packet and byte where the problem is.
  std::function<void(Bytes&, std::int64_t& packet, std::int64_t& offset)> make;
  const char* rule;
};

// A fault cut into the multiplex is reported once, with its packet and its
// file offset as the edit knows them; a clean file has no error at all.
TEST(Container, TransportFaultsAreFoundWhereTheyAre) {
  const Bytes clean = test::ReadFileBytes(test::Stream("cbr.ts"));
  const std::vector<TPacketFacts> facts = Facts(clean);
  // A video packet in the middle that continues a PES (no payload start).
  std::int64_t mid = -1;
  for (std::size_t k = facts.size() / 2; k < facts.size() && mid < 0; ++k)
    if (facts[k].pid == 0x100 && !facts[k].start && !facts[k].pcr) mid = static_cast<std::int64_t>(k);
  ASSERT_GE(mid, 0);
  std::int64_t pat = -1;
  for (std::size_t k = 1; k < facts.size() && pat < 0; ++k)
    if (facts[k].pid == 0) pat = static_cast<std::int64_t>(k);
  ASSERT_GE(pat, 0);
  // Some 200 ms of packets cut out around the middle take PCRs with them.
  const std::int64_t cutFrom = mid, cutTo = mid + 3000000 / 8 / 188 / 5;
  std::int64_t pcrAfterCut = -1;
  for (std::int64_t k = cutTo; k < static_cast<std::int64_t>(facts.size()) && pcrAfterCut < 0; ++k)
    if (facts[static_cast<std::size_t>(k)].pcr) pcrAfterCut = k - (cutTo - cutFrom);

  const std::vector<TFault> faults = {
      {"lost video packet",
       [&](Bytes& b, std::int64_t& packet, std::int64_t& offset) {
         b.erase(b.begin() + mid * 188, b.begin() + (mid + 1) * 188);
         // The next video packet, now where the lost one was, has the wrong count.
         packet = mid;
         while (Facts(b)[static_cast<std::size_t>(packet)].pid != 0x100) ++packet;
         offset = packet * 188;
       },
       "continuity-count"},
      {"sync byte",
       [&](Bytes& b, std::int64_t& packet, std::int64_t& offset) {
         b[static_cast<std::size_t>(mid * 188)] = 0x48;
         packet = mid;
         offset = mid * 188;
       },
       "sync-byte"},
      {"sync lost",
       [&](Bytes& b, std::int64_t& packet, std::int64_t& offset) {
         // Three bytes in after a packet: the next is out of step.
         b.insert(b.begin() + (mid + 1) * 188, 3, 0x00);
         packet = mid + 1;
         offset = (mid + 1) * 188;
       },
       "sync-loss"},
      {"PAT CRC",
       [&](Bytes& b, std::int64_t& packet, std::int64_t& offset) {
         b[static_cast<std::size_t>(pat * 188 + 12)] ^= 0x01;  // transport_stream_id
         packet = pat;
         offset = pat * 188;
       },
       "crc"},
      {"transport error",
       [&](Bytes& b, std::int64_t& packet, std::int64_t& offset) {
         b[static_cast<std::size_t>(mid * 188 + 1)] |= 0x80;
         packet = mid;
         offset = mid * 188;
       },
       "transport-error"},
      {"PCR gap",
       [&](Bytes& b, std::int64_t& packet, std::int64_t& offset) {
         b.erase(b.begin() + cutFrom * 188, b.begin() + cutTo * 188);
         packet = pcrAfterCut;
         offset = pcrAfterCut * 188;
       },
       "pcr-discontinuity"},
  };
  test::TempDir dir;
  {
    TStreamSource source;
    std::string error;
    ASSERT_TRUE(source.Open(test::Stream("cbr.ts"), TStreamChoice{}, error)) << error;
    for (const auto& p : ScanOf(source).problems) ADD_FAILURE() << "clean file: " << p.rule << " " << p.message;
    EXPECT_GE(ScanOf(source).pcrJitterNs, 0);
    EXPECT_NEAR(ScanOf(source).transportRate, 3000000, 3000);
  }
  for (const TFault& f : faults) {
    SCOPED_TRACE(f.name);
    Bytes b = clean;
    std::int64_t packet = -1, offset = -1;
    f.make(b, packet, offset);
    // A file of its own each: a rewritten file of the same size may keep
    // its time stamp, and a map is kept per file.
    const std::string name = dir.File(std::string(f.rule) + ".ts");
    test::WriteFileBytes(name, b);
    TStreamSource source;
    std::string error;
    ASSERT_TRUE(source.Open(name, TStreamChoice{}, error)) << error;
    const auto& problems = ScanOf(source).problems;
    const auto it = std::find_if(problems.begin(), problems.end(),
                                 [&](const container::TContainerProblem& p) { return p.rule == f.rule; });
    ASSERT_NE(it, problems.end());
    EXPECT_EQ(std::count_if(problems.begin(), problems.end(),
                            [&](const container::TContainerProblem& p) { return p.rule == f.rule; }),
              1);
    EXPECT_EQ(it->packet, packet) << it->message;
    EXPECT_EQ(it->fileOffset.value, offset) << it->message;
  }
}

// A packet sent twice is a duplicate, not an error, and its payload is
// not taken twice.
TEST(Container, DuplicatePacketsAreUsedOnce) {
  Bytes b = test::ReadFileBytes(test::Stream("av.ts"));
  const std::vector<TPacketFacts> facts = Facts(b);
  std::size_t k = facts.size() / 3;
  while (facts[k].pid != 0x100) ++k;
  b.insert(b.begin() + static_cast<std::ptrdiff_t>((k + 1) * 188), b.begin() + static_cast<std::ptrdiff_t>(k * 188),
           b.begin() + static_cast<std::ptrdiff_t>((k + 1) * 188));
  test::TempDir dir;
  test::WriteFileBytes(dir.File("dup.ts"), b);
  TStreamSource source;
  std::string error;
  ASSERT_TRUE(source.Open(dir.File("dup.ts"), TStreamChoice{}, error)) << error;
  EXPECT_TRUE(ReadAll(source) == FfmpegVideo(test::Stream("av.ts")));
  const container::TContainerStream& video = ScanOf(source).streams[static_cast<std::size_t>(ScanOf(source).VideoIndex())];
  EXPECT_EQ(video.duplicates, 1);
  EXPECT_EQ(video.discontinuities, 0);
}

// 192-byte packets carry their arrival time: PCRs are measured against it
// where the stamps run with the PCRs. Stamps made here from the PCRs give
// no jitter; one PCR packet stamped 100 us early is 100,000 ns off, a
// warning at that packet. ffmpeg's own stamps do not run with its PCRs and
// are not used.
TEST(Container, PcrAgainstArrivalStamps) {
  Bytes b = test::ReadFileBytes(test::Stream("interlaced.m2ts"));
  std::vector<std::size_t> pcrPackets;
  for (std::size_t k = 0; (k + 1) * 192 <= b.size(); ++k) {
    const std::uint8_t* ts = b.data() + k * 192 + 4;
    if ((ts[3] & 0x20) == 0 || ts[4] == 0 || (ts[5] & 0x10) == 0) continue;
    const std::int64_t base = (std::int64_t{ts[6]} << 25) | (ts[7] << 17) | (ts[8] << 9) | (ts[9] << 1) | (ts[10] >> 7);
    const std::int64_t pcr = base * 300 + (((ts[10] & 1) << 8) | ts[11]);
    const std::uint32_t stamp = static_cast<std::uint32_t>(pcr & 0x3FFFFFFF);
    for (int i = 0; i < 4; ++i) b[k * 192 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(stamp >> (24 - 8 * i));
    pcrPackets.push_back(k);
  }
  ASSERT_GT(pcrPackets.size(), 10u);
  test::TempDir dir;
  {
    // ffmpeg's stamps do not run with its PCRs; and its variable-rate mux
    // carries a few null packets, which do not make the bytes a clock.
    TStreamSource source;
    std::string error;
    ASSERT_TRUE(source.Open(test::Stream("interlaced.m2ts"), TStreamChoice{}, error)) << error;
    EXPECT_FALSE(ScanOf(source).pcrJitterFromArrival);
    EXPECT_LT(ScanOf(source).pcrJitterNs, 0);
    for (const auto& p : ScanOf(source).problems) EXPECT_NE(p.rule, "pcr-accuracy") << p.message;
  }
  test::WriteFileBytes(dir.File("stamped.m2ts"), b);
  TStreamSource source;
  std::string error;
  ASSERT_TRUE(source.Open(dir.File("stamped.m2ts"), TStreamChoice{}, error)) << error;
  EXPECT_TRUE(ScanOf(source).pcrJitterFromArrival);
  EXPECT_LT(ScanOf(source).pcrJitterNs, 1.0);
  // One PCR packet in the middle, stamped 2,700 ticks (100 us) early.
  const std::size_t k = pcrPackets[pcrPackets.size() / 2];
  std::uint32_t stamp = (std::uint32_t{b[k * 192]} << 24) | (b[k * 192 + 1] << 16) | (b[k * 192 + 2] << 8) | b[k * 192 + 3];
  stamp = (stamp & 0xC0000000u) | ((stamp - 2700) & 0x3FFFFFFFu);
  for (int i = 0; i < 4; ++i) b[k * 192 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(stamp >> (24 - 8 * i));
  test::WriteFileBytes(dir.File("early.m2ts"), b);
  ASSERT_TRUE(source.Open(dir.File("early.m2ts"), TStreamChoice{}, error)) << error;
  EXPECT_NEAR(ScanOf(source).pcrJitterNs, 100000, 1);
  const auto& problems = ScanOf(source).problems;
  const auto it = std::find_if(problems.begin(), problems.end(), [](const auto& p) { return p.rule == "pcr-accuracy"; });
  ASSERT_NE(it, problems.end());
  EXPECT_EQ(it->packet, static_cast<std::int64_t>(k));
  EXPECT_EQ(it->fileOffset.value, static_cast<std::int64_t>(k * 192 + 4));
}

// The map kept for a file is not used for the same file rewritten at the
// same size with its time stamp put back.
TEST(Container, ARewrittenFileIsScannedAgain) {
  test::TempDir dir;
  const std::string path = dir.File("rewritten.ts");
  Bytes b = test::ReadFileBytes(test::Stream("av.ts"));
  test::WriteFileBytes(path, b);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  TStreamSource source;
  std::string error;
  ASSERT_TRUE(source.Open(path, TStreamChoice{}, error)) << error;
  for (const auto& p : ScanOf(source).problems) EXPECT_NE(p.rule, "transport-error");
  b[10 * 188 + 1] |= 0x80;  // transport_error_indicator of packet 10
  test::WriteFileBytes(path, b);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_TRUE(source.Open(path, TStreamChoice{}, error)) << error;
  const auto& problems = ScanOf(source).problems;
  EXPECT_NE(std::find_if(problems.begin(), problems.end(), [](const auto& p) { return p.rule == "transport-error"; }),
            problems.end());
}

// A pack whose start code is lost: the pass says where and goes on at the
// next pack; the SCR going back is found at its pack.
TEST(Container, ProgramStreamFaults) {
  const Bytes clean = test::ReadFileBytes(test::Stream("av.vob"));
  std::vector<std::size_t> packs;
  for (std::size_t i = 0; i + 4 <= clean.size(); i += 2048)
    if (clean[i] == 0 && clean[i + 1] == 0 && clean[i + 2] == 1 && clean[i + 3] == 0xBA) packs.push_back(i);
  ASSERT_GT(packs.size(), 10u);
  test::TempDir dir;
  {
    Bytes b = clean;
    b[packs[5] + 3] = 0x00;
    test::WriteFileBytes(dir.File("sync.vob"), b);
    TStreamSource source;
    std::string error;
    ASSERT_TRUE(source.Open(dir.File("sync.vob"), TStreamChoice{}, error)) << error;
    ASSERT_FALSE(ScanOf(source).problems.empty());
    EXPECT_EQ(ScanOf(source).problems[0].rule, "ps-sync");
    EXPECT_EQ(ScanOf(source).problems[0].fileOffset.value, static_cast<std::int64_t>(packs[5]));
    EXPECT_NE(ScanOf(source).problems[0].message.find(std::to_string(packs[6])), std::string::npos);
  }
  {
    // Pack 7 takes pack 3's header: its SCR is earlier than pack 6's.
    Bytes b = clean;
    std::copy(clean.begin() + static_cast<std::ptrdiff_t>(packs[3]), clean.begin() + static_cast<std::ptrdiff_t>(packs[3]) + 14,
              b.begin() + static_cast<std::ptrdiff_t>(packs[7]));
    test::WriteFileBytes(dir.File("scr.vob"), b);
    TStreamSource source;
    std::string error;
    ASSERT_TRUE(source.Open(dir.File("scr.vob"), TStreamChoice{}, error)) << error;
    const auto& problems = ScanOf(source).problems;
    const auto it = std::find_if(problems.begin(), problems.end(), [](const auto& p) { return p.rule == "scr-order"; });
    ASSERT_NE(it, problems.end());
    EXPECT_EQ(it->fileOffset.value, static_cast<std::int64_t>(packs[7]));
  }
}

// Above a unit the tree shows the PES header it is in (its PTS whole, as
// ffprobe reads it) and the transport packets that carry it, each at a
// file offset that holds a sync byte.
TEST(Container, TreeAboveAUnit) {
  const std::string path = test::Stream("av.ts");
  TStreamSource source;
  std::string error;
  ASSERT_TRUE(source.Open(path, TStreamChoice{}, error)) << error;
  const Bytes file = test::ReadFileBytes(path);
  const std::string firstPts = OutputLines(test::Run("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of "
                                               "default=nw=1:nk=1 " + test::ShellQuote(path)).out)
                                   .front();
  TextTree tree;
  AddContainerTree(source.File(), ScanOf(source), 0, 1000, tree);
  int packets = 0;
  bool pts = false;
  for (std::size_t id = 0; id < tree.Size(); ++id) {
    const TextTree::Node n = tree.At(static_cast<TextTree::NodeId>(id));
    if (n.text.rfind("PTS = " + firstPts + " ", 0) == 0) pts = true;
    if (n.text.rfind("transport_packet at file offset ", 0) == 0) {
      const std::size_t at = std::stoul(n.text.substr(32));
      EXPECT_EQ(file[at], 0x47) << n.text;
      EXPECT_EQ(((file[at + 1] & 0x1F) << 8) | file[at + 2], 0x100) << n.text;
      ++packets;
    }
  }
  EXPECT_TRUE(pts);
  // 1,000 bytes of payload take six packets at least.
  EXPECT_GE(packets, 6);
}

// The map from the stream to the file: pieces at a fixed step are one
// run; ranges straddle pieces; the way back finds the stream byte.
TEST(PlaceMap, RangesAcrossPiecesAndBack) {
  TPlaceMap map;
  // Four 184-byte payloads every 188 bytes from 4, then a 100-byte one at 2000.
  for (int k = 0; k < 4; ++k) map.Append(TFileOffset{4 + 188 * k}, 184);
  map.Append(TFileOffset{2000}, 100);
  EXPECT_EQ(map.Runs(), 2u);
  EXPECT_EQ(map.StreamSize(), 4 * 184 + 100);
  struct TRangeCase {
    std::int64_t stream, length;
    std::vector<TFileRange> want;
  };
  const std::vector<TRangeCase> cases = {
      {0, 4, {{TFileOffset{4}, 4}}},
      {180, 8, {{TFileOffset{184}, 4}, {TFileOffset{192}, 4}}},
      {3 * 184 + 180, 10, {{TFileOffset{4 + 3 * 188 + 180}, 4}, {TFileOffset{2000}, 6}}},
      {4 * 184 + 90, 50, {{TFileOffset{2090}, 10}}},  // clipped at the end
      {4 * 184 + 100, 1, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(map.FileRanges(c.stream, c.length), c.want) << c.stream;
  for (std::int64_t s : {0LL, 183LL, 184LL, 500LL, 4 * 184LL + 99})
    EXPECT_EQ(map.StreamOffset(map.FileOffset(s)), s) << s;
  EXPECT_EQ(map.StreamOffset(TFileOffset{190}), -1);  // a packet header
  EXPECT_EQ(map.StreamOffset(TFileOffset{1900}), -1);
  // Contiguous pieces join.
  TPlaceMap flat;
  flat.Append(TFileOffset{10}, 5);
  flat.Append(TFileOffset{15}, 7);
  EXPECT_EQ(flat.Runs(), 1u);
  EXPECT_EQ(flat.FileRanges(0, 12), (std::vector<TFileRange>{{TFileOffset{10}, 12}}));
}

}  // namespace
}  // namespace sv
