// strandview-cli on transport and program streams: every command says of
// the video inside what it says of ffmpeg's demux of it; the container
// command and file offsets against ffprobe; extract and the choice flags.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/TestData.h"

namespace sv {
namespace {

using test::ShellQuote;

std::string Cli(const std::string& args) { return ShellQuote(test::CliPath()) + " " + args; }

using test::OutputLines;

// What a command prints of a container, less the lines only a container
// has (its size, its name, file offsets).
std::string WithoutFileOutputLines(const std::string& out) {
  std::string kept;
  bool inContainer = false;
  for (const std::string& line : OutputLines(out)) {
    // The headers tree's "Container" root and what is under it.
    if (line == "Container") inContainer = true;
    else if (!line.empty() && line[0] != ' ') inContainer = false;
    if (inContainer) continue;
    if (line.rfind("file size", 0) == 0 || line.rfind("container", 0) == 0 || line.rfind("video bytes", 0) == 0)
      continue;
    const auto at = line.find(" (file offset ");
    kept += (at == std::string::npos ? line : line.substr(0, at)) + "\n";
  }
  return kept;
}

class OnContainer : public ::testing::TestWithParam<const char*> {};

// Offsets are the video stream's: each command prints for the container
// exactly what it prints for ffmpeg's elementary stream of it (the check
// adds the container's own problems first).
TEST_P(OnContainer, EveryCommandSaysWhatItSaysOfTheVideoInside) {
  const std::string path = test::Stream(GetParam());
  test::TempDir dir;
  const std::string es = dir.File("video.m2v");
  ASSERT_EQ(test::Run("ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -map 0:v:0 -c copy -f mpeg2video " +
                      ShellQuote(es))
                .exitCode,
            0);
  const auto packets = OutputLines(test::Run(Cli("packets " + ShellQuote(es))).out);
  std::string picture;
  for (const std::string& row : packets)
    if (row.find("PICTURE_START_CODE") != std::string::npos && picture.empty()) picture = row.substr(0, row.find('\t'));
  ASSERT_FALSE(picture.empty());
  const std::vector<std::string> commands = {
      "info", "info --json", "packets", "pictures", "headers {} " + picture, "slice {} " + picture + " 0",
      "macroblocks {} " + picture, "hexdump {} 0x100 --lines 4", "picture {} " + picture + " --yuv -"};
  for (const std::string& command : commands) {
    auto with = [&](const std::string& file) {
      std::string c = command;
      const auto at = c.find("{}");
      if (at == std::string::npos)
        c += " " + ShellQuote(file);
      else
        c.replace(at, 2, ShellQuote(file));
      return c;
    };
    const auto theirs = test::Run(Cli(with(es)));
    const auto ours = test::Run(Cli(with(path)));
    ASSERT_EQ(ours.exitCode, theirs.exitCode) << command << ": " << ours.err;
    if (command == "info --json") {
      auto a = nlohmann::json::parse(ours.out), b = nlohmann::json::parse(theirs.out);
      EXPECT_EQ(a["video_bytes"], b["file_size"]);
      for (const char* key : {"container", "video_bytes", "file_size"}) a.erase(key), b.erase(key);
      EXPECT_EQ(a, b);
    } else {
      EXPECT_EQ(WithoutFileOutputLines(ours.out), WithoutFileOutputLines(theirs.out)) << command;
    }
  }
  // check: the video's problems are the same, after the container's own.
  const auto ours = OutputLines(WithoutFileOutputLines(test::Run(Cli("check " + ShellQuote(path))).out));
  const auto theirs = OutputLines(test::Run(Cli("check " + ShellQuote(es))).out);
  ASSERT_GE(ours.size(), theirs.size());
  EXPECT_EQ(std::vector<std::string>(ours.end() - static_cast<std::ptrdiff_t>(theirs.size()), ours.end() - 1),
            std::vector<std::string>(theirs.begin(), theirs.end() - 1));
}

INSTANTIATE_TEST_SUITE_P(Muxes, OnContainer, ::testing::Values("av.ts", "nav.vob"),
                         [](const auto& info) { return std::string(info.param).substr(0, 2); });

// Each picture's file_offset lies in the transport packet where ffprobe
// says its PES packet begins, and the bytes there begin its start code;
// its PTS and DTS are ffprobe's.
TEST(CliContainer, PicturesCarryFileOffsetsAndTimestampsAsFfprobeReadsThem) {
  const std::string path = test::Stream("av.ts");
  const auto probe = OutputLines(
      test::Run("ffprobe -v error -select_streams v:0 -show_entries packet=pos,pts,dts -of csv=p=0 " + ShellQuote(path))
          .out);
  const auto r = test::Run(Cli("pictures --json " + ShellQuote(path)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto pictures = nlohmann::json::parse(r.out);
  ASSERT_EQ(pictures.size(), probe.size());
  const std::vector<std::uint8_t> file = test::ReadFileBytes(path);
  for (std::size_t i = 0; i < probe.size(); ++i) {
    std::istringstream row(probe[i]);
    std::string pts, dts, pos;
    std::getline(row, pts, ',');
    std::getline(row, dts, ',');
    std::getline(row, pos, ',');
    const auto& p = pictures[i];
    const long long at = p["file_offset"].get<long long>();
    EXPECT_GE(at, std::stoll(pos)) << i;
    EXPECT_LT(at, std::stoll(pos) + 188) << i;
    EXPECT_EQ(file[static_cast<std::size_t>(at)], 0x00) << i;
    EXPECT_EQ(p["pts"].get<long long>(), std::stoll(pts)) << i;
    // ffprobe gives the PTS as DTS where the PES packet has none.
    EXPECT_EQ(p["dts"].is_null() ? p["pts"].get<long long>() : p["dts"].get<long long>(), std::stoll(dts)) << i;
  }
}

// container --json: the layout, the counts ffprobe gives, and a packet
// count that covers the file.
TEST(CliContainer, ContainerJson) {
  const std::string path = test::Stream("cbr.ts");
  const auto r = test::Run(Cli("container --json " + ShellQuote(path)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["format"], "ts");
  EXPECT_EQ(j["packet_size"], 188);
  EXPECT_EQ(j["packets"].get<long long>() * 188, static_cast<long long>(test::ReadFileBytes(path).size()));
  const auto frames = OutputLines(test::Run("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 " +
                                      ShellQuote(path))
                                .out);
  bool video = false, nulls = false;
  for (const auto& p : j["pids"]) {
    for (const char* key : {"pid", "stream_type", "kind", "packets", "adaptation_fields", "discontinuities",
                            "duplicates", "pes_packets", "pts", "dts", "pcr", "bitrate"})
      EXPECT_TRUE(p.contains(key)) << key;
    if (p["kind"] == "video") {
      video = true;
      EXPECT_EQ(p["pid"], 256);
      EXPECT_EQ(p["pes_packets"].get<std::size_t>(), frames.size());  // one picture a PES packet here
      EXPECT_EQ(p["pts"]["first"].get<long long>(), std::stoll(frames.front()));
      EXPECT_EQ(p["discontinuities"], 0);
    }
    nulls = nulls || p["kind"] == "null";
  }
  EXPECT_TRUE(video);
  EXPECT_TRUE(nulls);
  EXPECT_NEAR(j["transport_rate"].get<double>(), 3e6, 3e3);
  EXPECT_EQ(j["video"]["pid"], 256);
}

// Every PCR of the file (read here from the adaptation fields) is listed
// at its packet; at ffmpeg's constant 3 Mbit/s each stretch runs at that
// rate and each PCR is where its byte position puts it; a variable-rate mux
// gives no such distance.
TEST(CliContainer, PcrsAgainstTheirPlaces) {
  struct Case {
    const char* stream;
    bool constantRate;
  };
  for (const Case& c : {Case{"cbr.ts", true}, Case{"av.ts", false}}) {
    SCOPED_TRACE(c.stream);
    const std::string path = test::Stream(c.stream);
    const std::vector<std::uint8_t> b = test::ReadFileBytes(path);
    std::vector<long long> packets, values;
    for (std::size_t k = 0; (k + 1) * 188 <= b.size(); ++k) {
      const std::uint8_t* ts = b.data() + k * 188;
      if ((ts[3] & 0x20) == 0 || ts[4] == 0 || (ts[5] & 0x10) == 0) continue;
      const long long base = (static_cast<long long>(ts[6]) << 25) | (ts[7] << 17) | (ts[8] << 9) | (ts[9] << 1) | (ts[10] >> 7);
      packets.push_back(static_cast<long long>(k));
      values.push_back(base * 300 + (((ts[10] & 1) << 8) | ts[11]));
    }
    ASSERT_GT(packets.size(), 5u);
    const auto r = test::Run(Cli("container --pcr --json " + ShellQuote(path)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["pcrs"].size(), packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const auto& row = j["pcrs"][i];
      EXPECT_EQ(row["packet"].get<long long>(), packets[i]);
      EXPECT_EQ(row["file_offset"].get<long long>(), packets[i] * 188);
      EXPECT_EQ(row["pcr"].get<long long>(), values[i]);
      if (c.constantRate) {
        if (i > 0) EXPECT_NEAR(row["bitrate"].get<double>(), 3e6, 3e3);
        EXPECT_NEAR(row["offset_ns"].get<double>(), 0, 1000);
      } else {
        EXPECT_TRUE(row["offset_ns"].is_null());
      }
    }
  }
}

// extract writes ffmpeg's elementary stream of the chosen video; the
// choice flags are checked before anything runs.
TEST(CliContainer, ExtractAndTheChoiceFlags) {
  test::TempDir dir;
  const std::string path = test::Stream("two_programs.ts");
  ASSERT_EQ(test::Run(Cli("extract --pid 0x101 " + ShellQuote(path) + " " + ShellQuote(dir.File("b.m2v")))).exitCode, 0);
  const auto ff = test::Run("ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -map 0:v:1 -c copy -f mpeg2video -");
  const auto ours = test::ReadFileBytes(dir.File("b.m2v"));
  EXPECT_TRUE(std::string(ours.begin(), ours.end()) == ff.out);
  struct TCase {
    std::string args;
    int exit;
    const char* says;
  };
  const std::vector<TCase> cases = {
      {"info --pid 9000 " + ShellQuote(path), 2, "--pid takes a PID from 0 to 8191"},
      {"info --pid " + ShellQuote(path), 2, "--pid takes a PID"},
      {"info --pid 256 --stream-id 0xE0 " + ShellQuote(path), 2, "give one"},
      {"info --pid 0x300 " + ShellQuote(path), 1, "PID 768 (0x0300) is not in"},
      {"info --pid 0x100 " + ShellQuote(test::Stream("prog_ipb.m2v")), 1, "is an elementary stream"},
      {"extract " + ShellQuote(path) + " " + ShellQuote(path), 1, "is the input file"},
      {"extract --pid 0x1000 " + ShellQuote(path) + " " + ShellQuote(dir.File("pmt.m2v")), 1, "holds no MPEG video"},
  };
  for (const TCase& c : cases) {
    const auto r = test::Run(Cli(c.args));
    EXPECT_EQ(r.exitCode, c.exit) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
  }
}

}  // namespace
}  // namespace sv
