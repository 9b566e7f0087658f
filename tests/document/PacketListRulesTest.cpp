// The packet list's key rules and file scroll bar rules, pressed and clicked
// without a widget.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>

#include "common/TestData.h"
#include "document/DocFixtures.h"
#include "document/StreamDocument.h"

namespace sv {
namespace {

class ListRules : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::RecordingView view;
  StreamDocument doc;
  test::BuiltStream s;

  void Open(int packets, std::int32_t rows) {
    s = test::MakeStream(dir.File("list.m2v"), packets);
    view.rows = rows;
    doc.SetView(&view);
    ASSERT_TRUE(doc.LoadFile(s.path));
  }
  // Index of the window's first packet in the built stream, -1 when empty.
  int First() const {
    if (doc.PackCount() == 0) return -1;
    auto it = std::find(s.offsets.begin(), s.offsets.end(), doc.Pack(0).Offset);
    return it == s.offsets.end() ? -2 : static_cast<int>(it - s.offsets.begin());
  }
  std::int32_t BarFor(int index) const {
    return static_cast<std::int32_t>(s.offsets[static_cast<std::size_t>(index)] / 100);
  }
};

struct KeyCase {
  const char* name;
  int windowAt;  // index of the packet the window starts with
  ListKey key;
  std::int32_t selectedRow;
  int expectedFirst;
  bool scrolls;  // the bar and the recorded position follow the new window
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyRules : public ListRules, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyRules, MoveTheWindowAndTheBar) {
  const KeyCase& c = GetParam();
  Open(40, 10);
  doc.RefreshPosition(s.offsets[static_cast<std::size_t>(c.windowAt)]);
  const std::int32_t barBefore = doc.ScrollBar().Position;
  view.steps.clear();
  doc.ListView1KeyDown(c.key, c.selectedRow);
  EXPECT_EQ(First(), c.expectedFirst);
  if (c.scrolls) {
    EXPECT_EQ(doc.ScrollBar().Position, BarFor(c.expectedFirst));
    EXPECT_EQ(doc.LastScrollPos(), BarFor(c.expectedFirst));
    EXPECT_EQ(view.bar.Position, doc.ScrollBar().Position);
  } else {
    EXPECT_EQ(doc.ScrollBar().Position, barBefore);
  }
  const bool known = c.key != ListKey::Other && c.selectedRow >= 0;
  EXPECT_EQ(std::count(view.steps.begin(), view.steps.end(), "repaint"), known ? 1 : 0);
  EXPECT_EQ(view.busyDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyRules,
                         ::testing::Values(KeyCase{"up_on_row0_at_file_start", 0, ListKey::Up, 0, 0, true},
                                           KeyCase{"page_up_at_file_start", 0, ListKey::PageUp, 4, 0, true},
                                           KeyCase{"up_on_row0", 5, ListKey::Up, 0, 4, true},
                                           KeyCase{"up_on_row3", 5, ListKey::Up, 3, 5, false},
                                           KeyCase{"down_on_last_row", 5, ListKey::Down, 9, 6, true},
                                           KeyCase{"down_on_row8", 5, ListKey::Down, 8, 5, false},
                                           KeyCase{"down_at_file_end_not_full", 35, ListKey::Down, 4, 35, false},
                                           KeyCase{"page_up", 20, ListKey::PageUp, 2, 10, true},
                                           KeyCase{"page_up_near_start", 5, ListKey::PageUp, 2, 0, true},
                                           KeyCase{"page_down", 5, ListKey::PageDown, 0, 15, true},
                                           KeyCase{"home", 20, ListKey::Home, 6, 0, true},
                                           KeyCase{"end", 0, ListKey::End, 6, 30, true},
                                           KeyCase{"no_selection", 5, ListKey::PageDown, -1, 5, false},
                                           KeyCase{"other_key", 5, ListKey::Other, 0, 5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListRules, PageDownWithAWindowThatIsNotFullPutsTheBarBack) {
  Open(40, 10);
  doc.ListView1KeyDown(ListKey::End, 0);
  ASSERT_EQ(First(), 30);
  doc.RefreshPosition(s.offsets[33]);  // the end of the file is in view
  const std::int32_t recorded = doc.LastScrollPos();
  doc.SetScrollBarPosition(recorded + 3);
  doc.ListView1KeyDown(ListKey::PageDown, 2);
  EXPECT_EQ(First(), 33);
  EXPECT_EQ(doc.ScrollBar().Position, recorded);
}

// A sequence end code directly followed by another packet start is a bare
// 4-byte packet: Down keeps a window that starts with one, Page Down starts
// the next page with one.
TEST_F(ListRules, BareFourBytePackets) {
  const std::string path = dir.File("bare.m2v");
  test::Bytes all;
  std::vector<std::int64_t> at;
  auto add = [&](const test::Bytes& p) {
    at.push_back(static_cast<std::int64_t>(all.size()));
    all.insert(all.end(), p.begin(), p.end());
  };
  add(test::CodePacket(0xB7, 4));
  add(test::CodePacket(0xB3, 300));
  add(test::PicturePacket(1, 0, 300));
  add(test::CodePacket(0xB7, 4));
  add(test::CodePacket(0xB3, 300));
  add(test::PicturePacket(1, 0, 300));
  test::WriteSparse(path, static_cast<std::int64_t>(all.size()), {{0, all}});
  view.rows = 3;
  doc.SetView(&view);
  ASSERT_TRUE(doc.LoadFile(path));
  ASSERT_EQ(doc.Pack(0).Length, 4);
  doc.ListView1KeyDown(ListKey::Down, 2);
  EXPECT_EQ(doc.Pack(0).Offset, 0);
  doc.RefreshPosition(at[1]);  // window 1..3, its last packet the bare code
  doc.ListView1KeyDown(ListKey::PageDown, 0);
  EXPECT_EQ(doc.Pack(0).Offset, at[3]);
  EXPECT_EQ(doc.LastScrollPos(), at[4] / 100);
  doc.RefreshPosition(0);
  doc.ListView1KeyDown(ListKey::PageDown, 0);
  EXPECT_EQ(doc.Pack(0).Offset, at[3]);
}

struct ScrollCase {
  const char* name;
  int windowAt;       // reached with Down/Up keys so the bar records it
  std::int32_t move;  // bar movement by the platform, 0 for a click on the thumb
  int expectedFirst;
};
void PrintTo(const ScrollCase& c, std::ostream* os) { *os << c.name; }

// Packet i starts at 900 i + 37 i (i - 1) / 2: from packet 5 (bar 48) a drag by
// 200 lands at 24,800, and the first packet at or after it is packet 20.
class ScrollRules : public ListRules, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(ScrollRules, ArrowsPagesAndDrags) {
  const ScrollCase& c = GetParam();
  Open(40, 10);
  doc.RefreshPosition(s.offsets[static_cast<std::size_t>(c.windowAt)]);
  doc.ListView1KeyDown(ListKey::Up, 0);  // records the bar for the packet before
  doc.ListView1KeyDown(ListKey::Down, 9);
  ASSERT_EQ(First(), c.windowAt);
  view.steps.clear();
  doc.SetScrollBarPosition(doc.ScrollBar().Position + c.move);
  doc.MyScrollMouseDown();
  EXPECT_EQ(First(), c.expectedFirst);
  EXPECT_EQ(doc.LastScrollPos(), BarFor(c.expectedFirst));
  for (const char* step : {"clearSelection", "clearSlices", "clearHex", "repaint"})
    EXPECT_NE(std::find(view.steps.begin(), view.steps.end(), step), view.steps.end()) << step;
  EXPECT_EQ(std::find(view.steps.begin(), view.steps.end(), "clearDetails"), view.steps.end());
}

INSTANTIATE_TEST_SUITE_P(Cases, ScrollRules,
                         ::testing::Values(ScrollCase{"arrow_up", 5, -1, 4}, ScrollCase{"arrow_down", 5, 1, 6},
                                           ScrollCase{"page_up", 15, -10, 5}, ScrollCase{"page_down", 5, 10, 15},
                                           ScrollCase{"thumb_click", 5, 0, 5}, ScrollCase{"drag", 5, 200, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListRules, ScrollDownWhenTheWindowIsNotFullPutsTheBarBack) {
  Open(40, 10);
  doc.ListView1KeyDown(ListKey::End, 0);
  doc.RefreshPosition(s.offsets[34]);
  const std::int32_t recorded = doc.LastScrollPos();
  for (std::int32_t move : {1, 10}) {
    doc.SetScrollBarPosition(recorded + move);
    doc.MyScrollMouseDown();
    EXPECT_EQ(First(), 34);
    EXPECT_EQ(doc.ScrollBar().Position, recorded);
  }
}

TEST_F(ListRules, DragToTheEndShowsTheLastPacketBeforeTheEnd) {
  Open(40, 10);
  doc.SetScrollBarPosition(doc.ScrollBar().Max + 50);  // the bar keeps it in range
  EXPECT_EQ(doc.ScrollBar().Position, doc.ScrollBar().Max);
  doc.MyScrollMouseDown();
  EXPECT_EQ(First(), 39);
  EXPECT_EQ(doc.PackCount(), 1);
}

// With packets shorter than 100 bytes a click on the thumb can land on a
// packet before the current first one.
TEST_F(ListRules, ThumbClickCanMoveBackToAnEarlierPacket) {
  const std::string path = dir.File("small.m2v");
  test::Bytes all;
  for (int i = 0; i < 20; ++i) {
    auto p = test::CodePacket(i % 2 ? 0xB8 : 0xB3, 30);
    all.insert(all.end(), p.begin(), p.end());
  }
  test::WriteSparse(path, static_cast<std::int64_t>(all.size()), {{0, all}});
  view.rows = 4;
  doc.SetView(&view);
  ASSERT_TRUE(doc.LoadFile(path));
  doc.RefreshPosition(120);
  doc.ListView1KeyDown(ListKey::Down, 3);  // window from 150, bar 1
  ASSERT_EQ(doc.Pack(0).Offset, 150);
  ASSERT_EQ(doc.LastScrollPos(), 1);
  doc.MyScrollMouseDown();
  EXPECT_EQ(doc.Pack(0).Offset, 120);
}

TEST_F(ListRules, KeyReleaseAndClickShowTheSelectedRowsDetails) {
  Open(12, 5);
  doc.ListView1KeyUp(3);
  EXPECT_EQ(doc.Details().Offset, s.offsets[3]);
  doc.ListView1MouseDown(1);
  EXPECT_EQ(doc.Details().Offset, s.offsets[1]);
  view.steps.clear();
  doc.ListView1MouseDown(-1);
  EXPECT_TRUE(view.steps.empty());
  doc.ListView1KeyUp(7);  // a row without a packet
  EXPECT_EQ(view.steps, (std::vector<std::string>{"clearDetails", "clearSlices"}));
}

}  // namespace
}  // namespace sv
