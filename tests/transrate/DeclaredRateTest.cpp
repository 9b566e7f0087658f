// A transrated copy says what it was made for: ffmpeg's trace_headers reads
// the rate asked for in its sequence headers and 0xFFFF in every vbv_delay;
// at that rate and its buffer the copy passes the buffer check wherever the
// input passes it at its own; ffmpeg decodes it without an error.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "transrate/TransrateTestUtil.h"

namespace sv {
namespace {

using test::ShellQuote;

std::string Cli(const std::string& args) { return ShellQuote(test::CliPath()) + " " + args; }

// Every value trace_headers prints for an element, in order.
std::vector<long> Traced(const std::string& path, const std::string& element) {
  auto r = test::Run("ffmpeg -v trace -i " + ShellQuote(path) + " -c copy -bsf:v trace_headers -f null - 2>&1");
  std::vector<long> values;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.find(" " + element + " ") != std::string::npos)
      values.push_back(std::stol(line.substr(line.rfind('=') + 1)));
  return values;
}

long MeasuredRate(const std::string& path) {
  auto r = test::Run(Cli("info --json " + ShellQuote(path)));
  const auto at = r.out.find("\"measured_bit_rate\": ");
  EXPECT_NE(at, std::string::npos) << r.out;
  return at == std::string::npos ? 0 : std::stol(r.out.substr(at + 21));
}

TEST(DeclaredRate, CopiesDeclareTheirRateAndKeepToIt) {
  test::TempDir dir;
  const std::string out = dir.File("out.m2v");
  int checked = 0;
  for (const std::string& path : test::AllStreams()) {
    // Streams that do not keep to their own declared rate and buffer say
    // nothing about what a copy should keep to.
    auto own = test::Run(Cli("check " + ShellQuote(path)));
    if (own.out.find("vbv-") != std::string::npos) continue;
    const long rate = MeasuredRate(path);
    for (int percent : {50, 70, 85}) {
      const long want = rate * percent / 100;
      if (want < 100000) continue;  // below what transrate accepts
      auto r = test::Run(
          Cli("transrate --bitrate " + std::to_string(want) + " " + ShellQuote(path) + " " + ShellQuote(out)));
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const std::string name = path.substr(path.rfind('/') + 1) + " @" + std::to_string(percent) + "%";
      EXPECT_NE(r.out.find("Check at " + std::to_string(want) + " bit/s with a "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("no problems found."), std::string::npos) << name << "\n" << r.out;
      EXPECT_EQ(test::FfmpegDecodeErrors(out), "") << name;
      const std::vector<long> value = Traced(out, "bit_rate_value"), extension = Traced(out, "bit_rate_extension");
      ASSERT_FALSE(value.empty()) << name;
      for (std::size_t i = 0; i < value.size(); ++i) {
        const long units = value[i] + (i < extension.size() ? extension[i] << 18 : 0);
        EXPECT_EQ(units, (want + 399) / 400) << name;
      }
      for (long delay : Traced(out, "vbv_delay")) EXPECT_EQ(delay, 0xFFFF) << name;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace sv
