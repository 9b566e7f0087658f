#pragma once
// Direct lookup tables for the DCT coefficient codes (Tables B-14, B-15),
// coded_block_pattern (B-9) and motion_code (B-10): 65,536 entries indexed by
// the next 16 bits of the stream, so decoding a code is one 16-bit peek, one
// table access and one skip. Built from the code lists of VLCCodeLists.h.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "bitstream/VLCCodeLists.h"

namespace sv {

// DCT table slot: code length without the sign bit, run, level; or a marker
// (vlc::kEndOfBlock, vlc::kEscape, vlc::kNoCode) in run and level.
struct TDctTableEntry {
  std::uint8_t length;
  std::uint8_t run;
  std::uint8_t level;
};
static_assert(sizeof(TDctTableEntry) == 3);

// CBP and motion table slot: length and value (signed byte for motion_code;
// vlc::kNoCode in both bytes where no code starts).
struct TValueTableEntry {
  std::uint8_t length;
  std::int8_t value;
};
static_assert(sizeof(TValueTableEntry) == 2);

inline constexpr int kVlcTableSize = 65536;

class TBaseVLCTableBuilder {
 public:
  TBaseVLCTableBuilder();
  virtual ~TBaseVLCTableBuilder();
  TBaseVLCTableBuilder(const TBaseVLCTableBuilder&) = delete;
  TBaseVLCTableBuilder& operator=(const TBaseVLCTableBuilder&) = delete;

  bool AddEntry(std::uint16_t codeWord, std::int32_t length, std::int32_t run, std::int32_t level);
  std::uint16_t CorrectValue(std::uint16_t codeWord, std::int32_t length);
  bool BuildTable();
  const TDctTableEntry* Table() const { return FTable.get(); }

 protected:
  void AddList(const vlc::DctCode* codes, std::size_t count);

 private:
  struct Entry {
    std::uint16_t codeWord;
    std::int32_t length, run, level;
  };
  std::map<std::string, Entry> FList;  // keyed by the code word's 32-bit binary text
  std::unique_ptr<TDctTableEntry[]> FTable;
};

class TB14VLCTableBuilder : public TBaseVLCTableBuilder {
 public:
  TB14VLCTableBuilder();
};

class TB15VLCTableBuilder : public TBaseVLCTableBuilder {
 public:
  TB15VLCTableBuilder();
};

// Shared body of the coded_block_pattern and motion_code builders.
class TValueTableBuilder {
 public:
  TValueTableBuilder(const char* className, const vlc::ValueCode* codes, std::size_t count);
  virtual ~TValueTableBuilder();
  TValueTableBuilder(const TValueTableBuilder&) = delete;
  TValueTableBuilder& operator=(const TValueTableBuilder&) = delete;

  bool AddEntry(std::uint16_t codeWord, std::int32_t length, std::int32_t value);
  std::uint16_t CorrectValue(std::uint16_t codeWord, std::int32_t length);
  bool BuildTable();
  const TValueTableEntry* Table() const { return FTable.get(); }

 private:
  std::string Where(const char* op) const;
  struct Entry {
    std::uint16_t codeWord;
    std::int32_t length, value;
  };
  const char* FClassName;
  std::map<std::string, Entry> FList;
  std::unique_ptr<TValueTableEntry[]> FTable;
};

// Several DCT codes by one lookup, for walks that need only where codes lie
// and how long they are: indexed by the next kMultiCodeBits bits, an entry
// holds the ordinary codes (with sign bit) that lie wholly in those bits, in
// order, and whether an end of block follows them there. An entry with no
// code and no end of block (an escape, a long or an invalid code first)
// sends the walk to the one-code table.
inline constexpr int kMultiCodeBits = 13;
inline constexpr int kMultiCodeMax = 4;
struct TMultiCodeEntry {
  std::uint8_t bits;                  // bits of the codes, with the end of block if any
  std::uint8_t count;                 // ordinary codes, 0..kMultiCodeMax
  std::uint8_t advance;               // sum of run + 1 over the codes
  std::uint8_t eob;                   // length of the end of block after them, 0 if none
  std::uint8_t width[kMultiCodeMax];  // each code's length + 1
};
static_assert(sizeof(TMultiCodeEntry) == 8);

// The same entries' |level| and scan position offsets: position[j] is the
// j-th code's coefficient index less the index before the entry's first
// code (the runs and codes before it, plus its own run).
struct TMultiCodeLevels {
  std::uint8_t level[kMultiCodeMax];
  std::uint8_t position[kMultiCodeMax];
};
static_assert(sizeof(TMultiCodeLevels) == 8);

// What the walk needs of an entry before its next lookup, two bytes per
// entry beside the eight of TMultiCodeEntry: the walk's chain of lookups
// waits on these loads, and a quarter of the size keeps the table in the
// first-level cache. Bits 0-3: the entry's bits (0: take the one-code
// step); bit 4: an end of block follows; bits 5-7: the codes; bits 8-15:
// the advance.
using TMultiCodeStep = std::uint16_t;
inline constexpr TMultiCodeStep MultiCodeStep(const TMultiCodeEntry& m) {
  return static_cast<TMultiCodeStep>(m.bits | (m.eob != 0 ? 16 : 0) | m.count << 5 | m.advance << 8);
}
static_assert(kMultiCodeBits < 16 && kMultiCodeMax < 8);

// Fills out (1 << kMultiCodeBits entries) from a 65,536-entry DCT table;
// levels, when given, gets the entries' levels and positions, steps each
// entry's step.
void BuildMultiCodeTable(const TDctTableEntry* table, TMultiCodeEntry* out, TMultiCodeLevels* levels = nullptr,
                         TMultiCodeStep* steps = nullptr);

class TCBPTableBuilder : public TValueTableBuilder {
 public:
  TCBPTableBuilder();
};

class TMVTableBuilder : public TValueTableBuilder {
 public:
  TMVTableBuilder();
};

}  // namespace sv
