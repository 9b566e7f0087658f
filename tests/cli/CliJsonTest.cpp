// strandview-cli info and --json: the summary against ffprobe, and the JSON
// documents against the same commands' text.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/TestData.h"

namespace sv {
namespace {

using test::ShellQuote;

std::string Cli(const std::string& args) { return ShellQuote(test::CliPath()) + " " + args; }

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

class StreamJson : public ::testing::TestWithParam<std::string> {};

// Width, height, frame rate and picture count as ffprobe reads them.
TEST_P(StreamJson, InfoAgreesWithFfprobe) {
  const std::string path = test::Stream(GetParam());
  auto probe = test::Run(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 " +
      ShellQuote(path));
  ASSERT_EQ(probe.exitCode, 0);
  const auto f = Split(probe.out.substr(0, probe.out.find('\n')), ',');
  ASSERT_GE(f.size(), 4u) << probe.out;
  const auto rate = Split(f[2], '/');
  auto r = test::Run(Cli("info --json " + ShellQuote(path)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["width"].get<long>(), std::stol(f[0]));
  EXPECT_EQ(j["height"].get<long>(), std::stol(f[1]));
  EXPECT_NEAR(j["frame_rate"].get<double>(), std::stod(rate[0]) / std::stod(rate[1]), 1e-3);
  EXPECT_EQ(j["pictures_total"].get<long>(), std::stol(f[3]));
  EXPECT_EQ(j["pictures_i"].get<long>() + j["pictures_p"].get<long>() + j["pictures_b"].get<long>(),
            j["pictures_total"].get<long>());
  // The text form says the same.
  auto text = test::Run(Cli("info " + ShellQuote(path)));
  ASSERT_EQ(text.exitCode, 0);
  EXPECT_NE(text.out.find(f[0] + " x " + f[1]), std::string::npos) << text.out;
}

// packets --json lists exactly what packets lists.
TEST_P(StreamJson, PacketsJsonIsThePacketList) {
  const std::string path = test::Stream(GetParam());
  auto text = test::Run(Cli("packets " + ShellQuote(path)));
  auto json = test::Run(Cli("packets --json " + ShellQuote(path)));
  ASSERT_EQ(text.exitCode, 0);
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const auto rows = Split(text.out, '\n');
  const auto j = nlohmann::json::parse(json.out);
  ASSERT_EQ(j.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto cols = Split(rows[i], '\t');
    cols.resize(5);
    const auto& p = j[i];
    EXPECT_EQ(p["offset"].get<long long>(), std::stoll(cols[0], nullptr, 16)) << rows[i];
    EXPECT_EQ(p["length"].get<long long>(), std::stoll(cols[1])) << rows[i];
    EXPECT_EQ(p["start_code"].get<std::string>(), cols[2]);
    EXPECT_EQ(p["coding_type"].is_null() ? std::string() : p["coding_type"].get<std::string>(), cols[3]);
    EXPECT_EQ(p["frame"].is_null() ? std::string() : std::to_string(p["frame"].get<long>()), cols[4]);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamJson,
                         ::testing::Values("prog_ipb.m2v", "interlaced.m2v", "yuv422.m2v", "mpeg2enc.m2v"),
                         [](const auto& info) { return info.param.substr(0, info.param.find('.')); });

// A tree in JSON has the text tree's nodes, in order, with name, value and
// bits taken apart.
TEST(CliJson, HeadersTreeHasTheTextTreesNodes) {
  const std::string path = test::Stream("prog_ipb.m2v");
  auto text = test::Run(Cli("headers " + ShellQuote(path) + " 0"));
  auto json = test::Run(Cli("headers " + ShellQuote(path) + " 0 --json"));
  ASSERT_EQ(json.exitCode, 0) << json.err;
  std::vector<std::string> names;
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& n) {
    names.push_back(n["name"].get<std::string>());
    for (const auto& c : n["children"]) walk(c);
  };
  const auto j = nlohmann::json::parse(json.out);
  for (const auto& root : j["tree"]) walk(root);
  std::vector<std::string> want;
  for (const auto& line : Split(text.out, '\n')) {
    if (line == "Slices:") break;
    std::string s = line.substr(line.find_first_not_of(' '));
    want.push_back(s.substr(0, s.find(' ')));
  }
  EXPECT_EQ(names, want);
  // sequence_header_code : 0x000001B3 (32 bits)
  const auto& code = j["tree"][0]["children"][0]["children"][0];
  EXPECT_EQ(code["name"], "sequence_header_code");
  EXPECT_EQ(code["value"], "0x000001B3");
  EXPECT_EQ(code["bits"], 32);
}

TEST(CliJson, HelpAndVersion) {
  auto help = test::Run(Cli("--help"));
  EXPECT_EQ(help.exitCode, 0);
  for (const char* c : {"info FILE [--json]", "packets FILE", "transrate"})
    EXPECT_NE(help.out.find(c), std::string::npos) << c;
  auto version = test::Run(Cli("--version"));
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("strandview-cli ", 0), 0u) << version.out;
  auto none = test::Run(Cli(""));
  EXPECT_EQ(none.exitCode, 2);
}

}  // namespace
}  // namespace sv
