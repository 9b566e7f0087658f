// The video's transport and elementary buffers in a transport stream, on
// muxes whose verdict follows from how ffmpeg made them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check/TransportBuffer.h"
#include "common/StreamFixtures.h"
#include "common/TestData.h"

namespace sv {
namespace {

using test::ShellQuote;

std::vector<TCheckProblem> Check(const std::string& path, const char* rule) {
  test::TLoadedStream s;
  test::LoadStream(path, s);
  std::vector<TCheckProblem> found;
  if (!s.file.InContainer()) return found;
  for (const TCheckProblem& p : CheckTransportBuffer(*s.file.Container(), s.summary, s.table))
    if (p.rule == rule) found.push_back(p);
  return found;
}

std::string Mux(const test::TempDir& dir, const std::string& name, const std::string& options) {
  const std::string path = dir.File(name);
  const auto r = test::Run("ffmpeg -nostdin -v error -y -fflags +genpts -r 25 -i " +
                           ShellQuote(test::Stream("prog_ipb.m2v")) + " -c copy -f mpegts " + options + " " +
                           ShellQuote(path));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return path;
}

// Main@Main's TB drains at 1.2 x 15 Mbit/s = 2.25 MB/s. Packets that
// arrive back to back at 40 Mbit/s (37.6 us each) leave 188 - 84.6 = 103.4
// bytes each: the fifth in a row from empty passes 512 (517 bytes), the
// fourth does not (414). At 3 Mbit/s no packet can fill it.
TEST(TransportBuffer, OverflowsWhenPacketsComeFasterThanItDrains) {
  test::TempDir dir;
  EXPECT_TRUE(Check(test::Stream("cbr.ts"), "tb-overflow").empty());
  const std::string fast = Mux(dir, "fast.ts", "-muxrate 40M");
  const std::vector<std::uint8_t> bytes = test::ReadFileBytes(fast);
  std::int64_t first = -1;
  for (std::size_t k = 0; k * 188 + 3 <= bytes.size() && first < 0; ++k)
    if ((((bytes[k * 188 + 1] & 0x1F) << 8) | bytes[k * 188 + 2]) == 0x100) first = static_cast<std::int64_t>(k);
  ASSERT_GE(first, 0);
  for (int k = 0; k < 5; ++k)  // the first video packets come back to back
    ASSERT_EQ((((bytes[static_cast<std::size_t>(first + k) * 188 + 1] & 0x1F) << 8) |
               bytes[static_cast<std::size_t>(first + k) * 188 + 2]),
              0x100);
  const auto overflows = Check(fast, "tb-overflow");
  ASSERT_FALSE(overflows.empty());
  EXPECT_EQ(overflows[0].fileOffset, (first + 4) * 188) << overflows[0].message;
  EXPECT_NE(overflows[0].message.find("Packet " + std::to_string(first + 4) + ":"), std::string::npos);
}

// Video bytes (PES payload of PID 0x100) carried by each packet up to and
// including packet k, read straight from the file.
std::vector<std::int64_t> VideoBytesSoFar(const std::vector<std::uint8_t>& ts) {
  std::vector<std::int64_t> out;
  std::int64_t sum = 0;
  for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const std::uint8_t* p = ts.data() + at;
    if ((((p[1] & 0x1F) << 8) | p[2]) == 0x100 && (p[3] & 0x10)) {
      std::size_t payload = 4;
      if (p[3] & 0x20) payload += 1 + p[4];
      if ((p[1] & 0x40) && payload + 9 <= 188) payload += 9 + p[payload + 8];  // a PES header
      sum += static_cast<std::int64_t>(188 - std::min<std::size_t>(payload, 188));
    }
    out.push_back(sum);
  }
  return out;
}

// MB and EB together hold VBVmax + BSmux + BSoh: for Main@Main 1835008 bits
// + (4 ms + 1/750 s) x 18 Mbit/s = 229376 + 12000 bytes, whatever
// vbv_buffer_size says. With a 5 s mux delay the whole 2 s stream arrives
// before its first decoding time, so the packet whose payload passes that
// sum overflows MB; ffmpeg's usual 0.7 s of this 1.7 Mbit/s stream fits.
TEST(TransportBuffer, MultiplexBufferOverflowsWhenTheVideoComesTooFarAhead) {
  test::TempDir dir;
  EXPECT_TRUE(Check(Mux(dir, "usual.ts", ""), "mb-overflow").empty());
  EXPECT_TRUE(Check(test::Stream("cbr.ts"), "mb-overflow").empty());
  const std::string early = Mux(dir, "early.ts", "-muxdelay 5");
  const auto sums = VideoBytesSoFar(test::ReadFileBytes(early));
  const auto first = std::find_if(sums.begin(), sums.end(), [](std::int64_t n) { return n > 229376 + 12000; });
  ASSERT_NE(first, sums.end());
  const auto found = Check(early, "mb-overflow");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].fileOffset, (first - sums.begin()) * 188) << found[0].message;
  // ffmpeg sends each picture its mux delay ahead of its DTS.
  const auto at = found[0].message.find("comes up to ");
  ASSERT_NE(at, std::string::npos) << found[0].message;
  EXPECT_NEAR(std::stod(found[0].message.substr(at + 12)), 5.0, 0.05) << found[0].message;
}

// With no mux delay, each picture's PES is sent at its own decoding time,
// so every picture's last byte comes after it; ffmpeg's usual delay (and
// the constant-rate fixture) leave none late.
TEST(TransportBuffer, PicturesThatArriveAfterTheirDecodingTime) {
  test::TempDir dir;
  EXPECT_TRUE(Check(test::Stream("av.ts"), "eb-underflow").empty());
  EXPECT_TRUE(Check(test::Stream("cbr.ts"), "eb-underflow").empty());
  const std::string late = Mux(dir, "late.ts", "-muxdelay 0 -muxpreload 0");
  const auto found = Check(late, "eb-underflow");
  const auto frames = test::Run("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                "stream=nb_read_packets -of csv=p=0 " + ShellQuote(late));
  EXPECT_EQ(found.size(), static_cast<std::size_t>(std::stoul(frames.out)));
  for (std::size_t n = 0; n < found.size(); ++n) EXPECT_EQ(found[n].picture, static_cast<std::int64_t>(n));
}

}  // namespace
}  // namespace sv
