#pragma once
// The Hex Edit dialog's data without the widget: the grid's cells, the rules
// for what the user types, the list of changed bytes and writing them back.
//
// Grid coordinates are the dialog's: row 0 is the header row, column 0 the
// row's file offset, columns 1..16 one byte each, column 17 the row as text.
// Byte i of the range is in column 1 + i % 16, row 1 + i / 16.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

class FileStream;
class TByteSource;

inline constexpr int kHexEditTextColumn = 17;
inline constexpr int kHexEditColumnCount = 18;

struct TChangedCell {
  std::int32_t Col = 0;
  std::int32_t Row = 0;
  std::uint8_t Value = 0;
};

// Value of a two-character byte cell; a blank counts as the digit 0
// ("A " is 0xA0, " A" is 0x0A). -1 when a character is not a hex digit.
int HexCellValue(std::string_view text);

class THexEditModel {
 public:
  // Reads up to length bytes from offset (the grid's content when shown).
  // Bytes past the end of the file stay empty cells. False after a failure.
  bool Load(const TByteSource& stream, std::int64_t offset, std::int64_t length);

  std::int64_t Offset() const { return FOffset; }
  std::int64_t Length() const { return FLength; }
  // Bytes actually read; cells past them are empty.
  std::int64_t ReadCount() const { return FReadCount; }
  // Header row included.
  std::int32_t RowCount() const;

  // Text of any cell: offsets in column 0, bytes in 1..16, row text in 17.
  std::string Cell(std::int32_t col, std::int32_t row) const;
  // A byte cell that holds a byte read from the file.
  bool HasByte(std::int32_t col, std::int32_t row) const;
  // Whether the cell may become the current cell (not empty, not the text column).
  bool Selectable(std::int32_t col, std::int32_t row) const;
  bool IsChanged(std::int32_t col, std::int32_t row) const { return GetChangedCellIndex(col, row) >= 0; }

  // The editor's text changed: normalises the cell, records its value and
  // rebuilds the row's text. Cells without a byte are left alone.
  void SetEditText(std::int32_t col, std::int32_t row, std::string_view text);
  // The grid moves to (col, row): blanks of the cell left are written as 0;
  // gives whether the new cell may be selected.
  bool SelectCell(std::int32_t col, std::int32_t row);

  bool AddChangedCell(std::int32_t col, std::int32_t row, std::uint8_t value);
  int GetChangedCellIndex(std::int32_t col, std::int32_t row) const;
  std::uint8_t GetOriginalValue(std::int32_t col, std::int32_t row) const;
  bool UpdateRow(std::int32_t row);
  const std::vector<TChangedCell>& ChangedCells() const { return FChangedCells; }

  // Writes each changed byte at its own offset, in the order of the list.
  // Stops at the first failure (also: stream read-only, or a byte that is no
  // longer inside the file), leaving the bytes before it written. True when
  // every byte was written. WrittenCount() tells how many were.
  bool SaveChanges(FileStream& stream);
  std::int64_t WrittenCount() const { return FWritten; }

 private:
  // Index of the byte of a byte cell, -1 when (col, row) is not a byte cell.
  std::int64_t ByteIndex(std::int32_t col, std::int32_t row) const;
  std::string RowText(std::int32_t row) const;

  std::int64_t FOffset = 0;
  std::int64_t FLength = 0;
  std::int64_t FReadCount = 0;
  std::vector<std::uint8_t> FOriginalData;
  // Two characters per byte read.
  std::vector<char> FCells;
  std::vector<TChangedCell> FChangedCells;
  std::int32_t FLastCol = -1;
  std::int32_t FLastRow = -1;
  std::int64_t FWritten = 0;
};

}  // namespace sv
