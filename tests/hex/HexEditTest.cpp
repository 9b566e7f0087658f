// The Hex Edit grid's cell rules, changed-cell list and saving, on small
// hand-made files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "hex/HexEditUtil.h"
#include "platform/DebugOutput.h"
#include "platform/FileStream.h"

namespace {

using sv::THexEditModel;
using sv::test::TempDir;

std::vector<std::uint8_t> Bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(0x30 + i);
  return v;
}

struct Fixture {
  TempDir dir;
  std::string path;
  sv::FileStream stream;
  THexEditModel model;

  Fixture(const std::vector<std::uint8_t>& content, std::int64_t offset, std::int64_t length,
          sv::FileStream::Mode mode = sv::FileStream::Mode::ReadWrite) {
    path = dir.File("s.m2v");
    sv::test::WriteFileBytes(path, content);
    EXPECT_TRUE(stream.Open(path, mode));
    EXPECT_TRUE(model.Load(stream, offset, length));
  }
  // Types text into a cell and moves on to another cell, as the grid does.
  void Type(int col, int row, const std::string& text) {
    model.SelectCell(col, row);
    model.SetEditText(col, row, text);
  }
  void Leave() { model.SelectCell(1, 1); }
};

TEST(HexEditCells, ValueOfCellText) {
  const std::pair<const char*, int> cases[] = {
      {"A ", 0xA0}, {" A", 0x0A}, {"  ", 0}, {"00", 0}, {"FF", 0xFF}, {"5 ", 0x50}, {"G1", -1}, {"A", -1},
  };
  for (auto [text, value] : cases) EXPECT_EQ(sv::HexCellValue(text), value) << text;
}

TEST(HexEditCells, GridLayout) {
  // 17 bytes at offset 0x20: two rows, the second with one byte.
  auto content = Bytes(64);
  content[0x20] = 0x13;  // shown as "."
  content[0x21] = 0x14;  // shown as itself
  Fixture f(content, 0x20, 17);
  EXPECT_EQ(f.model.RowCount(), 3);
  EXPECT_EQ(f.model.Cell(0, 0), "");
  EXPECT_EQ(f.model.Cell(0, 1), "0x0000000000000020");
  EXPECT_EQ(f.model.Cell(0, 2), "0x0000000000000030");
  EXPECT_EQ(f.model.Cell(1, 1), "13");
  EXPECT_EQ(f.model.Cell(16, 1), "5F");
  EXPECT_EQ(f.model.Cell(1, 2), "60");
  EXPECT_EQ(f.model.Cell(17, 1), std::string(".\x14") + "RSTUVWXYZ[\\]^_");
  EXPECT_EQ(f.model.Cell(17, 2), "`");
  EXPECT_TRUE(f.model.Selectable(1, 2));
  for (int col = 2; col <= 16; ++col) {
    EXPECT_EQ(f.model.Cell(col, 2), "");
    EXPECT_FALSE(f.model.Selectable(col, 2)) << col;
  }
  EXPECT_FALSE(f.model.Selectable(17, 1));
  EXPECT_FALSE(f.model.SelectCell(17, 1));
}

TEST(HexEditCells, RangePastEndOfFileLeavesEmptyCellsThatTakeNoInput) {
  Fixture f(Bytes(20), 16, 32);
  EXPECT_EQ(f.model.ReadCount(), 4);
  EXPECT_EQ(f.model.RowCount(), 3);
  EXPECT_EQ(f.model.Cell(4, 1), "43");
  EXPECT_EQ(f.model.Cell(5, 1), "");
  EXPECT_EQ(f.model.Cell(1, 2), "");
  f.model.SetEditText(5, 1, "77");
  EXPECT_EQ(f.model.Cell(5, 1), "");
  EXPECT_TRUE(f.model.ChangedCells().empty());
}

TEST(HexEditCells, TypingRules) {
  struct Case {
    const char* typed;
    const char* whileEditing;  // the cell after the editor's text changed
    const char* afterLeaving;  // after the grid moved to another cell
    int value;
  };
  const Case cases[] = {
      {"5", "50", "50", 0x50},  {"5 ", "5 ", "50", 0x50}, {" 5", " 5", "05", 0x05}, {"G1", "00", "00", 0x00},
      {"G", "00", "00", 0x00},  {"1G", "10", "10", 0x10}, {"", "00", "00", 0x00},   {"  ", "00", "00", 0x00},
      {"ab", "AB", "AB", 0xAB}, {"a", "A0", "A0", 0xA0},  {"c ", "C ", "C0", 0xC0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Fixture f(std::vector<std::uint8_t>(32, 0x11), 0, 32);
    f.Type(3, 2, c.typed);
    EXPECT_EQ(f.model.Cell(3, 2), c.whileEditing);
    f.Leave();
    EXPECT_EQ(f.model.Cell(3, 2), c.afterLeaving);
    ASSERT_EQ(f.model.ChangedCells().size(), 1u);
    EXPECT_EQ(f.model.ChangedCells()[0].Value, c.value);
    EXPECT_EQ(f.model.Cell(17, 2)[2], c.value < 0x14 ? '.' : static_cast<char>(c.value));
  }
}

TEST(HexEditCells, ChangedListFollowsEveryEdit) {
  Fixture f(Bytes(48), 0, 48);
  f.Type(2, 1, "AA");  // 0x31 -> 0xAA
  f.Type(1, 3, "BB");
  f.Type(2, 1, "CC");  // changed again: same entry, new value
  ASSERT_EQ(f.model.ChangedCells().size(), 2u);
  EXPECT_EQ(f.model.ChangedCells()[0].Col, 2);
  EXPECT_EQ(f.model.ChangedCells()[0].Row, 1);
  EXPECT_EQ(f.model.ChangedCells()[0].Value, 0xCC);
  EXPECT_EQ(f.model.ChangedCells()[1].Row, 3);
  EXPECT_TRUE(f.model.IsChanged(2, 1));
  // Back to the original value: the entry (and the red mark) goes.
  f.Type(2, 1, "31");
  EXPECT_FALSE(f.model.IsChanged(2, 1));
  ASSERT_EQ(f.model.ChangedCells().size(), 1u);
  f.Type(1, 3, "50");
  EXPECT_TRUE(f.model.ChangedCells().empty());
}

TEST(HexEditSave, WritesOnlyChangedBytesInPlace) {
  auto content = Bytes(100);
  Fixture f(content, 0x10, 40);
  f.Type(1, 1, "FF");   // offset 0x10
  f.Type(16, 2, "00");  // offset 0x2F
  f.Type(8, 3, "7");    // offset 0x37, value 0x70
  f.Type(3, 1, "AB");
  f.Type(3, 1, "42");  // back to the original (byte 0x12 is 0x42): not written
  ASSERT_TRUE(f.model.SaveChanges(f.stream));
  EXPECT_EQ(f.model.WrittenCount(), 3);
  content[0x10] = 0xFF;
  content[0x2F] = 0x00;
  content[0x37] = 0x70;
  EXPECT_EQ(sv::test::ReadFileBytes(f.path), content);
}

TEST(HexEditSave, ReadOnlyStreamWritesNothing) {
  const auto content = Bytes(64);
  Fixture f(content, 0, 64, sv::FileStream::Mode::ReadOnly);
  f.Type(1, 1, "FF");
  sv::DebugCapture cap;
  EXPECT_FALSE(f.model.SaveChanges(f.stream));
  EXPECT_EQ(f.model.WrittenCount(), 0);
  EXPECT_EQ(cap.Lines(), std::vector<std::string>{"kvr: Error in THexEditForm.SaveChanges call..."});
  EXPECT_EQ(sv::test::ReadFileBytes(f.path), content);
}

TEST(HexEditSave, FailureStopsAndKeepsEarlierBytesAndLength) {
  // The file shrank after the grid was filled: the bytes now past its end
  // must not be written (that would lengthen the file).
  auto content = Bytes(64);
  Fixture f(content, 0, 64);
  f.Type(1, 1, "EE");  // offset 0
  f.Type(1, 4, "DD");  // offset 48: gone after the cut
  f.Type(2, 1, "CC");  // offset 1: after the failure, not written
  std::filesystem::resize_file(f.path, 40);
  sv::DebugCapture cap;
  EXPECT_FALSE(f.model.SaveChanges(f.stream));
  EXPECT_EQ(f.model.WrittenCount(), 1);
  EXPECT_TRUE(cap.Contains("kvr: Error in THexEditForm.SaveChanges call..."));
  const auto now = sv::test::ReadFileBytes(f.path);
  ASSERT_EQ(now.size(), 40u);
  EXPECT_EQ(now[0], 0xEE);
  EXPECT_EQ(now[1], content[1]);
}

}  // namespace
