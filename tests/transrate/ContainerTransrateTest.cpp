// A transport stream transrated in its own packets, held to ffmpeg: the
// video inside is the elementary stream's transrate, every other packet and
// every PCR and timestamp is as it was, and it all still decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "TransrateTestUtil.h"
#include "common/TestData.h"

namespace sv {
namespace {

using test::ShellQuote;

test::CommandResult Cli(const std::string& args) { return test::Run(ShellQuote(test::CliPath()) + " " + args); }

struct TPacketView {
  int size = 188, sync = 0;
  int Pid(const std::vector<std::uint8_t>& b, std::size_t k) const {
    const std::size_t at = k * static_cast<std::size_t>(size) + static_cast<std::size_t>(sync);
    return ((b[at + 1] & 0x1F) << 8) | b[at + 2];
  }
  std::vector<std::uint8_t> Packet(const std::vector<std::uint8_t>& b, std::size_t k) const {
    const auto at = b.begin() + static_cast<std::ptrdiff_t>(k * static_cast<std::size_t>(size));
    return {at, at + size};
  }
  // The PCR's six bytes (empty when the packet has none).
  std::vector<std::uint8_t> Pcr(const std::vector<std::uint8_t>& b, std::size_t k) const {
    const std::size_t at = k * static_cast<std::size_t>(size) + static_cast<std::size_t>(sync);
    if (!(b[at + 3] & 0x20) || b[at + 4] == 0 || !(b[at + 5] & 0x10)) return {};
    return {b.begin() + static_cast<std::ptrdiff_t>(at + 6), b.begin() + static_cast<std::ptrdiff_t>(at + 12)};
  }
};

std::string ExtractVideo(const std::string& in, const std::string& out) {
  const auto r = test::Run("ffmpeg -nostdin -v error -y -i " + ShellQuote(in) + " -map 0:v:0 -c copy -f mpeg2video " +
                           ShellQuote(out));
  return r.exitCode == 0 ? std::string() : r.err;
}

// Each stream's packets as ffprobe lists them: stream, PTS, DTS.
std::string ProbeTimestamps(const std::string& path) {
  return test::Run("ffprobe -v error -show_entries packet=stream_index,pts,dts -of csv=p=0 " + ShellQuote(path)).out;
}

std::set<std::string> CheckRules(const std::string& path) {
  const auto r = Cli("check --json " + ShellQuote(path));
  std::set<std::string> rules;
  const auto j = nlohmann::json::parse(r.out, nullptr, false);
  if (j.is_discarded()) return {"unreadable"};
  const auto& list = j.is_array() ? j : j.value("problems", nlohmann::json::array());
  for (const auto& p : list)
    if (p.value("severity", "") != "info") rules.insert(p.value("rule", "?"));
  return rules;
}

TEST(ContainerTransrate, TransportStreamKeepsEverythingButTheVideosSize) {
  struct Case {
    const char* name;
    TPacketView view;
    const char* rate;
  };
  for (const Case& c : {Case{"av.ts", {188, 0}, "600k"}, Case{"cbr.ts", {188, 0}, "500k"},
                        Case{"interlaced.m2ts", {192, 4}, "1500k"}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string in = test::Stream(c.name), out = dir.File("out.ts");
    const auto r = Cli(std::string("transrate --bitrate ") + c.rate + " " + ShellQuote(in) + " " + ShellQuote(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("transport stream"), std::string::npos) << r.out;
    const auto a = test::ReadFileBytes(in), b = test::ReadFileBytes(out);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size() % static_cast<std::size_t>(c.view.size), 0u);

    // The video's PID: the one whose packets changed.
    std::map<int, int> changed;
    const std::size_t packets = a.size() / static_cast<std::size_t>(c.view.size);
    for (std::size_t k = 0; k < packets; ++k)
      if (c.view.Packet(a, k) != c.view.Packet(b, k)) ++changed[c.view.Pid(a, k)];
    ASSERT_EQ(changed.size(), 1u);
    const int video = changed.begin()->first;
    std::size_t nulls = 0;
    for (std::size_t k = 0; k < packets; ++k) {
      if (c.view.Pid(a, k) != video) continue;
      // A PCR stays in its packet with its value.
      EXPECT_EQ(c.view.Pcr(a, k), c.view.Pcr(b, k)) << "packet " << k;
      const int pid = c.view.Pid(b, k);
      EXPECT_TRUE(pid == video || pid == 0x1FFF) << "packet " << k;
      nulls += pid == 0x1FFF;
    }
    EXPECT_GT(nulls, 0u);

    // The video inside is what the elementary stream's transrate gives.
    const std::string inVideo = dir.File("in.m2v"), outVideo = dir.File("out.m2v"), alone = dir.File("alone.m2v");
    ASSERT_EQ(ExtractVideo(in, inVideo), "");
    ASSERT_EQ(ExtractVideo(out, outVideo), "");
    const auto e = Cli(std::string("transrate --bitrate ") + c.rate + " " + ShellQuote(inVideo) + " " + ShellQuote(alone));
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_TRUE(test::ReadFileBytes(outVideo) == test::ReadFileBytes(alone));
    EXPECT_LT(test::ReadFileBytes(outVideo).size(), test::ReadFileBytes(inVideo).size());

    // Every stream decodes; every packet keeps its timestamps.
    EXPECT_EQ(test::FfmpegDecodeErrors(out), "");
    EXPECT_EQ(ProbeTimestamps(out), ProbeTimestamps(in));
    // The check finds no rule broken that the input did not break.
    const std::set<std::string> before = CheckRules(in), after = CheckRules(out);
    for (const std::string& rule : after) EXPECT_TRUE(before.count(rule)) << rule;
  }
}

// Where the output goes: a device takes the stream (the video is made in the
// temporary folder and nothing is left there or beside the output); "-" is
// refused, since the stream is written from the video made first.
TEST(ContainerTransrate, OutputsThatAreNotFiles) {
  test::TempDir dir;
  const std::string in = test::Stream("av.ts");
  const auto toNull = Cli("transrate --bitrate 600k --drop-null " + ShellQuote(in) + " /dev/null");
  EXPECT_EQ(toNull.exitCode, 0) << toNull.err;
  const auto toDash = Cli("transrate --bitrate 600k " + ShellQuote(in) + " -");
  EXPECT_EQ(toDash.exitCode, 1);
  EXPECT_NE(toDash.err.find("not to standard output"), std::string::npos) << toDash.err;
  const auto toFile = Cli("transrate --bitrate 600k --drop-null " + ShellQuote(in) + " " + ShellQuote(dir.File("o.ts")));
  ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    ++files;
    EXPECT_EQ(e.path().filename().string(), "o.ts");
  }
  EXPECT_EQ(files, 1u);
}

// --drop-null: the same stream without null packets, packed at a constant
// rate (asked for, or the least that keeps every packet on time), its PCRs
// restamped; the timestamps, the decoding and the check hold.
TEST(ContainerTransrate, DropNullPacksTheMultiplex) {
  test::TempDir dir;
  const std::string in = test::Stream("cbr.ts"), slots = dir.File("slots.ts");
  ASSERT_EQ(Cli("transrate --bitrate 500k " + ShellQuote(in) + " " + ShellQuote(slots)).exitCode, 0);
  const auto same = test::ReadFileBytes(slots);
  TPacketView view;
  std::size_t kept = 0;
  for (std::size_t k = 0; k < same.size() / 188; ++k) kept += view.Pid(same, k) != 0x1FFF;
  struct Case {
    std::string rate;  // "": the least
    int exitCode;
  };
  for (const Case& c : {Case{"", 0}, Case{"2500k", 0}, Case{"300k", 1}}) {
    SCOPED_TRACE(c.rate);
    const std::string out = dir.File("packed" + c.rate + ".ts");
    const auto r = Cli("transrate --bitrate 500k --drop-null " + (c.rate.empty() ? "" : "--mux-rate " + c.rate + " ") +
                       ShellQuote(in) + " " + ShellQuote(out));
    ASSERT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode != 0) {
      EXPECT_NE(r.err.find("keeps every packet on time"), std::string::npos) << r.err;
      EXPECT_FALSE(test::FileExists(out));
      continue;
    }
    const auto b = test::ReadFileBytes(out);
    // Fewer packets: the nulls out, a few PCR packets in where PCRs would
    // come too far apart.
    EXPECT_GE(b.size(), kept * 188);
    EXPECT_LT(b.size(), same.size());
    for (std::size_t k = 0; k < b.size() / 188; ++k) ASSERT_NE(view.Pid(b, k), 0x1FFF) << k;
    EXPECT_EQ(test::FfmpegDecodeErrors(out), "");
    EXPECT_EQ(ProbeTimestamps(out), ProbeTimestamps(in));
    // The rate the restamped PCRs give is the one packed at.
    const auto j = nlohmann::json::parse(Cli("container --json " + ShellQuote(out)).out);
    if (!c.rate.empty()) EXPECT_NEAR(j["transport_rate"].get<double>(), 2500000, 2500);
    EXPECT_LT(j["transport_rate"].get<double>(), 3000000);
    const std::set<std::string> before = CheckRules(in), after = CheckRules(out);
    for (const std::string& rule : after) EXPECT_TRUE(before.count(rule)) << rule;
  }
}

// Offsets of a start code's units (pack headers, DVD navigation packets)
// with their first bytes.
std::map<std::size_t, std::vector<std::uint8_t>> Units(const std::vector<std::uint8_t>& b, std::uint8_t code,
                                                      std::size_t length) {
  std::map<std::size_t, std::vector<std::uint8_t>> out;
  for (std::size_t i = 0; i + length <= b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code)
      out[i] = std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(i),
                                         b.begin() + static_cast<std::ptrdiff_t>(i + length));
  return out;
}

// A program stream keeps its packs, SCRs, audio and DVD navigation where
// they were; only the video's PES packets change, within their own bytes.
TEST(ContainerTransrate, ProgramStreamKeepsItsPacks) {
  for (const char* name : {"av.vob", "nav.vob"}) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    const std::string in = test::Stream(name), out = dir.File("out.vob");
    const auto r = Cli("transrate --bitrate 600k " + ShellQuote(in) + " " + ShellQuote(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("program stream"), std::string::npos) << r.out;
    const auto a = test::ReadFileBytes(in), b = test::ReadFileBytes(out);
    ASSERT_EQ(a.size(), b.size());
    // Every pack header (its SCR and mux rate) and every navigation packet
    // in its place, byte for byte.
    EXPECT_TRUE(Units(a, 0xBA, 14) == Units(b, 0xBA, 14));
    EXPECT_TRUE(Units(a, 0xBF, 64) == Units(b, 0xBF, 64));
    // The audio, as ffmpeg takes it out, is the same.
    const bool audio = std::string(name) == "av.vob";
    if (audio) {
      const std::string inAudio = dir.File("in.mp2"), outAudio = dir.File("out.mp2");
      for (const auto& [from, to] : {std::pair{in, inAudio}, std::pair{out, outAudio}})
        ASSERT_EQ(test::Run("ffmpeg -nostdin -v error -y -i " + ShellQuote(from) + " -map 0:a:0 -c copy -f mp2 " +
                            ShellQuote(to))
                      .exitCode,
                  0);
      EXPECT_TRUE(test::ReadFileBytes(inAudio) == test::ReadFileBytes(outAudio));
    }
    // The video inside is the elementary stream's transrate.
    const std::string inVideo = dir.File("in.m2v"), outVideo = dir.File("out.m2v"), alone = dir.File("alone.m2v");
    ASSERT_EQ(ExtractVideo(in, inVideo), "");
    ASSERT_EQ(ExtractVideo(out, outVideo), "");
    ASSERT_EQ(Cli("transrate --bitrate 600k " + ShellQuote(inVideo) + " " + ShellQuote(alone)).exitCode, 0);
    EXPECT_TRUE(test::ReadFileBytes(outVideo) == test::ReadFileBytes(alone));
    EXPECT_EQ(test::FfmpegDecodeErrors(out), "");
    EXPECT_EQ(ProbeTimestamps(out), ProbeTimestamps(in));
    const std::set<std::string> before = CheckRules(in), after = CheckRules(out);
    for (const std::string& rule : after) EXPECT_TRUE(before.count(rule)) << rule;
  }
}

// A program stream cut off inside a video packet (a copy that stopped):
// the cut packet takes its share of the new video up to the file's end.
TEST(ContainerTransrate, ProgramStreamCutOffInsideAPacket) {
  test::TempDir dir;
  auto bytes = test::ReadFileBytes(test::Stream("nav.vob"));
  bytes.resize(bytes.size() / 2 + 3);
  const std::string in = dir.File("cut.vob"), out = dir.File("out.vob");
  test::WriteFileBytes(in, bytes);
  const auto r = Cli("transrate --bitrate 600k " + ShellQuote(in) + " " + ShellQuote(out));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(test::ReadFileBytes(out).size(), bytes.size());
  // No more trouble decoding it than the cut input gives.
  const auto errors = [](const std::string& path) {
    return test::OutputLines(test::FfmpegDecodeErrors(path)).size();
  };
  EXPECT_LE(errors(out), errors(in));
}

}  // namespace
}  // namespace sv
