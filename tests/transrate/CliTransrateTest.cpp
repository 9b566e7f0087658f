// strandview-cli transrate, run as a program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <numeric>
#include <sstream>

#include "TransrateTestUtil.h"
#include "common/TestData.h"

namespace sv {
namespace {

using test::ShellQuote;

test::CommandResult Cli(const std::string& args) { return test::Run(ShellQuote(test::CliPath()) + " transrate " + args); }

long CountCode(const std::vector<std::uint8_t>& b, std::uint8_t code) {
  long n = 0;
  for (std::size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code) ++n;
  return n;
}

TEST(CliTransrate, SummaryAndStatisticsMatchTheOutput) {
  test::TempDir dir;
  const std::string in = test::Stream("prog_ipb.m2v");
  const std::string out = dir.File("out.m2v"), csv = dir.File("stats.csv");
  auto r = Cli("--bitrate 2000000 --stats " + ShellQuote(csv) + " " + ShellQuote(in) + " " + ShellQuote(out));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no terminal: no progress bar, no diagnostics
  const auto inBytes = test::ReadFileBytes(in), outBytes = test::ReadFileBytes(out);
  const long pictures = test::FfmpegFrameCount(in);
  const long groups = CountCode(inBytes, 0xB8);
  std::ostringstream want;
  want << "input " << inBytes.size() << " bytes, output " << outBytes.size() << " bytes, frames in " << pictures
       << ", frames out " << pictures << ", groups " << groups << "\n";
  EXPECT_EQ(r.out, want.str());
  EXPECT_EQ(test::FfmpegDecodeErrors(out), "");

  std::ifstream f(csv);
  std::string line;
  ASSERT_TRUE(std::getline(f, line));
  EXPECT_EQ(line, "index,frames,budget_bits,output_bits,cut_levels");
  long rows = 0, frames = 0;
  long long bits = 0;
  while (std::getline(f, line)) {
    std::istringstream row(line);
    std::string index, nframes, budget, output, levels;
    std::getline(row, index, ',');
    std::getline(row, nframes, ',');
    std::getline(row, budget, ',');
    std::getline(row, output, ',');
    std::getline(row, levels);
    EXPECT_EQ(std::stol(index), rows);
    std::istringstream ls(levels);
    long count = 0;
    for (int level; ls >> level; ++count) EXPECT_TRUE(level >= 0 && level <= 64) << line;
    EXPECT_EQ(count, std::stol(nframes)) << line;
    // 2 Mbit/s at 25 frames per second: 80,000 bits per frame picture.
    EXPECT_EQ(std::stoll(budget), 80000LL * std::stol(nframes)) << line;
    frames += std::stol(nframes);
    bits += std::stoll(output);
    ++rows;
  }
  EXPECT_EQ(rows, groups);
  EXPECT_EQ(frames, pictures);
  EXPECT_EQ(bits, static_cast<long long>(outBytes.size()) * 8);
}

TEST(CliTransrate, BitrateIsClampedToTheDialogsRange) {
  test::TempDir dir;
  const std::string in = ShellQuote(test::Stream("noise_hi.m2v"));
  struct Case {
    const char* given;
    const char* same;
  };
  for (const Case& c : {Case{"100", "1500000"}, Case{"900000000", "50000000"}}) {
    const std::string a = dir.File("a.m2v"), b = dir.File("b.m2v");
    ASSERT_EQ(Cli(std::string("--bitrate ") + c.given + " " + in + " " + ShellQuote(a)).exitCode, 0);
    ASSERT_EQ(Cli(std::string("--bitrate ") + c.same + " " + in + " " + ShellQuote(b)).exitCode, 0);
    EXPECT_EQ(test::ReadFileBytes(a), test::ReadFileBytes(b)) << c.given;
  }
  // Default 5,000,000.
  const std::string a = dir.File("a.m2v"), b = dir.File("b.m2v");
  ASSERT_EQ(Cli(in + " " + ShellQuote(a)).exitCode, 0);
  ASSERT_EQ(Cli("--bitrate 5000000 " + in + " " + ShellQuote(b)).exitCode, 0);
  EXPECT_EQ(test::ReadFileBytes(a), test::ReadFileBytes(b));
}

// Writing the output over the input, under any name, is refused and the
// input stays whole.
TEST(CliTransrate, OutputThatIsTheInputIsRefused) {
  test::TempDir dir;
  const std::string in = dir.File("in.m2v");
  const auto original = test::ReadFileBytes(test::Stream("prog_ipb.m2v"));
  test::WriteFileBytes(in, original);
  ASSERT_EQ(::symlink(in.c_str(), dir.File("sym.m2v").c_str()), 0);
  ASSERT_EQ(::link(in.c_str(), dir.File("hard.m2v").c_str()), 0);
  for (const std::string& target : {in, dir.Path() + "/./in.m2v", dir.File("sym.m2v"), dir.File("hard.m2v")}) {
    auto r = Cli(ShellQuote(in) + " " + ShellQuote(target));
    EXPECT_EQ(r.exitCode, 1) << target;
    EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadFileBytes(in), original) << target;
  }
  auto r = Cli("--stats " + ShellQuote(dir.File("sym.m2v")) + " " + ShellQuote(in) + " " + ShellQuote(dir.File("o.m2v")));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(test::ReadFileBytes(in), original);
}

TEST(CliTransrate, UsageAndMissingInput) {
  test::TempDir dir;
  struct Case {
    std::string args;
    int exitCode;
  };
  for (const Case& c : {Case{"", 2}, Case{ShellQuote(test::Stream("prog_ipb.m2v")), 2}, Case{"--bitrate x a b", 2},
                        Case{"--bitrate", 2}, Case{ShellQuote(dir.File("none.m2v")) + " " + ShellQuote(dir.File("o")), 1}}) {
    auto r = Cli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << r.err;
  }
}

}  // namespace
}  // namespace sv
