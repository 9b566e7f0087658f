#include "check/SyntaxCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bitstream/StringUtils.h"
#include "check/LevelLimits.h"
#include "check/StreamCheck.h"
#include "document/PacketIndex.h"
#include "document/PictureTable.h"
#include "document/StreamSummary.h"
#include "headers/PackInfo.h"
#include "headers/PacketDetails.h"
#include "platform/FileStream.h"
#include "syntax/HeaderContexts.h"
#include "syntax/HeaderSyntax.h"
#include "viewer/MPEGVideoViewer.h"
#include "viewer/MacroblockRecorder.h"
#include "viewer/SliceDetails.h"

namespace sv {

namespace {

// A picture with its headers larger than this is not walked (a "picture"
// across a hole in a damaged file).
constexpr std::int64_t kMostBytesWalked = 64 << 20;

TCheckProblem Problem(const char* severity, const char* rule, std::int64_t picture, std::int64_t offset,
                      std::string message, std::int64_t bit = -1, std::int64_t bits = 0) {
  TCheckProblem p{severity, rule, picture, offset, std::move(message)};
  p.bit = bit;
  p.bits = bits;
  return p;
}

// A macroblock's place, written one way in every message: its column and
// row in macroblocks and its address.
std::string MacroblockPlace(const TMacroblockInfo& m) {
  return Format("x %d, y %d (macroblock %d)", m.x, m.y, m.address);
}

// The first field node of that name in the tree (kNone when none).
TextTree::NodeId FindField(const TextTree& tree, std::string_view name) {
  for (TextTree::NodeId id = 0; id < static_cast<TextTree::NodeId>(tree.Size()); ++id)
    if (tree.IsField(id) && tree.Name(id) == name) return id;
  return TextTree::kNone;
}

class TSyntaxChecker {
 public:
  TSyntaxChecker(const TByteSource& file, const TStreamSummary& summary, const std::vector<TPictureEntry>& table)
      : FFile(file), FTable(table), FLevel(LevelLimits(summary.profileAndLevel)) {}

  TPictureMacroblocksFn EachPicture;

  bool Run(const std::function<bool(std::size_t)>& progress) {
    Leading();
    std::int64_t end = 0;
    for (std::size_t n = 0; n < FTable.size(); ++n) {
      const TPictureEntry& e = FTable[n];
      Picture(n, e);
      end = e.offset + e.Size();
      if (progress && !progress(n + 1)) return false;
    }
    Tail(end);
    if (FStuffing > 0) {
      const double share = FFile.Size() > 0 ? 100.0 * static_cast<double>(FStuffing) / FFile.Size() : 0;
      Out.push_back(Problem("info", "zero-stuffing", -1, -1,
                            Format("%lld bytes of zero stuffing before start codes (%.1f%% of the file).",
                                   static_cast<long long>(FStuffing), share)));
    }
    return true;
  }

  std::vector<TCheckProblem> Out;

 private:
  // Reads [from, from + n) and the start code after it, with padding.
  bool Read(std::int64_t from, std::int64_t n) {
    FBytes.assign(static_cast<std::size_t>(n + 4 + kBufferPadding), 0);
    const std::int64_t got = FFile.ReadAt(from, FBytes.data(), static_cast<std::size_t>(n + 4));
    if (got < n) return false;
    FRead = got;
    return true;
  }

  void Picture(std::size_t n, const TPictureEntry& e) {
    const std::int64_t lead = e.Lead(), size = e.Size(), from = e.offset - lead;
    if (lead + size > kMostBytesWalked) {
      Out.push_back(Problem("warning", "not-checked", static_cast<std::int64_t>(n), e.offset,
                            Format("Picture %zu is %lld bytes with its headers: its syntax was not checked.", n,
                                   static_cast<long long>(lead + size))));
      return;
    }
    if (!Read(from, lead + size)) return;
    Stuffing(lead + size);
    // The packets before the picture, then the picture's own.
    std::int64_t sequenceAt = -1;
    for (std::int64_t p = 0; p < lead;) {
      const std::int64_t len = Unit(n, from, p, lead);
      if (ReadBE32(FBytes.data() + p) == kSequenceHeaderCode) sequenceAt = p;
      p += std::max<std::int64_t>(len, 1);
    }
    Unit(n, from, lead, lead + size);
    PictureRules(n, e);
    Slices(n, e, sequenceAt);
  }

  // One packet at p of the bytes read (which hold [from, ...)), up to end:
  // its header units through the tree's context. Returns its length.
  std::int64_t Unit(std::size_t n, std::int64_t from, std::int64_t p, std::int64_t end) {
    const std::int64_t start = FindPacketStart(FBytes.data(), end + 4, p);
    if (start < 0 || start >= end) return end - p;  // no packet (bytes before the first start code)
    const std::uint32_t code = ReadBE32(FBytes.data() + start);
    const std::int64_t offset = from + start;
    if (FAfterEnd && code != kSequenceHeaderCode) {
      Out.push_back(Problem("warning", "after-sequence-end", static_cast<std::int64_t>(n), offset,
                            "Data follows a sequence_end_code without a new sequence header.", offset * 8, 32));
    }
    FAfterEnd = code == kSequenceEndCode;
    BuildPacketDetails(FBytes.data() + start, static_cast<std::int32_t>(end + 4 - start), offset, FDetails);
    const TextTree& t = FDetails.Tree;
    for (TextTree::NodeId id = 0; id < static_cast<TextTree::NodeId>(t.Size()); ++id) {
      const std::string_view text = t.Text(id);
      const TextTree::NodeId unit = t.Parent(id);
      const std::string unitName = unit == TextTree::kNone ? std::string() : std::string(t.Text(unit));
      if (!t.IsField(id)) {
        if (text.starts_with("Cut short"))
          Out.push_back(Problem("error", "cut-short", static_cast<std::int64_t>(n), offset,
                                unitName + ": " + std::string(text) + ".", t.BitPos(id), t.Bits(id)));
        continue;
      }
      const std::string_view meaning = t.Meaning(id);
      if (!IsProblemMeaning(meaning)) continue;
      const char* rule = t.Name(id) == "marker_bit"         ? "marker-bit"
                         : meaning.starts_with("should be") ? "fixed-bits"
                         : meaning.starts_with("reserved")  ? "reserved-value"
                                                            : "forbidden-value";
      Out.push_back(Problem("error", rule, static_cast<std::int64_t>(n), offset,
                            Format("%s: %s is %s (%s).", unitName.c_str(), std::string(t.Name(id)).c_str(),
                                   std::string(t.Value(id)).c_str(), std::string(meaning).c_str()),
                            t.BitPos(id), t.Width(id)));
    }
    if (code == kSequenceHeaderCode && FDetails.Pack.SequenceExtension.extension_start_code == kExtensionStartCode)
      SequenceRules(n, offset);
    // time_code's marker bit (drop_frame_flag 1, hours 5, minutes 6, then the marker).
    if (code == kGroupStartCode && ((FDetails.Pack.GOPHeader.time_code >> 12) & 1) == 0)
      Out.push_back(Problem("error", "marker-bit", static_cast<std::int64_t>(n), offset,
                            "group_of_pictures_header: the marker_bit inside time_code is 0 (should be 1).",
                            offset * 8 + 32 + 12, 1));
    const std::int64_t length = FDetails.Length > 0 ? start - p + FDetails.Length : end - p;
    // Bytes that follow a sequence_end_code inside its own unit (no start
    // code after them); zeros are stuffing.
    if (code == kSequenceEndCode) {
      const std::int64_t tail = std::min(p + length, end) - (start + 4);
      bool data = false;
      for (std::int64_t i = start + 4; i < start + 4 + tail && !data; ++i) data = FBytes[static_cast<std::size_t>(i)] != 0;
      if (data)
        Out.push_back(Problem("warning", "after-sequence-end", static_cast<std::int64_t>(n), offset,
                              Format("%lld bytes follow the sequence_end_code without a start code.",
                                     static_cast<long long>(tail)),
                              (offset + 4) * 8, tail * 8));
    }
    return length;
  }

  // The sequence extension's values the pictures are held to, and the
  // profile's own limits on them (said once).
  void SequenceRules(std::size_t n, std::int64_t offset) {
    const TSequenceExtension& se = FDetails.Pack.SequenceExtension;
    FProgressive = se.progressive_sequence;
    FLowDelay = se.low_delay != 0;
    const int pl = se.profile_and_level_indication;
    FProfile = (pl & 0x80) ? 0 : (pl >> 4) & 7;  // 4 Main, 5 Simple
    if ((FProfile == 4 || FProfile == 5) && se.chroma_format != 1 && !std::exchange(FToldChroma, true)) {
      const TextTree::NodeId id = FindField(FDetails.Tree, "chroma_format");
      Out.push_back(Problem("error", "profile-limit", static_cast<std::int64_t>(n), offset,
                            Format("The sequence is %s profile, which allows only 4:2:0 chroma; its chroma_format is "
                                   "%d (%s).",
                                   FProfile == 4 ? "Main" : "Simple", se.chroma_format,
                                   se.chroma_format == 2 ? "4:2:2" : se.chroma_format == 3 ? "4:4:4" : "reserved"),
                            id == TextTree::kNone ? -1 : FDetails.Tree.BitPos(id),
                            id == TextTree::kNone ? 0 : FDetails.Tree.Width(id)));
    }
  }

  void Flag(std::size_t n, const TPictureEntry& e, const char* rule, const char* element, const std::string& message) {
    const TextTree::NodeId id = FindField(FDetails.Tree, element);
    Out.push_back(Problem("error", rule, static_cast<std::int64_t>(n), e.offset, message,
                          id == TextTree::kNone ? -1 : FDetails.Tree.BitPos(id),
                          id == TextTree::kNone ? 0 : FDetails.Tree.Width(id)));
  }

  // The picture coding extension against the sequence, f_code against the level.
  void PictureRules(std::size_t n, const TPictureEntry& e) {
    const TPictureCodingExtension& x = FDetails.Pack.PictureCodingExtension;
    if (x.extension_start_code != kExtensionStartCode) return;  // MPEG-1
    const bool field = x.picture_structure == kTopField || x.picture_structure == kBottomField;
    if (FProgressive == 1) {
      if (field)
        Flag(n, e, "picture-structure", "picture_structure",
             Format("Picture %zu is a field picture in a progressive sequence.", n));
      else if (x.progressive_frame == 0)
        Flag(n, e, "progressive-frame", "progressive_frame",
             Format("Picture %zu has progressive_frame 0 in a progressive sequence.", n));
      if (x.top_field_first == 1 && x.repeat_first_field == 0)
        Flag(n, e, "repeat-first-field", "top_field_first",
             Format("Picture %zu has top_field_first 1 without repeat_first_field in a progressive sequence.", n));
    } else if (FProgressive == 0) {
      if (field && (x.top_field_first != 0 || x.repeat_first_field != 0))
        Flag(n, e, "repeat-first-field", x.top_field_first != 0 ? "top_field_first" : "repeat_first_field",
             Format("Field picture %zu has top_field_first or repeat_first_field set.", n));
      else if (!field && x.progressive_frame == 0 && x.repeat_first_field != 0)
        Flag(n, e, "repeat-first-field", "repeat_first_field",
             Format("Picture %zu repeats its first field without progressive_frame.", n));
    }
    if ((FProfile == 4 || FProfile == 5) && x.intra_dc_precision == 3 && !std::exchange(FToldDcPrecision, true))
      Flag(n, e, "profile-limit", "intra_dc_precision",
           Format("Picture %zu has intra_dc_precision 3 (11 bits), which %s profile does not allow (8 to 10 bits).", n,
                  FProfile == 4 ? "Main" : "Simple"));
    if (e.type == 3 && FLowDelay && !std::exchange(FToldLowDelayB, true))
      Flag(n, e, "low-delay-b", "picture_coding_type",
           Format("Picture %zu is a B picture in a sequence with low_delay 1, which has none.", n));
    if (e.type == 3 && FProfile == 5 && !std::exchange(FToldSimpleB, true))
      Flag(n, e, "profile-limit", "picture_coding_type",
           Format("Picture %zu is a B picture, which Simple profile does not allow.", n));
    // f_code[s][t]: s forward/backward, t horizontal/vertical; 15 when unused.
    static constexpr const char* kNames[2][2] = {{"f_code[0][0]", "f_code[0][1]"}, {"f_code[1][0]", "f_code[1][1]"}};
    const int directions = e.type == 2 ? 1 : e.type == 3 ? 2 : 0;
    for (int s = 0; s < directions; ++s) {
      for (int t = 0; t < 2; ++t) {
        const int v = x.f_code[s][t];
        const int most = FLevel == nullptr ? 9 : t == 0 ? FLevel->maxFCodeH : FLevel->maxFCodeV;
        if (v == 0)
          Flag(n, e, "f-code", kNames[s][t], Format("Picture %zu: %s is 0 (forbidden).", n, kNames[s][t]));
        else if (v != 15 && v > most)
          Flag(n, e, "f-code", kNames[s][t],
               Format("Picture %zu: %s is %d, above %s's %d.", n, kNames[s][t], v,
                      FLevel == nullptr ? "the standard" : FLevel->name, most));
      }
    }
  }

  void Slices(std::size_t n, const TPictureEntry& e, std::int64_t sequenceAt) {
    const std::int64_t lead = e.Lead(), size = e.Size();
    const auto picture = static_cast<std::int64_t>(n);
    if (sequenceAt >= 0) {
      // The sequence's headers up to and including the picture start code.
      FViewer.DecodeFrame(FBytes.data() + sequenceAt, static_cast<std::int32_t>(lead - sequenceAt + 4));
      FHaveSequence = true;
    }
    if (!FHaveSequence) {
      if (!std::exchange(FToldNoSequence, true)) {
        // A capture that begins mid-way has these: said once, as a warning.
        std::size_t before = n;
        while (before < FTable.size() && !(FTable[before].flags & kPicSequenceStart)) ++before;
        Out.push_back(Problem("warning", "no-sequence-header", picture, e.offset,
                              Format("%zu pictures (from picture %zu) come before the first sequence header, as in a "
                                     "stream that begins mid-way: they cannot be read or checked.",
                                     before - n, n)));
      }
      return;
    }
    if (e.type == 1 || e.type == 2) ++FReferences;
    if (e.flags & kPicGopStart) {
      FClosed = (e.flags & kPicClosedGop) != 0;
      FReferences = e.type == 1 || e.type == 2 ? 1 : 0;
    }
    FViewer.SetRecorder(&FRecorder);
    const std::uint8_t* bytes = FBytes.data() + lead;
    FViewer.SetSlice(bytes, static_cast<std::int32_t>(size + 4), -1);
    TPictureHealth health;
    NotePictureHealth(FViewer, health);
    if (EachPicture) EachPicture(n, FRecorder.Macroblocks());
    const std::int64_t base = e.offset * 8;
    // A capture cut off inside its last picture: one warning for the one
    // cause, not the damage, rows and macroblocks it leaves behind.
    if (n + 1 == FTable.size() && e.offset + size >= FFile.Size() && !health.Clean()) {
      const TSliceHealth* last = health.slices.empty() ? nullptr : &health.slices.back();
      Out.push_back(Problem(
          "warning", "truncated", picture, e.offset,
          last != nullptr
              ? Format("The file ends inside picture %zu (slice %d, row %d): the picture is cut off.", n, last->index,
                       last->row)
              : Format("The file ends inside picture %zu, before its first slice: the picture is cut off.", n),
          (FFile.Size() - 1) * 8, 8));
      return;
    }
    for (const TSliceHealth& s : health.slices) {
      if (s.problem.empty()) continue;
      // The damaged macroblock's place as every other message writes it,
      // when its address is known.
      std::string text = s.problem;
      for (const TMacroblockInfo& m : FRecorder.Macroblocks())
        if (m.damaged && m.slice == s.index)
          text = s.damage + " in the macroblock at " + MacroblockPlace(m) + "; the slice is abandoned there";
      Out.push_back(Problem("error", "slice-damage", picture, e.offset,
                            Format("Picture %zu, slice %d (row %d): %s.", n, s.index, s.row, text.c_str()),
                            s.bit >= 0 ? base + s.bit : -1, s.bit >= 0 ? 1 : 0));
    }
    if (!health.missingRows.empty())
      Out.push_back(Problem("error", "rows-uncovered", picture, e.offset,
                            Format("Picture %zu: %s.", n, health.MissingRowsText().c_str())));
    Macroblocks(n, e, health);
  }

  void Macroblocks(std::size_t n, const TPictureEntry& e, const TPictureHealth& health) {
    const auto picture = static_cast<std::int64_t>(n);
    const std::vector<TMacroblockInfo>& mbs = FRecorder.Macroblocks();
    const std::int32_t width = std::max(FRecorder.WidthInMacroblocks(), 1);
    const std::int64_t total = std::int64_t{width} * std::max(health.rows, 0);
    std::vector<std::uint8_t> covered(static_cast<std::size_t>(total), 0);
    std::vector<std::int32_t> sliceRow;
    for (const TSliceHealth& s : health.slices) {
      if (s.index >= static_cast<std::int32_t>(sliceRow.size()))
        sliceRow.resize(static_cast<std::size_t>(s.index) + 1, -1);
      if (s.index >= 0) sliceRow[static_cast<std::size_t>(s.index)] = s.row;
    }
    // Tall pictures name rows with an extension the rows here do not read.
    const bool rowsKnown = FViewer.State().FVerticalSize <= 2800;
    bool toldZero = false, toldOverlap = false, toldForward = false;
    std::int32_t toldRowOfSlice = -1;
    // A closed group's B pictures before its second reference picture
    // (its leading pictures) may not predict from before the group.
    const bool leading = FClosed && e.type == 3 && FReferences == 1;
    for (const TMacroblockInfo& m : mbs) {
      const std::int64_t bit = e.offset * 8 + m.bitOffset, bits = m.bitLength;
      // The damaged macroblock covers its place; its values are the
      // damage's, said as slice damage already.
      if (m.damaged) {
        if (m.address >= 0 && m.address < total) covered[static_cast<std::size_t>(m.address)] = 1;
        continue;
      }
      if (!m.skipped && m.quantiserScale == 0 && !std::exchange(toldZero, true))
        Out.push_back(Problem("error", "quantiser-scale-zero", picture, e.offset,
                              Format("Picture %zu: quantiser_scale_code is 0 (forbidden) for the macroblock at %s.", n,
                                     MacroblockPlace(m).c_str()),
                              m.quantiserBit >= 0 ? e.offset * 8 + m.quantiserBit : bit,
                              m.quantiserBit >= 0 ? 5 : bits));
      const std::int32_t row = m.slice >= 0 && m.slice < static_cast<std::int32_t>(sliceRow.size())
                                   ? sliceRow[static_cast<std::size_t>(m.slice)]
                                   : -1;
      if (rowsKnown && row >= 0 && m.y != row && toldRowOfSlice != m.slice) {
        toldRowOfSlice = m.slice;
        Out.push_back(Problem(
            "error", "slice-row", picture, e.offset,
            Format("Picture %zu: slice %d of row %d reaches the macroblock at %s.", n, m.slice, row,
                   MacroblockPlace(m).c_str()),
            bit, bits));
      }
      if (m.address >= 0 && m.address < total) {
        std::uint8_t& c = covered[static_cast<std::size_t>(m.address)];
        if (c != 0 && !std::exchange(toldOverlap, true))
          Out.push_back(Problem("error", "macroblock-overlap", picture, e.offset,
                                Format("Picture %zu: the macroblock at %s is coded twice.", n,
                                       MacroblockPlace(m).c_str()),
                                bit, bits));
        c = 1;
      }
      if (leading && m.forward && !std::exchange(toldForward, true))
        Out.push_back(Problem("error", "closed-gop", picture, e.offset,
                              Format("Picture %zu, a leading B picture of a closed group, predicts the macroblock "
                                     "at %s from before the group.",
                                     n, MacroblockPlace(m).c_str()),
                              bit, bits));
    }
    if (!rowsKnown || total == 0) return;
    // Rows whose slice was abandoned at damage: that problem says it.
    std::vector<bool> damagedRow(static_cast<std::size_t>(std::max(health.rows, 0)), false);
    for (const TSliceHealth& s : health.slices)
      if (!s.problem.empty() && s.row >= 0 && s.row < health.rows) damagedRow[static_cast<std::size_t>(s.row)] = true;
    // Rows some slice starts in, yet with macroblocks no slice reaches.
    std::int64_t missing = 0, first = -1;
    for (std::int64_t a = 0; a < total; ++a) {
      if (covered[static_cast<std::size_t>(a)] != 0) continue;
      const std::int64_t y = a / width;
      if (y < static_cast<std::int64_t>(damagedRow.size()) && damagedRow[static_cast<std::size_t>(y)]) continue;
      bool rowMissing = false;
      for (const auto& [lo, hi] : health.missingRows) rowMissing = rowMissing || (y >= lo && y <= hi);
      if (rowMissing) continue;
      if (first < 0) first = a;
      ++missing;
    }
    if (missing > 0)
      Out.push_back(Problem(
          "error", "macroblocks-uncovered", picture, e.offset,
          Format("Picture %zu: %lld macroblocks in rows with slices are in none (the first is at x %lld, y %lld).", n,
                 static_cast<long long>(missing), static_cast<long long>(first % width),
                 static_cast<long long>(first / width))));
  }

  // Zero bytes before each start code in the bytes read (beyond the two of
  // its prefix), up to n.
  void Stuffing(std::int64_t n) {
    const std::uint8_t* d = FBytes.data();
    // A start code just after the bytes still ends their last run.
    const std::int64_t limit = std::min(n + 3, FRead);
    for (std::int64_t q = 0; q + 2 < limit;) {
      const void* hit = std::memchr(d + q + 2, 0x01, static_cast<std::size_t>(limit - q - 2));
      if (hit == nullptr) break;
      const std::int64_t one = static_cast<const std::uint8_t*>(hit) - d;
      if (d[one - 1] == 0 && d[one - 2] == 0) {
        std::int64_t z = one - 2;
        while (z > 0 && d[z - 1] == 0) --z;
        FStuffing += one - 2 - z;
      }
      q = one - 1;
    }
  }

  // Bytes before the first start code (a capture that begins inside a
  // packet): said once, with their count.
  void Leading() {
    if (FTable.empty()) return;
    const TPictureEntry& e = FTable.front();
    const std::int64_t lead = std::min<std::int64_t>(e.offset, 1 << 20);
    std::int64_t first = -1;
    std::vector<std::uint8_t> b(static_cast<std::size_t>(std::max<std::int64_t>(lead, 0)) + 4 + kBufferPadding, 0);
    const std::int64_t got = FFile.ReadAt(0, b.data(), static_cast<std::size_t>(lead + 4));
    for (std::int64_t i = 0; i + 3 < got && first < 0; ++i)
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) first = i;
    // Zeros before a start code are stuffing, not leading bytes.
    std::int64_t junk = first < 0 ? 0 : first;
    while (junk > 0 && b[static_cast<std::size_t>(junk - 1)] == 0) --junk;
    if (junk > 0)
      Out.push_back(Problem("warning", "leading-bytes", -1, 0,
                            Format("%lld bytes come before the first start code (the stream begins inside a unit): "
                                   "they are not read.",
                                   static_cast<long long>(junk)),
                            0, junk * 8));
  }

  // After the last picture: a sequence_end_code and whatever follows it.
  void Tail(std::int64_t from) {
    const std::int64_t n = std::min<std::int64_t>(FFile.Size() - from, 1 << 20);
    if (n <= 0 || !Read(from, n)) return;
    for (std::int64_t p = 0; p < n;) {
      const std::int64_t len = Unit(FTable.size(), from, p, n);
      p += std::max<std::int64_t>(len, 1);
    }
  }

  const TByteSource& FFile;
  const std::vector<TPictureEntry>& FTable;
  const TLevelLimits* FLevel;
  std::vector<std::uint8_t> FBytes;
  std::int64_t FRead = 0;
  PacketDetails FDetails;
  TMPEGVideoViewer FViewer;
  TMacroblockRecorder FRecorder;
  bool FHaveSequence = false, FToldNoSequence = false, FAfterEnd = false, FClosed = false;

  int FProgressive = -1;
  int FProfile = 0;  // profile_and_level_indication's profile (4 Main, 5 Simple), 0 escape or unknown
  bool FLowDelay = false;
  bool FToldChroma = false, FToldDcPrecision = false, FToldLowDelayB = false, FToldSimpleB = false;
  int FReferences = 0;  // I and P pictures of the group so far
  std::int64_t FStuffing = 0;
};

}  // namespace

std::int64_t PictureHeaderPlace(const char* name, int* width) {
  static const std::uint8_t kZeros[16] = {};
  return syntax::ElementPlace(kZeros, sizeof kZeros, &syntax::picture_header<syntax::TPlaceContext>, name, width);
}

std::vector<TCheckProblem> CheckPictureOrder(const std::vector<TPictureEntry>& table, bool cutOff) {
  std::vector<TCheckProblem> out;
  bool anyGroup = false;
  for (const TPictureEntry& e : table) anyGroup = anyGroup || (e.flags & kPicGopStart) != 0;
  // Field pairs: a first field, then the other parity with the same number.
  std::vector<bool> second(table.size(), false);
  for (std::size_t n = 0; n < table.size(); ++n) {
    const TPictureEntry& e = table[n];
    if (!(e.flags & kPicField) || second[n]) continue;
    const TPictureEntry* next = n + 1 < table.size() ? &table[n + 1] : nullptr;
    const bool paired = next != nullptr && (next->flags & kPicField) && ((next->flags ^ e.flags) & kPicBottomField) &&
                        next->temporalReference == e.temporalReference;
    if (!paired) {
      out.push_back(Problem("error", "field-pair", static_cast<std::int64_t>(n), e.offset,
                            Format("Field picture %zu (%s field) is not followed by the other field of its frame.", n,
                                   (e.flags & kPicBottomField) ? "bottom" : "top")));
      continue;
    }
    second[n + 1] = true;
    // An I field may be followed by an I or P field; P and B by their own type.
    const bool typeOk = next->type == e.type || (e.type == 1 && next->type == 2);
    if (!typeOk)
      out.push_back(Problem("error", "field-pair", static_cast<std::int64_t>(n + 1), next->offset,
                            Format("The second field (picture %zu) is a %c picture after a %c field.", n + 1,
                                   PictureTypeLetter(next->type), PictureTypeLetter(e.type))));
  }
  if (!anyGroup) return out;
  int trWidth = 0;
  const std::int64_t trPlace = PictureHeaderPlace("temporal_reference", &trWidth);
  // temporal_reference: each frame of a group once, 0 up to the frames less one.
  std::size_t start = 0;
  while (start < table.size() && !(table[start].flags & kPicGopStart)) ++start;  // a group cut off by the file's start
  while (start < table.size()) {
    std::size_t end = start + 1;
    while (end < table.size() && !(table[end].flags & kPicGopStart)) ++end;
    // temporal_reference counts modulo 1024: a long group wraps, so each
    // value is taken as the one nearest the last (as the picture table does).
    std::map<std::int64_t, std::size_t> seenAt;
    std::int64_t frames = 0, last = 0;
    // The two anchors before, in coded order (unwrapped numbers).
    std::optional<std::int64_t> past, future;
    bool any = false, repeated = false;
    for (std::size_t n = start; n < end; ++n) {
      if (second[n]) continue;
      const TPictureEntry& e = table[n];
      ++frames;
      std::int64_t tr = e.temporalReference & 1023;
      if (any) tr += 1024 * static_cast<std::int64_t>(std::llround(static_cast<double>(last - tr) / 1024));
      last = tr;
      any = true;
      // A B picture is shown between the two anchors before it in coded
      // order: after the earlier, before the later (the leading B pictures
      // of a group have only the later in the group).
      if (e.type == 3) {
        if (future && tr >= *future)
          out.push_back(Problem("error", "temporal-reference-order", static_cast<std::int64_t>(n), e.offset,
                                Format("B picture %zu has temporal_reference %d, at or after the reference picture "
                                       "coded before it (%lld), which it must be shown before.",
                                       n, e.temporalReference & 1023, static_cast<long long>(*future & 1023)),
                                e.offset * 8 + trPlace, trWidth));
        else if (past && tr <= *past)
          out.push_back(Problem("error", "temporal-reference-order", static_cast<std::int64_t>(n), e.offset,
                                Format("B picture %zu has temporal_reference %d, at or before the reference picture "
                                       "shown before it (%lld).",
                                       n, e.temporalReference & 1023, static_cast<long long>(*past & 1023)),
                                e.offset * 8 + trPlace, trWidth));
      } else {
        past = future;
        future = tr;
      }
      const auto [it, fresh] = seenAt.emplace(tr, n);
      if (!fresh) {
        repeated = true;
        out.push_back(Problem("error", "temporal-reference", static_cast<std::int64_t>(n), e.offset,
                              Format("Picture %zu has temporal_reference %d, as picture %zu of its group has: "
                                     "two frames cannot share a place in display order.",
                                     n, e.temporalReference & 1023, it->second),
                              e.offset * 8 + trPlace, trWidth));
        it->second = n;
      }
    }
    // The values should run 0, 1, 2, ... without a gap: the first picture
    // past a gap is where the numbering jumps (a repeat leaves a gap too,
    // and is said already).
    std::int64_t expected = seenAt.empty() ? 0 : std::min<std::int64_t>(seenAt.begin()->first, 0);
    // The last group of a file cut off inside a picture has lost its
    // pictures after the cut: that is said once, as the cut.
    const bool lastGroupCut = cutOff && end == table.size();
    for (const auto& [tr, n] : seenAt) {
      if (repeated || lastGroupCut) break;
      if (tr != expected) {
        const TPictureEntry& e = table[n];
        out.push_back(Problem(
            "error", "temporal-reference", static_cast<std::int64_t>(n), e.offset,
            Format("Picture %zu has temporal_reference %d, but no picture of its group is numbered %lld: the group "
                   "has %lld frames, so its pictures should be numbered 0 to %lld in display order.",
                   n, e.temporalReference & 1023, static_cast<long long>(expected & 1023),
                   static_cast<long long>(frames), static_cast<long long>(frames - 1)),
            e.offset * 8 + trPlace, trWidth));
        break;
      }
      ++expected;
    }
    start = end;
  }
  return out;
}

std::vector<TCheckProblem> CheckSyntax(const TByteSource& file, const TStreamSummary& summary,
                                       const std::vector<TPictureEntry>& table,
                                       const std::function<bool(std::size_t)>& progress,
                                       const std::function<void(const TCheckProblem&)>& found,
                                       const TPictureMacroblocksFn& eachPicture) {
  TSyntaxChecker checker(file, summary, table);
  checker.EachPicture = eachPicture;
  if (!found) {
    checker.Run(progress);
    return std::move(checker.Out);
  }
  std::size_t told = 0;
  checker.Run([&](std::size_t n) {
    for (; told < checker.Out.size(); ++told) found(checker.Out[told]);
    return !progress || progress(n);
  });
  for (; told < checker.Out.size(); ++told) found(checker.Out[told]);
  return std::move(checker.Out);
}

}  // namespace sv
