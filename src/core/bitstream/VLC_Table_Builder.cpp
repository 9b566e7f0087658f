/*
 * Expands lists of variable-length codes into direct tables with one slot for every 16-bit value.
 * Each constructor parses its code list, gathers the codes in a map through AddEntry, then has
 * BuildTable write each code into the whole run of slots whose index begins with it.
 * BuildMultiCodeTable works from a finished DCT table and packs up to four successive codes into
 * one entry for each 13-bit value.
 */
#include "bitstream/VLC_Table_Builder.h"

#include <cstring>

#include "bitstream/StringUtils.h"
#include "platform/Guard.h"

namespace sv {

namespace {
// Clears the bits below a left-aligned code, since they belong to whatever follows it in the
// stream. For length 3 the mask removes 0x1FFF, so 0xBFFF becomes 0xA000. The two early returns
// keep the shift count within 1 to 15.
std::uint16_t KeepTopBits(std::uint16_t codeWord, std::int32_t length) {
  if (length <= 0) return 0;
  if (length >= 16) return codeWord;
  return static_cast<std::uint16_t>(codeWord & ~((1u << (16 - length)) - 1u));
}
// Slots [first, last] covered by a code word of the given length.
std::uint32_t LastSlot(std::uint16_t codeWord, std::int32_t length) { return codeWord | ((1u << (16 - length)) - 1u); }
}  // namespace

// ---------------------------------------------------------------- DCT tables

TBaseVLCTableBuilder::TBaseVLCTableBuilder() = default;

TBaseVLCTableBuilder::~TBaseVLCTableBuilder() = default;

std::uint16_t TBaseVLCTableBuilder::CorrectValue(std::uint16_t codeWord, std::int32_t length) {
  return Guarded("TBaseVLCTableBuilder.CorrectValue", std::uint16_t{0}, [&] { return KeepTopBits(codeWord, length); });
}

bool TBaseVLCTableBuilder::AddEntry(std::uint16_t codeWord, std::int32_t length, std::int32_t run, std::int32_t level) {
  return Guarded("TBaseVLCTableBuilder.AddEntry", false, [&] {
    // A slot index has 16 bits, so a longer code could not be told apart by it. The check also
    // keeps the shift count in LastSlot within 0 to 15.
    if (length < 1 || length > 16) throw OperationFailed();
    std::uint16_t word = CorrectValue(codeWord, length);
    // The key is the aligned word without its length, so the codes 1 and 10 would both be 0x8000
    // and count as duplicates.
    FList.emplace(IntToBin32(word), Entry{word, length, run, level});  // a duplicate keeps the first
    return true;
  });
}

bool TBaseVLCTableBuilder::BuildTable() {
  return Guarded("TBaseVLCTableBuilder.BuildTable", false, [&] {
    // Pointers taken from Table() earlier dangle from here on, and Table() gives null until the
    // new table is complete.
    FTable.reset();
    auto table = std::make_unique<TDctTableEntry[]>(kVlcTableSize);
    // The marker goes into every byte, so a slot that no code covers holds it in length, run and
    // level alike.
    std::memset(table.get(), vlc::kNoCode, sizeof(TDctTableEntry) * kVlcTableSize);
    for (const auto& [key, e] : FList) {
      TDctTableEntry slot{static_cast<std::uint8_t>(e.length), static_cast<std::uint8_t>(e.run),
                          static_cast<std::uint8_t>(e.level)};
      // The counter is 32 bits wide because a code of all ones ends at slot 65535, where a 16-bit
      // one would wrap and the loop never end. A 3-bit code at 0xA000 fills 0xA000 to 0xBFFF, 8192
      // slots.
      for (std::uint32_t i = e.codeWord, last = LastSlot(e.codeWord, e.length); i <= last; ++i) table[i] = slot;
    }
    FTable = std::move(table);
    return true;
  });
}

void TBaseVLCTableBuilder::AddList(const vlc::DctCode* codes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    vlc::ParsedCode c = vlc::ParseCode(codes[i].bits);
    AddEntry(c.word, c.length, codes[i].run, codes[i].level);
  }
}

TB14VLCTableBuilder::TB14VLCTableBuilder() {
  Guarded("TB14VLCTableBuilder.Create", [&] {
    // The list goes in before BuildTable runs, as the table holds only the codes added by then; a
    // later AddEntry needs another BuildTable to show.
    AddList(vlc::kTableB14, std::size(vlc::kTableB14));
    if (!BuildTable()) throw OperationFailed();
  });
}

TB15VLCTableBuilder::TB15VLCTableBuilder() {
  Guarded("TB15VLCTableBuilder.Create", [&] {
    AddList(vlc::kTableB15, std::size(vlc::kTableB15));
    if (!BuildTable()) throw OperationFailed();
  });
}

// ------------------------------------------------------ CBP and motion tables

TValueTableBuilder::TValueTableBuilder(const char* className, const vlc::ValueCode* codes, std::size_t count)
    : FClassName(className) {
  // The temporary string from Where lives until the whole Guarded call ends, so its c_str() stays
  // valid throughout.
  Guarded(Where("Create").c_str(), [&] {
    for (std::size_t i = 0; i < count; ++i) {
      vlc::ParsedCode c = vlc::ParseCode(codes[i].bits);
      AddEntry(c.word, c.length, codes[i].value);
    }
    if (!BuildTable()) throw OperationFailed();
  });
}

TValueTableBuilder::~TValueTableBuilder() = default;

// Only the pointer to the class name is stored, so that string must outlive the builder; the
// derived classes here pass literals.
std::string TValueTableBuilder::Where(const char* op) const { return std::string(FClassName) + "." + op; }

std::uint16_t TValueTableBuilder::CorrectValue(std::uint16_t codeWord, std::int32_t length) {
  return Guarded(Where("CorrectValue").c_str(), std::uint16_t{0}, [&] { return KeepTopBits(codeWord, length); });
}

bool TValueTableBuilder::AddEntry(std::uint16_t codeWord, std::int32_t length, std::int32_t value) {
  return Guarded(Where("AddEntry").c_str(), false, [&] {
    if (length < 1 || length > 16) throw OperationFailed();
    std::uint16_t word = CorrectValue(codeWord, length);
    FList.emplace(IntToBin32(word), Entry{word, length, value});
    return true;
  });
}

bool TValueTableBuilder::BuildTable() {
  return Guarded(Where("BuildTable").c_str(), false, [&] {
    FTable.reset();
    auto table = std::make_unique<TValueTableEntry[]>(kVlcTableSize);
    std::memset(table.get(), vlc::kNoCode, sizeof(TValueTableEntry) * kVlcTableSize);
    for (const auto& [key, e] : FList) {
      // The value is stored signed, so a negative motion_code keeps its sign; values have to lie
      // within -128 to 127.
      TValueTableEntry slot{static_cast<std::uint8_t>(e.length), static_cast<std::int8_t>(e.value)};
      for (std::uint32_t i = e.codeWord, last = LastSlot(e.codeWord, e.length); i <= last; ++i) table[i] = slot;
    }
    FTable = std::move(table);
    return true;
  });
}

TCBPTableBuilder::TCBPTableBuilder()
    : TValueTableBuilder("TCBPTableBuilder", vlc::kTableB9, std::size(vlc::kTableB9)) {}

TMVTableBuilder::TMVTableBuilder() : TValueTableBuilder("TMVTableBuilder", vlc::kTableB10, std::size(vlc::kTableB10)) {}

void BuildMultiCodeTable(const TDctTableEntry* table, TMultiCodeEntry* out, TMultiCodeLevels* levels,
                         TMultiCodeStep* steps) {
  constexpr int k = kMultiCodeBits;
  for (std::uint32_t idx = 0; idx < (1u << k); ++idx) {
    TMultiCodeEntry m{};
    TMultiCodeLevels l{};
    int used = 0;
    while (m.count < kMultiCodeMax) {
      // The bits not yet used, at the top of a 16-bit word; a code that fits
      // in them is decided by them alone.
      const std::uint32_t v = ((idx << used) & ((1u << k) - 1u)) << (16 - k);
      const TDctTableEntry e = table[v];
      const int left = k - used;
      if (e.run == vlc::kEndOfBlock) {
        // An end of block counts only when its whole code lies in the bits left. Otherwise eob
        // stays 0 and the next lookup starts at it.
        if (e.length <= left) {
          m.eob = e.length;
          used += e.length;
        }
        break;
      }
      // The extra bit is the sign, which the slot's length leaves out. A 3-bit code needs 4 bits,
      // so with 10 of the 13 used it is left for the next lookup.
      if (e.run >= vlc::kEndOfBlock || e.length == 0 || e.length + 1 > left) break;
      l.level[m.count] = e.level;
      // For runs 0 and 2 the first code gets position 0 and moves advance to 1; the second gets 1
      // + 2 = 3 and moves advance to 4.
      l.position[m.count] = static_cast<std::uint8_t>(m.advance + e.run);
      m.width[m.count++] = static_cast<std::uint8_t>(e.length + 1);
      m.advance = static_cast<std::uint8_t>(m.advance + e.run + 1);
      used += e.length + 1;
    }
    m.bits = static_cast<std::uint8_t>(used);
    out[idx] = m;
    if (levels != nullptr) levels[idx] = l;
    if (steps != nullptr) steps[idx] = MultiCodeStep(m);
  }
}

}  // namespace sv
