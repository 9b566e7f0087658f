// Go To and the next/previous commands against a byte-by-byte scan of the
// stream (pictures, their coding type, group headers).
#include <gtest/gtest.h>

#include "common/TestData.h"
#include "document/Navigation.h"
#include "platform/FileStream.h"

namespace sv {
namespace {

// Finds the expected offsets by a plain byte scan, independent of the navigation code under test.
// Each list holds start code offsets in ascending file order.
struct Oracle {
  std::vector<std::int64_t> pictures, iPictures, gops;
  explicit Oracle(const std::vector<std::uint8_t>& b) {
    // The bound keeps b[p + 5] readable for the coding type. Adding to p rather than subtracting
    // from size() avoids unsigned wraparound on inputs under six bytes.
    for (std::size_t p = 0; p + 6 <= b.size(); ++p) {
      if (b[p] != 0 || b[p + 1] != 0 || b[p + 2] != 1) continue;
      if (b[p + 3] == 0x00) {
        pictures.push_back(static_cast<std::int64_t>(p));
        if (((b[p + 5] >> 3) & 7) == 1) iPictures.push_back(static_cast<std::int64_t>(p));
      } else if (b[p + 3] == 0xB8) {
        gops.push_back(static_cast<std::int64_t>(p));
      }
    }
  }
};

TEST(Navigation, ParseGoTo) {
  using K = TGoToTarget::Kind;
  struct Case {
    const char* text;
    bool ok;
    K kind;
    std::int64_t value;
    double seconds;
  };
  for (const Case& c :
       {Case{"123456", true, K::Offset, 123456, 0}, Case{"0x3A7CF", true, K::Offset, 0x3A7CF, 0},
        Case{" 0X10 ", true, K::Offset, 16, 0}, Case{"#5000", true, K::Picture, 5000, 0},
        Case{"12.5s", true, K::Time, 0, 12.5}, Case{"1:02.5", true, K::Time, 0, 62.5},
        Case{"1:00:02", true, K::Time, 0, 3602}, Case{"", false, K::Offset, 0, 0}, Case{"#", false, K::Offset, 0, 0},
        Case{"0x", false, K::Offset, 0, 0}, Case{"12ab", false, K::Offset, 0, 0}, Case{"-5", false, K::Offset, 0, 0},
        Case{"1:2:3:4", false, K::Offset, 0, 0}, Case{"xs", false, K::Offset, 0, 0}}) {
    const auto g = ParseGoTo(c.text);
    EXPECT_EQ(g.has_value(), c.ok) << c.text;
    // Rejected texts have no target to compare, and a failed parse must not be dereferenced below.
    if (!g || !c.ok) continue;
    EXPECT_EQ(g->kind, c.kind) << c.text;
    // Only the field belonging to the kind is compared; "1:02.5" is 60 + 2.5 = 62.5 seconds.
    if (c.kind == K::Time)
      EXPECT_DOUBLE_EQ(g->seconds, c.seconds) << c.text;
    else
      EXPECT_EQ(g->value, c.value) << c.text;
  }
}

TEST(Navigation, TargetsAreThePacketsTheScanFinds) {
  const std::string path = test::Stream("prog_ipb.m2v");
  const Oracle o(test::ReadFileBytes(path));
  ASSERT_GT(o.iPictures.size(), 2u);
  FileStream file;
  ASSERT_TRUE(file.Open(path, FileStream::Mode::ReadOnly));
  // The parse result is dereferenced unchecked, so pass only texts that ParseGoTo accepts.
  auto go = [&](const char* text) { return FindGoToTarget(file, *ParseGoTo(text)); };
  EXPECT_EQ(go("#0"), o.pictures[0]);
  EXPECT_EQ(go("#17"), o.pictures[17]);
  // A picture number past the end yields -1, not the last picture.
  EXPECT_EQ(go("#999999"), -1);
  // An offset inside a packet lands on that packet.
  EXPECT_EQ(go(std::to_string(o.pictures[3] + 1).c_str()), o.pictures[3]);
  EXPECT_EQ(go(std::to_string(o.pictures[3]).c_str()), o.pictures[3]);
  for (std::size_t i = 0; i + 1 < o.iPictures.size(); ++i) {
    EXPECT_EQ(FindNextPacket(file, o.iPictures[i], TJumpKind::IPicture), o.iPictures[i + 1]);
    EXPECT_EQ(FindPreviousPacket(file, o.iPictures[i + 1], TJumpKind::IPicture), o.iPictures[i]);
  }
  EXPECT_EQ(FindNextPacket(file, o.iPictures.back(), TJumpKind::IPicture), -1);
  EXPECT_EQ(FindPreviousPacket(file, o.iPictures.front(), TJumpKind::IPicture), -1);
  // Two group headers are needed for gops[1] to exist.
  ASSERT_GT(o.gops.size(), 1u);
  EXPECT_EQ(FindNextPacket(file, o.gops[0], TJumpKind::GroupOfPictures), o.gops[1]);
  EXPECT_EQ(FindPreviousPacket(file, o.gops[1], TJumpKind::GroupOfPictures), o.gops[0]);
}

}  // namespace
}  // namespace sv
