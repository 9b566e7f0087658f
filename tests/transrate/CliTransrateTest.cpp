// strandview-cli transrate, run as a program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>

#include "TransrateTestUtil.h"
#include "common/TestData.h"

namespace sv {
namespace {

using test::ShellQuote;

test::CommandResult Cli(const std::string& args) {
  return test::Run(ShellQuote(test::CliPath()) + " transrate " + args);
}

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
  auto r =
      Cli("--method rank --bitrate 2000000 --stats " + ShellQuote(csv) + " " + ShellQuote(in) + " " + ShellQuote(out));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no terminal: no progress bar, no diagnostics
  const auto inBytes = test::ReadFileBytes(in), outBytes = test::ReadFileBytes(out);
  const long pictures = test::FfmpegFrameCount(in);
  const long groups = CountCode(inBytes, 0xB8);
  std::ostringstream want;
  want << "input " << inBytes.size() << " bytes, output " << outBytes.size() << " bytes, frames in " << pictures
       << ", frames out " << pictures << ", groups " << groups << "\n";
  // then the copy's buffer check at the rate asked for
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), want.str());
  EXPECT_EQ(r.out.find("Check at 2000000 bit/s with a "), want.str().size()) << r.out;
  EXPECT_EQ(test::FfmpegDecodeErrors(out), "");

  std::ifstream f(csv);
  std::string line;
  ASSERT_TRUE(std::getline(f, line));
  EXPECT_EQ(line, "index,frames,budget_bits,output_bits,cut_levels,over_budget,macroblocks,requantised");
  long rows = 0, frames = 0;
  long long bits = 0;
  while (std::getline(f, line)) {
    std::istringstream row(line);
    std::string index, nframes, budget, output, levels, over, macroblocks, requantised;
    std::getline(row, index, ',');
    std::getline(row, nframes, ',');
    std::getline(row, budget, ',');
    std::getline(row, output, ',');
    std::getline(row, levels, ',');
    std::getline(row, over, ',');
    std::getline(row, macroblocks, ',');
    std::getline(row, requantised, ',');
    EXPECT_LE(std::stol(requantised), std::stol(macroblocks)) << line;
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

// Outside 100,000 to 300,000,000 bits/s a bitrate is a usage error, never
// clamped without a word.
// Each sequence gets the rate at its own frame rate: a 25 fps sequence, a
// sequence_end_code, then a 50 fps one, both at 3 Mbit/s, cut to 1.5 Mbit/s:
// each half of the copy is within the rate (the second was budgeted per
// picture at 25 fps, twice the rate).
TEST(CliTransrate, EachSequenceAtItsOwnFrameRate) {
  test::TempDir dir;
  for (const char* rate : {"25", "50"}) {
    ASSERT_EQ(test::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=352x288:rate=" + std::string(rate) +
                        ":duration=2 -c:v mpeg2video -b:v 3000k -bf 2 -g 12 " + ShellQuote(dir.File(std::string(rate) + ".m2v")))
                  .exitCode,
              0);
  }
  auto bytes = test::ReadFileBytes(dir.File("25.m2v"));
  bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0xB7});
  const auto second = test::ReadFileBytes(dir.File("50.m2v"));
  bytes.insert(bytes.end(), second.begin(), second.end());
  const std::string in = dir.File("two.m2v"), out = dir.File("out.m2v");
  test::WriteFileBytes(in, bytes);
  ASSERT_EQ(Cli("--bitrate 1500000 " + ShellQuote(in) + " " + ShellQuote(out)).exitCode, 0);
  const auto copy = test::ReadFileBytes(out);
  std::size_t end = 0;
  for (std::size_t i = 0; i + 3 < copy.size() && end == 0; ++i)
    if (copy[i] == 0 && copy[i + 1] == 0 && copy[i + 2] == 1 && copy[i + 3] == 0xB7) end = i;
  ASSERT_GT(end, 0u);
  // Two seconds each: bits per second of each half.
  EXPECT_LE(static_cast<double>(end) * 8 / 2, 1500000 * 1.02);
  EXPECT_LE(static_cast<double>(copy.size() - end) * 8 / 2, 1500000 * 1.02);
}

TEST(CliTransrate, BitrateOutsideTheRangeIsAUsageError) {
  test::TempDir dir;
  const std::string in = ShellQuote(test::Stream("noise_hi.m2v"));
  const std::string out = dir.File("o.m2v");
  struct Case {
    const char* given;
    int exitCode;
  };
  for (const Case& c : {Case{"0", 2}, Case{"99999", 2}, Case{"300000001", 2}, Case{"900000000", 2}, Case{"100000", 0},
                        Case{"300000000", 0}}) {
    auto r = Cli(std::string("--bitrate ") + c.given + " " + in + " " + ShellQuote(out));
    EXPECT_EQ(r.exitCode, c.exitCode) << c.given << r.err;
    if (c.exitCode == 2) {
      EXPECT_NE(r.err.find("usage:"), std::string::npos) << c.given;
    }
  }
  // Default 5,000,000.
  const std::string a = dir.File("a.m2v"), b = dir.File("b.m2v");
  ASSERT_EQ(Cli(in + " " + ShellQuote(a)).exitCode, 0);
  ASSERT_EQ(Cli("--bitrate 5000000 " + in + " " + ShellQuote(b)).exitCode, 0);
  EXPECT_EQ(test::ReadFileBytes(a), test::ReadFileBytes(b));
}

// Where the bits no cut removes exceed the rate, the output goes over and
// says so: one warning line with the count and the achieved rate, a CSV
// column per group, exit 0 with a valid file.
TEST(CliTransrate, OverBudgetIsReported) {
  test::TempDir dir;
  const std::string in = test::Stream("noise_hi.m2v");
  const std::string out = dir.File("o.m2v"), csv = dir.File("s.csv");
  // Without requantisation, which reaches deeper.
  auto r = Cli("--bitrate 100000 --requantise off --stats " + ShellQuote(csv) + " " + ShellQuote(in) + " " +
               ShellQuote(out));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("over budget"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("bit/s"), std::string::npos) << r.err;
  EXPECT_EQ(test::FfmpegDecodeErrors(out), "");
  std::ifstream f(csv);
  std::string line;
  std::getline(f, line);
  long over = 0;
  while (std::getline(f, line)) {
    std::istringstream row(line);
    std::string field;
    for (int k = 0; k < 6; ++k) std::getline(row, field, ',');
    over += field == "1";
  }
  EXPECT_GT(over, 0);
  // With room to spare: nothing said.
  auto ok = Cli("--bitrate 3000000 " + ShellQuote(in) + " " + ShellQuote(out));
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.err, "");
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
  auto r =
      Cli("--stats " + ShellQuote(dir.File("sym.m2v")) + " " + ShellQuote(in) + " " + ShellQuote(dir.File("o.m2v")));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(test::ReadFileBytes(in), original);
  // A statistics file that names the output, which does not exist yet, or
  // a link to it.
  ASSERT_EQ(::symlink(dir.File("new.m2v").c_str(), dir.File("tonew.csv").c_str()), 0);
  for (const std::string& stats : {dir.File("new.m2v"), dir.Path() + "/./new.m2v", dir.File("tonew.csv")}) {
    auto s = Cli("--stats " + ShellQuote(stats) + " " + ShellQuote(in) + " " + ShellQuote(dir.File("new.m2v")));
    EXPECT_EQ(s.exitCode, 1) << stats;
    EXPECT_NE(s.err.find("statistics file is the output file"), std::string::npos) << s.err;
    EXPECT_FALSE(test::FileExists(dir.File("new.m2v"))) << stats;
  }
}

// Input that is not MPEG-2 video, or that cannot be read as a file, is
// refused before any output exists: exit 1 and a message saying what.
TEST(CliTransrate, InputThatCannotBeTransratedLeavesNoOutput) {
  test::TempDir dir;
  const std::string text = dir.File("services.txt");
  {
    std::ofstream f(text);
    for (int i = 0; i < 2000; ++i) f << "service " << i << "/tcp\n";
  }
  // A stream without sequence headers: every picture but no header.
  const auto whole = test::ReadFileBytes(test::Stream("prog_ipb.m2v"));
  std::vector<std::uint8_t> headless;
  for (std::size_t i = 0; i < whole.size();) {
    if (i + 3 < whole.size() && whole[i] == 0 && whole[i + 1] == 0 && whole[i + 2] == 1 && whole[i + 3] == 0xB3) {
      i += 4;
      while (i + 2 < whole.size() && !(whole[i] == 0 && whole[i + 1] == 0 && whole[i + 2] == 1)) ++i;
      continue;
    }
    headless.push_back(whole[i++]);
  }
  const std::string noSeq = dir.File("noseq.m2v");
  test::WriteFileBytes(noSeq, headless);
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name, input, said;
  };
  for (const Case& c : {Case{"text", text, "Not valid MPEG-2 video elementary stream"},
                        Case{"no sequence header", noSeq, "nothing to transrate"},
                        Case{"mpeg-1", test::Stream("mpeg1.m1v"), "MPEG-1"}, Case{"fifo", fifo, "seekable"}}) {
    const std::string out = dir.File("out.m2v");
    auto r = Cli(ShellQuote(c.input) + " " + ShellQuote(out));
    EXPECT_EQ(r.exitCode, 1) << c.name << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(test::FileExists(out)) << c.name;
  }
}

// Bytes before the first sequence header are no picture's: every picture
// from that header on reaches the output, which decodes cleanly.
TEST(CliTransrate, LeadingBytesLoseNoPicture) {
  test::TempDir dir;
  const auto in = test::ReadFileBytes(test::Stream("prog_ipb.m2v"));
  const long pictures = test::FfmpegFrameCount(test::Stream("prog_ipb.m2v"));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> lead;
  };
  for (const Case& c : {Case{"one zero byte", {0}}, Case{"junk", {0x47, 0x11, 0x00, 0x00, 0x01, 0x20, 0x99, 0x00}},
                        Case{"a slice start code", {0, 0, 1, 1, 0x55, 0x66}}}) {
    auto bytes = c.lead;
    bytes.insert(bytes.end(), in.begin(), in.end());
    const std::string src = dir.File("lead.m2v"), out = dir.File("out.m2v");
    test::WriteFileBytes(src, bytes);
    auto r = Cli("--bitrate 1500000 " + ShellQuote(src) + " " + ShellQuote(out));
    ASSERT_EQ(r.exitCode, 0) << c.name << r.err;
    EXPECT_EQ(test::FfmpegDecodeErrors(out), "") << c.name;
    EXPECT_EQ(test::FfmpegFrameCount(out), pictures) << c.name;
  }
}

// Interrupted runs and failed writes leave nothing under the output's name.
TEST(CliTransrate, InterruptedOrFailedRunLeavesNoOutput) {
  test::TempDir dir;
  const std::string in = test::Stream("noise_hi.m2v");
  // SIGINT at once: the handler stops the run at the first piece.
  const std::string out = dir.File("int.m2v");
  auto r = test::Run("timeout -s INT 0.05 " + ShellQuote(test::CliPath()) + " transrate " + ShellQuote(in) + " " +
                     ShellQuote(out) + "; true");
  EXPECT_FALSE(test::FileExists(out) && test::ReadFileBytes(out).size() < test::ReadFileBytes(in).size() / 4);
  // A full device.
  if (test::FileExists("/dev/full")) {
    auto f = Cli(ShellQuote(in) + " /dev/full");
    EXPECT_EQ(f.exitCode, 1);
    EXPECT_NE(f.err.find("cannot write"), std::string::npos) << f.err;
  }
  // No leftover temporary files beside the outputs.
  auto ls = test::Run("ls -A " + ShellQuote(dir.Path()));
  EXPECT_EQ(ls.out.find(".part-"), std::string::npos) << ls.out;
}

// What each kind of destination gets, for the output and for --stats, on a
// run that succeeds and on one that fails (MPEG-1 input): a run never
// removes or replaces what it did not create. A link stays a link and is
// written through; a device, a pipe or standard output is written in place.
TEST(CliTransrate, DestinationsAreWrittenThroughNeverReplacedOrRemoved) {
  test::TempDir dir;
  const std::string in = test::Stream("prog_ipb.m2v"), mpeg1 = test::Stream("mpeg1.m1v");
  const std::string reference = dir.File("reference.m2v");
  ASSERT_EQ(Cli("--bitrate 1000000 --threads 1 " + ShellQuote(in) + " " + ShellQuote(reference)).exitCode, 0);
  const auto want = test::ReadFileBytes(reference);
  auto q = [](const std::string& s) { return ShellQuote(s); };
  const std::string cli = q(test::CliPath()) + " transrate --bitrate 1000000 --threads 1 ";
  auto isLink = [](const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };
  auto isCharDevice = [](const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
  };
  auto text = [](const std::string& p) {
    const auto b = test::ReadFileBytes(p);
    return std::string(b.begin(), b.end());
  };
  auto write = [](const std::string& p, const std::string& t) {
    std::ofstream(p, std::ios::binary) << t;
  };
  const std::string header = "index,frames,budget_bits,output_bits,cut_levels,over_budget,macroblocks,requantised\n";

  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string command;  // run by the shell in dir
    int exitCode;
    std::function<void(const test::CommandResult&)> check;
  };
  const std::string out = dir.File("out.m2v");
  const std::vector<Case> cases = {
      {"stats: link to a file, failed run", [&] { write(dir.File("keep.csv"), "keep\n");
         ::symlink("keep.csv", dir.File("link.csv").c_str()); },
       cli + "--stats " + q(dir.File("link.csv")) + " " + q(mpeg1) + " " + q(out), 1,
       [&](const test::CommandResult&) {
         EXPECT_TRUE(isLink(dir.File("link.csv")));
         EXPECT_EQ(text(dir.File("keep.csv")), "keep\n");
         EXPECT_FALSE(test::FileExists(out));
       }},
      {"stats: link to a file, run that succeeds", [&] { write(dir.File("keep.csv"), "keep\n");
         ::symlink("keep.csv", dir.File("link.csv").c_str()); },
       cli + "--stats " + q(dir.File("link.csv")) + " " + q(in) + " " + q(out), 0,
       [&](const test::CommandResult&) {
         EXPECT_TRUE(isLink(dir.File("link.csv")));
         EXPECT_EQ(text(dir.File("keep.csv")).rfind(header, 0), 0u);
         EXPECT_EQ(test::ReadFileBytes(out), want);
       }},
      {"stats: dangling link", [&] { ::symlink("made.csv", dir.File("dangling.csv").c_str()); },
       cli + "--stats " + q(dir.File("dangling.csv")) + " " + q(in) + " " + q(out), 0,
       [&](const test::CommandResult&) {
         EXPECT_TRUE(isLink(dir.File("dangling.csv")));
         EXPECT_EQ(text(dir.File("made.csv")).rfind(header, 0), 0u);
       }},
      {"stats: /dev/full", [] {}, cli + "--stats /dev/full " + q(in) + " " + q(out), 1,
       [&](const test::CommandResult& r) {
         EXPECT_NE(r.err.find("cannot write /dev/full"), std::string::npos) << r.err;
         EXPECT_FALSE(test::FileExists(out));
         EXPECT_TRUE(isCharDevice("/dev/full"));
       }},
      {"stats: /dev/null, failed run", [] {}, cli + "--stats /dev/null " + q(mpeg1) + " " + q(out), 1,
       [&](const test::CommandResult&) { EXPECT_TRUE(isCharDevice("/dev/null")); }},
      {"output: link to a file", [&] { write(dir.File("real.m2v"), "old");
         ::symlink("real.m2v", dir.File("out.lnk").c_str()); },
       cli + q(in) + " " + q(dir.File("out.lnk")), 0,
       [&](const test::CommandResult&) {
         EXPECT_TRUE(isLink(dir.File("out.lnk")));
         EXPECT_EQ(test::ReadFileBytes(dir.File("real.m2v")), want);
       }},
      {"output: /dev/stdout redirected to a file", [] {},
       cli + q(in) + " /dev/stdout > " + q(dir.File("redirected.m2v")), 0,
       [&](const test::CommandResult& r) {
         EXPECT_EQ(test::ReadFileBytes(dir.File("redirected.m2v")), want);
         EXPECT_NE(r.err.find("input "), std::string::npos) << "the summary goes to stderr: " << r.err;
         EXPECT_TRUE(isLink("/dev/stdout"));
       }},
      {"output: - into a pipe", [] {}, cli + q(in) + " - | cat > " + q(dir.File("piped.m2v")), 0,
       [&](const test::CommandResult&) { EXPECT_EQ(test::ReadFileBytes(dir.File("piped.m2v")), want); }},
      {"output: a FIFO", [&] { ::mkfifo(dir.File("fifo").c_str(), 0600); },
       "cat " + q(dir.File("fifo")) + " > " + q(dir.File("fromfifo.m2v")) + " & " + cli + q(in) + " " +
           q(dir.File("fifo")) + "; wait",
       0,
       [&](const test::CommandResult&) {
         EXPECT_EQ(test::ReadFileBytes(dir.File("fromfifo.m2v")), want);
         struct stat st {};
         EXPECT_TRUE(::lstat(dir.File("fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
       }},
      {"output: /dev/null, failed run", [] {}, cli + q(mpeg1) + " /dev/null", 1,
       [&](const test::CommandResult&) { EXPECT_TRUE(isCharDevice("/dev/null")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Run("rm -f " + q(dir.Path()) + "/*.csv " + q(dir.Path()) + "/out.* " + q(dir.Path()) + "/real.m2v " +
              q(dir.Path()) + "/fifo");
    c.setup();
    const auto r = test::Run(c.command);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    c.check(r);
  }
  // A device node of the run's own folder, where one can be made (as root).
  const std::string node = dir.File("nd");
  if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    auto r = Cli("--stats " + q(node) + " " + q(mpeg1) + " " + q(out));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(isCharDevice(node)) << "the device node named by --stats is gone";
  }
  auto ls = test::Run("ls -A " + q(dir.Path()));
  EXPECT_EQ(ls.out.find(".part-"), std::string::npos) << ls.out;
}

TEST(CliTransrate, UsageAndMissingInput) {
  test::TempDir dir;
  struct Case {
    std::string args;
    int exitCode;
  };
  for (const Case& c :
       {Case{"", 2}, Case{ShellQuote(test::Stream("prog_ipb.m2v")), 2}, Case{"--bitrate x a b", 2},
        Case{"--bitrate", 2}, Case{ShellQuote(dir.File("none.m2v")) + " " + ShellQuote(dir.File("o")), 1}}) {
    auto r = Cli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << r.err;
  }
}

}  // namespace
}  // namespace sv
