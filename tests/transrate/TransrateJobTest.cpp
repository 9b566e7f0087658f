// The whole-file transrate run shared by the CLI and the program: a run that
// does not go through leaves nothing under the output's name and says why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "TransrateTestUtil.h"
#include "common/TestData.h"
#include "platform/FileStream.h"
#include "transrate/TransrateJob.h"

namespace sv {
namespace {

bool NoPartFiles(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".part-") != std::string::npos) return false;
  return true;
}

TEST(TransrateJob, RunThatDoesNotGoThroughLeavesNoOutput) {
  test::TempDir dir;
  // Three pieces' worth: the same stream again and again.
  const auto one = test::ReadFileBytes(test::Stream("noise_hi.m2v"));
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < 3 * static_cast<std::size_t>(TTransrateOptions::kPieceSize))
    bytes.insert(bytes.end(), one.begin(), one.end());
  struct Case {
    const char* name;
    TTransrateResult::Status status;
    const char* said;
  };
  for (const Case& c : {Case{"shrinks", TTransrateResult::Status::Failed, "shrank while it was read"},
                        Case{"cancelled", TTransrateResult::Status::Cancelled, ""}}) {
    const std::string in = dir.File("in.m2v"), out = dir.File("out.m2v");
    test::WriteFileBytes(in, bytes);
    FileStream input;
    ASSERT_TRUE(input.Open(in, FileStream::Mode::ReadOnly));
    std::atomic<bool> cancel{false};
    TTransrateHooks hooks;
    hooks.cancel = &cancel;
    // After the first piece: another program cuts the file short, or the
    // user cancels.
    hooks.progress = [&](std::int64_t) {
      if (std::string(c.name) == "shrinks")
        ASSERT_EQ(::truncate(in.c_str(), TTransrateOptions::kPieceSize + 1000), 0);
      else
        cancel = true;
    };
    TTransrateOptions options;
    options.bitrate = 1500000;
    const TTransrateResult r = RunTransrate(input, out, options, hooks);
    EXPECT_EQ(static_cast<int>(r.status), static_cast<int>(c.status)) << c.name;
    EXPECT_NE(r.error.find(c.said), std::string::npos) << c.name << ": " << r.error;
    EXPECT_FALSE(test::FileExists(out)) << c.name;
    EXPECT_TRUE(NoPartFiles(dir.Path())) << c.name;
  }
}

// A run that goes through puts the output in place, replacing an older file
// of that name only then, and reports what the driver counted.
TEST(TransrateJob, SuccessReplacesTheOutputAtTheEnd) {
  test::TempDir dir;
  const std::string out = dir.File("out.m2v");
  test::WriteFileBytes(out, {1, 2, 3});
  FileStream input;
  ASSERT_TRUE(input.Open(test::Stream("prog_ipb.m2v"), FileStream::Mode::ReadOnly));
  bool oldStillThere = true;
  TTransrateHooks hooks;
  hooks.progress = [&](std::int64_t) { oldStillThere &= test::ReadFileBytes(out).size() == 3; };
  TTransrateOptions options;
  options.bitrate = 1000000;
  const TTransrateResult r = RunTransrate(input, out, options, hooks);
  ASSERT_EQ(static_cast<int>(r.status), static_cast<int>(TTransrateResult::Status::Done)) << r.error;
  EXPECT_TRUE(oldStillThere);
  EXPECT_EQ(static_cast<std::int64_t>(test::ReadFileBytes(out).size()), r.bytesWritten);
  EXPECT_EQ(r.framesOut, test::FfmpegFrameCount(test::Stream("prog_ipb.m2v")));
  EXPECT_TRUE(NoPartFiles(dir.Path()));
  EXPECT_EQ(test::FfmpegDecodeErrors(out), "");
}

// The floor the dialog warns with is never above what the rank method
// reaches with every level cut, nor above any rate it reaches when asked
// for more; and it is below the input's own rate.
TEST(TransrateJob, FloorIsWhatCuttingEverythingReaches) {
  test::TempDir dir;
  for (const char* name : {"noise_hi.m2v", "prog_ipb.m2v"}) {
    FileStream input;
    ASSERT_TRUE(input.Open(test::Stream(name), FileStream::Mode::ReadOnly));
    const TTransrateFloor floor = EstimateTransrateFloor(input);
    ASSERT_TRUE(floor.known) << name;
    EXPECT_GT(floor.bitrate, 0) << name;
    for (std::int64_t rate : {std::int64_t{1}, std::int64_t{100000}, std::int64_t{1000000}}) {
      TTransrateOptions options;
      options.method = TTransrateMethod::Rank;
      options.bitrate = rate;
      const TTransrateResult r = RunTransrate(input, dir.File("out.m2v"), options);
      ASSERT_EQ(static_cast<int>(r.status), static_cast<int>(TTransrateResult::Status::Done)) << r.error;
      EXPECT_LE(floor.bitrate, r.AchievedBitrate() + 1) << name << " at " << rate;
    }
    const double inputRate = static_cast<double>(test::ReadFileBytes(test::Stream(name)).size()) * 8 / floor.seconds;
    EXPECT_LT(floor.bitrate, inputRate) << name;
    EXPECT_GE(static_cast<double>(floor.Suggested()), floor.bitrate * 1.1) << name;
    EXPECT_EQ(floor.Suggested() % 100000, 0) << name;
  }
  // Stopped before the end: nothing known.
  FileStream input;
  ASSERT_TRUE(input.Open(test::Stream("noise_hi.m2v"), FileStream::Mode::ReadOnly));
  std::atomic<bool> cancel{true};
  TTransrateHooks hooks;
  hooks.cancel = &cancel;
  EXPECT_FALSE(EstimateTransrateFloor(input, hooks).known);
}

// Groups over their own share are a warning only when the output as a
// whole is over the rate too; otherwise a note says the others made up.
TEST(TransrateJob, OverBudgetGroupsWarnOnlyWhenTheWholeIsOver) {
  struct Case {
    std::int64_t over, written;
    bool warning, note;
  };
  for (const Case& c : {Case{0, 1000, false, false}, Case{3, 1000, false, true}, Case{3, 2000, true, false}}) {
    TTransrateResult r;
    r.groups = 10;
    r.overBudgetGroups = c.over;
    r.bytesWritten = c.written;
    r.seconds = 1;
    // 1000 bytes in a second is 8000 bit/s; asked for 12000.
    EXPECT_EQ(r.Warnings(12000).find("over budget") != std::string::npos, c.warning) << c.over << " " << c.written;
    EXPECT_EQ(!r.Notes(12000).empty(), c.note) << c.over << " " << c.written;
  }
}

TEST(TransrateJob, BitratesAsPeopleWriteThem) {
  struct Case {
    const char* text;
    std::int64_t want;  // -1: refused
  };
  for (const Case& c :
       {Case{"4000000", 4000000}, Case{"4M", 4000000}, Case{"4.5 Mbit/s", 4500000}, Case{"800k", 800000},
        Case{"800 kbps", 800000}, Case{"1,500,000", 1500000}, Case{"1.2e6", 1200000}, Case{"5 Mb/s", 5000000},
        Case{"300000000 bit/s", 300000000}, Case{"", -1}, Case{"M", -1}, Case{"-4M", -1}, Case{"4 MB", -1},
        Case{"0", -1}, Case{"four", -1}, Case{"4M4", -1}}) {
    const auto v = ParseBitrate(c.text);
    EXPECT_EQ(v ? *v : -1, c.want) << c.text;
  }
}

}  // namespace
}  // namespace sv
