/*
 * Keeps an editable hex picture of a byte range in memory and writes edited bytes back to a
 * stream. Load fills two parallel buffers, the bytes as read and two characters per byte, and
 * ByteIndex locates a grid cell in both. Typed text goes through SetEditText, which normalises the
 * characters and hands the value to AddChangedCell; that compares it with the byte as read and
 * updates the change list. SaveChanges works from that list alone, not from the characters. Load
 * has to come first, since until then no cell holds a byte.
 */
#include "hex/HexEditUtil.h"

#include <algorithm>
#include <cctype>

#include "bitstream/StringUtils.h"
#include "platform/FileStream.h"
#include "platform/Guard.h"

namespace sv {
namespace {

constexpr int kBytesPerRow = 16;

// Lower-case digits fail here, so SetEditText converts to upper case before asking. A blank
// passes, which lets a half-typed cell such as "A " be stored.
bool ValidCellChar(char c) { return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

int DigitValue(char c) {
  if (c == ' ') return 0;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The hex displays' byte-to-character rule.
char DisplayChar(std::uint8_t b) { return b < 0x14 ? '.' : static_cast<char>(b); }

}  // namespace

int HexCellValue(std::string_view text) {
  if (text.size() != 2) return -1;
  const int hi = DigitValue(text[0]);
  const int lo = DigitValue(text[1]);
  if (hi < 0 || lo < 0) return -1;
  return hi * 16 + lo;
}

// State is reset before the read, so a failed read leaves FReadCount at 0 and HasByte refuses each
// cell, while RowCount still follows the requested length.
bool THexEditModel::Load(const TByteSource& stream, std::int64_t offset, std::int64_t length) {
  return Guarded("THexEditForm.FormShow", false, [&] {
    FOffset = offset;
    FLength = std::max<std::int64_t>(length, 0);
    FReadCount = 0;
    FChangedCells.clear();
    FLastCol = FLastRow = -1;
    FWritten = 0;
    FCells.clear();
    FOriginalData.assign(static_cast<std::size_t>(FLength), 0);
    const std::int64_t n = stream.ReadAt(offset, FOriginalData.data(), FOriginalData.size());
    if (n < 0) throw OperationFailed();
    FReadCount = n;
    static const char kDigits[] = "0123456789ABCDEF";
    // Sized by the bytes read, not by the length asked for, so FCells may be indexed only after
    // HasByte has agreed.
    FCells.resize(static_cast<std::size_t>(n) * 2);
    for (std::int64_t i = 0; i < n; ++i) {
      FCells[2 * i] = kDigits[FOriginalData[i] >> 4];
      FCells[2 * i + 1] = kDigits[FOriginalData[i] & 0xF];
    }
    return true;
  });
}

// Rounds up to whole rows and adds the header: 20 bytes give (20 + 15) / 16 + 1 = 3, an empty
// range gives 1.
std::int32_t THexEditModel::RowCount() const {
  return static_cast<std::int32_t>((FLength + kBytesPerRow - 1) / kBytesPerRow + 1);
}

// Column 3 of row 2 gives 1 * 16 + 2 = 18. In a short last row the result can lie past the bytes
// read, which is why HasByte also compares it with FReadCount.
std::int64_t THexEditModel::ByteIndex(std::int32_t col, std::int32_t row) const {
  if (col < 1 || col > kBytesPerRow || row < 1 || row >= RowCount()) return -1;
  return static_cast<std::int64_t>(row - 1) * kBytesPerRow + (col - 1);
}

bool THexEditModel::HasByte(std::int32_t col, std::int32_t row) const {
  const std::int64_t i = ByteIndex(col, row);
  return i >= 0 && i < FReadCount;
}

std::string THexEditModel::Cell(std::int32_t col, std::int32_t row) const {
  if (row < 1 || row >= RowCount()) return {};
  if (col == 0) return OffsetToHex(FOffset + static_cast<std::int64_t>(row - 1) * kBytesPerRow);
  if (col == kHexEditTextColumn) return RowText(row);
  if (!HasByte(col, row)) return {};
  const std::int64_t i = ByteIndex(col, row);
  return std::string(&FCells[2 * i], 2);
}

std::string THexEditModel::RowText(std::int32_t row) const {
  std::string text;
  for (std::int32_t col = 1; col <= kBytesPerRow; ++col) {
    if (!HasByte(col, row)) continue;
    const int v = HexCellValue(Cell(col, row));
    text += DisplayChar(static_cast<std::uint8_t>(v < 0 ? 0 : v));
  }
  return text;
}

bool THexEditModel::Selectable(std::int32_t col, std::int32_t row) const {
  if (col == kHexEditTextColumn) return false;
  const std::string text = Cell(col, row);
  return !text.empty() && text != "  ";
}

void THexEditModel::SetEditText(std::int32_t col, std::int32_t row, std::string_view text) {
  // Only cells that hold a byte of the file take input: the file's length
  // never changes.
  if (!HasByte(col, row)) return;
  char* cell = &FCells[2 * ByteIndex(col, row)];
  auto setCell = [&](char a, char b) {
    cell[0] = a;
    cell[1] = b;
  };
  Guarded("THexEditForm.StringGrid1SetEditText", [&] {
    std::string u(text);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An unusable first character resets the cell, so "" and "G5" give "00"; an unusable or absent
    // second one becomes 0, so "7" and "7G" give "70". Characters after the second are ignored.
    if (u.empty() || u == "  " || !ValidCellChar(u[0])) {
      setCell('0', '0');
    } else if (u.size() < 2 || !ValidCellChar(u[1])) {
      setCell(u[0], '0');
    } else {
      setCell(u[0], u[1]);
    }
    const int v = HexCellValue(std::string_view(cell, 2));
    if (v < 0) throw OperationFailed();
    AddChangedCell(col, row, static_cast<std::uint8_t>(v));
    UpdateRow(row);
  });
  if (HexCellValue(std::string_view(cell, 2)) < 0) setCell('0', '0');
}

bool THexEditModel::SelectCell(std::int32_t col, std::int32_t row) {
  // Filling blanks with 0 leaves the byte's value as it was, "A " and "A0" both being 0xA0, so the
  // change list needs no update. This happens even if the new cell is then refused.
  if (FLastCol > 0 && FLastRow > 0 && HasByte(FLastCol, FLastRow)) {
    char* cell = &FCells[2 * ByteIndex(FLastCol, FLastRow)];
    if (!(cell[0] == ' ' && cell[1] == ' ')) {
      for (int k = 0; k < 2; ++k)
        if (cell[k] == ' ') cell[k] = '0';
    }
  }
  if (!Selectable(col, row)) return false;
  FLastCol = col;
  FLastRow = row;
  return true;
}

int THexEditModel::GetChangedCellIndex(std::int32_t col, std::int32_t row) const {
  for (std::size_t i = 0; i < FChangedCells.size(); ++i)
    if (FChangedCells[i].Col == col && FChangedCells[i].Row == row) return static_cast<int>(i);
  return -1;
}

std::uint8_t THexEditModel::GetOriginalValue(std::int32_t col, std::int32_t row) const {
  return Guarded("THexEditForm.GetOriginalValue", std::uint8_t{0}, [&] {
    const std::int64_t i = ByteIndex(col, row);
    if (i < 0 || i >= static_cast<std::int64_t>(FOriginalData.size())) throw OperationFailed();
    return FOriginalData[static_cast<std::size_t>(i)];
  });
}

// Keeps at most one entry per cell, and none for a byte equal to the one read. With 0x41 in the
// file, entering 0x42 adds an entry, 0x43 alters it and 0x41 removes it.
bool THexEditModel::AddChangedCell(std::int32_t col, std::int32_t row, std::uint8_t value) {
  return Guarded("THexEditForm.AddChangedCell", false, [&] {
    if (!HasByte(col, row)) throw OperationFailed();
    const int i = GetChangedCellIndex(col, row);
    const std::uint8_t original = GetOriginalValue(col, row);
    if (i >= 0) {
      if (value == original)
        FChangedCells.erase(FChangedCells.begin() + i);
      else
        FChangedCells[static_cast<std::size_t>(i)].Value = value;
    } else if (value != original) {
      FChangedCells.push_back({col, row, value});
    }
    return true;
  });
}

bool THexEditModel::UpdateRow(std::int32_t row) {
  // Column 17 is derived from the byte cells whenever it is asked for, so
  // there is nothing to store; the check keeps the operation's contract.
  return Guarded("THexEditForm.UpdateRow", false, [&] {
    if (row < 1 || row >= RowCount()) throw OperationFailed();
    return true;
  });
}

bool THexEditModel::SaveChanges(FileStream& stream) {
  FWritten = 0;
  return Guarded("THexEditForm.SaveChanges", false, [&] {
    if (!stream.IsWritable()) throw OperationFailed();
    for (const TChangedCell& c : FChangedCells) {
      // With FOffset 0x100, column 3 of row 2 is written at 0x100 + 16 + 2 = 0x112.
      const std::int64_t at = FOffset + static_cast<std::int64_t>(c.Row - 1) * kBytesPerRow + (c.Col - 1);
      // Overwrite only: a byte past the current end would lengthen the file.
      if (at >= stream.Size()) throw OperationFailed();
      if (!stream.WriteAt(at, &c.Value, 1)) throw OperationFailed();
      ++FWritten;
    }
    return true;
  });
}

}  // namespace sv
