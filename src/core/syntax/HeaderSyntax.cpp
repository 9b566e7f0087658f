/*
 * Turns the raw values of header elements into short texts for display. Most functions index a
 * table by the value and share FromTable, which covers gaps and values past the end; the rest take
 * the value apart by bits or bytes. They hold no state beyond constant tables and look at one
 * value alone, so they can be called in any order. An entry's position in its table is the coded
 * value, so inserting or removing one shifts the meaning of those after it.
 */
#include "syntax/HeaderSyntax.h"

#include <iterator>

#include "bitstream/StringUtils.h"

namespace sv::syntax {

namespace {
// Names of a table's values; values past the table, or null entries, are reserved.
template <std::size_t N>
std::string FromTable(const char* const (&names)[N], std::uint32_t v) {
  // The range test has to come first, since it keeps the index inside the table. N comes from the
  // array itself, so a table can grow without a change here.
  if (v >= N || names[v] == nullptr) return "reserved";
  return names[v];
}
}  // namespace

std::string AspectRatioMeaning(std::uint32_t v) {
  static const char* const k[] = {"forbidden", "square samples", "4:3", "16:9", "2.21:1"};
  return FromTable(k, v);
}

std::string FrameRateMeaning(std::uint32_t v) {
  static const char* const k[] = {"forbidden", "23.976", "24", "25", "29.97", "30", "50", "59.94", "60"};
  return FromTable(k, v);
}

std::string ProfileLevelMeaning(std::uint32_t v) {
  // With the top bit set the value is one whole code, not a profile and a level side by side, so
  // it is matched entire.
  if (v & 0x80) {
    switch (v) {
      case 0x82: return "4:2:2@High";
      case 0x85: return "4:2:2@Main";
      case 0x8A: return "Multi-view@High";
      case 0x8B: return "Multi-view@High 1440";
      case 0x8D: return "Multi-view@Main";
      case 0x8E: return "Multi-view@Low";
      default: return "reserved";
    }
  }
  static const char* const kProfiles[] = {nullptr, "High", "Spatially Scalable", "SNR Scalable", "Main", "Simple"};
  static const char* const kLevels[] = {nullptr,     nullptr, nullptr, nullptr, "High", nullptr,
                                        "High 1440", nullptr, "Main",  nullptr, "Low"};
  // Bits 4 to 6 give the profile and bits 0 to 3 the level: 0x48 splits into 4 and 8 and reads
  // "Main@Main", 0x16 into 1 and 6 and reads "High@High 1440". Each half can come out as
  // "reserved" by itself.
  return FromTable(kProfiles, (v >> 4) & 7) + "@" + FromTable(kLevels, v & 15);
}

std::string ChromaFormatMeaning(std::uint32_t v) {
  static const char* const k[] = {nullptr, "4:2:0", "4:2:2", "4:4:4"};
  return FromTable(k, v);
}

std::string PictureCodingTypeMeaning(std::uint32_t v) {
  static const char* const k[] = {"forbidden", "I", "P", "B", "D"};
  return FromTable(k, v);
}

std::string PictureStructureMeaning(std::uint32_t v) {
  static const char* const k[] = {nullptr, "top field", "bottom field", "frame picture"};
  return FromTable(k, v);
}

std::string IntraDcPrecisionMeaning(std::uint32_t v) {
  static const char* const k[] = {"8 bits", "9 bits", "10 bits", "11 bits"};
  return FromTable(k, v);
}

std::string VideoFormatMeaning(std::uint32_t v) {
  static const char* const k[] = {"component", "PAL", "NTSC", "SECAM", "MAC", "unspecified"};
  return FromTable(k, v);
}

std::string ColourPrimariesMeaning(std::uint32_t v) {
  static const char* const k[] = {
      "forbidden",  "ITU-R BT.709", "unspecified", nullptr, "ITU-R BT.470-2 System M", "ITU-R BT.470-2 System B, G",
      "SMPTE 170M", "SMPTE 240M"};
  return FromTable(k, v);
}

std::string TransferCharacteristicsMeaning(std::uint32_t v) {
  static const char* const k[] = {
      "forbidden",  "ITU-R BT.709", "unspecified", nullptr, "ITU-R BT.470-2 System M", "ITU-R BT.470-2 System B, G",
      "SMPTE 170M", "SMPTE 240M",   "linear"};
  return FromTable(k, v);
}

std::string MatrixCoefficientsMeaning(std::uint32_t v) {
  static const char* const k[] = {"forbidden",  "ITU-R BT.709", "unspecified",
                                  nullptr,      "FCC",          "ITU-R BT.470-2 System B, G",
                                  "SMPTE 170M", "SMPTE 240M"};
  return FromTable(k, v);
}

std::string ScalableModeMeaning(std::uint32_t v) {
  static const char* const k[] = {"data partitioning", "spatial scalability", "SNR scalability",
                                  "temporal scalability"};
  return FromTable(k, v);
}

std::string ExtensionIdMeaning(std::uint32_t v) {
  // The identifier has 4 bits but the table ends at 10, so 11 to 15 come out as "reserved" through
  // the range test, as 0 and 6 do through their null entries.
  static const char* const k[] = {nullptr,
                                  "Sequence Extension",
                                  "Sequence Display Extension",
                                  "Quant Matrix Extension",
                                  "Copyright Extension",
                                  "Sequence Scalable Extension",
                                  nullptr,
                                  "Picture Display Extension",
                                  "Picture Coding Extension",
                                  "Picture Spatial Scalable Extension",
                                  "Picture Temporal Scalable Extension"};
  return FromTable(k, v);
}

std::string TimeCodeMeaning(std::uint32_t v) {
  // Hours, minutes, seconds and pictures are cut from the 25-bit element. Bit 24 (the drop frame
  // flag) and bit 12 (a marker between minutes and seconds) are not shown: 0x850C4 and 0x840C4
  // both give "01:02:03:04".
  return Format("%.2u:%.2u:%.2u:%.2u", (v >> 19) & 0x1Fu, (v >> 13) & 0x3Fu, (v >> 6) & 0x3Fu, v & 0x3Fu);
}

std::string FourCharacterMeaning(std::uint32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto ch = static_cast<unsigned char>(v >> shift);
    // Works from the top byte down, with a dot for what is not printable ASCII: 0x47413934 gives
    // "GA94". A 16-bit value starts with two dots from its empty upper half, so 0x4343 builds
    // "..CC", of which the last two characters are kept below.
    if (shift >= 16 || ch != 0 || !s.empty()) s += (ch >= 0x20 && ch < 0x7F) ? static_cast<char>(ch) : '.';
  }
  // a 16-bit identifier comes as its two characters
  if (v <= 0xFFFF) s = s.substr(s.size() - 2);
  return s;
}

std::string UserDataTypeMeaning(std::uint32_t v) {
  // The two types user_data() goes on to decode; another type gets no text instead of "reserved".
  if (v == 3) return "cc_data (closed captions)";
  if (v == 6) return "bar_data";
  return "";
}

std::string CcTypeMeaning(std::uint32_t v) {
  static const char* const k[] = {"CEA-608 field 1", "CEA-608 field 2", "DTVCC packet data", "DTVCC packet start"};
  return FromTable(k, v);
}

std::string Cea608Meaning(std::uint32_t v) {
  const std::uint32_t c = v & 0x7F;  // the top bit is odd parity
  if (c == 0) return "padding";
  if (c < 0x10) return "";
  if (c < 0x20) return "control";
  // Parity is already off, so 0xC1 becomes 0x41 and shows as 'A', while 0x80 was caught above as
  // padding.
  return std::string("'") + static_cast<char>(c) + "'";
}

std::string ActiveFormatMeaning(std::uint32_t v) {
  static const char* const k[] = {nullptr,
                                  nullptr,
                                  "box 16:9 (top)",
                                  "box 14:9 (top)",
                                  "box > 16:9 (centre)",
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  "as the coded frame",
                                  "4:3 (centre)",
                                  "16:9 (centre)",
                                  "14:9 (centre)",
                                  nullptr,
                                  "4:3 (with shoot and protect 14:9 centre)",
                                  "16:9 (with shoot and protect 14:9 centre)",
                                  "16:9 (with shoot and protect 4:3 centre)"};
  return FromTable(k, v);
}

}  // namespace sv::syntax
