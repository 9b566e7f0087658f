#include "document/PictureTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "bitstream/StringUtils.h"
#include "headers/Headers.h"

namespace sv {

namespace {
// Splits a length into the entry's 32 + 8 bits, saturated at 2^40 - 1.
void Split40(std::int64_t bytes, std::uint32_t& low, std::uint8_t& high) {
  const std::uint64_t v = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0)),
                                                  (std::uint64_t{1} << 40) - 1);
  low = static_cast<std::uint32_t>(v);
  high = static_cast<std::uint8_t>(v >> 32);
}
}  // namespace

void TPictureEntry::SetSize(std::int64_t bytes) { Split40(bytes, sizeLow, sizeHigh); }
void TPictureEntry::SetLead(std::int64_t bytes) { Split40(bytes, leadLow, leadHigh); }

char PictureTypeLetter(int type) {
  static constexpr char kLetters[] = "?IPBD";
  return type >= 1 && type <= 4 ? kLetters[type] : '?';
}

int TPictureEntry::DisplayFields(bool progressiveSequence) const {
  if (flags & kPicField) return 1;
  if (!(flags & kPicRepeatFirstField)) return 2;
  // In a progressive sequence repeat_first_field repeats whole frames.
  if (progressiveSequence) return (flags & kPicTopFieldFirst) ? 6 : 4;
  return 3;
}

std::string FieldPattern(const TPictureEntry& e, bool progressiveSequence) {
  const int fields = e.DisplayFields(progressiveSequence);
  if (e.flags & kPicField) return (e.flags & kPicBottomField) ? "b" : "t";
  if (progressiveSequence) return std::to_string(fields / 2);
  return std::string((e.flags & kPicTopFieldFirst) ? "T" : "B") + std::to_string(fields);
}

std::string DescribePicture(const TPictureEntry& e, std::size_t coded, bool progressiveSequence) {
  std::string s = Format("Picture %zu in coded order, %u in display order\n", coded, e.display);
  s += Format("%c picture, temporal_reference %u\n", PictureTypeLetter(e.type), e.temporalReference);
  s += Format("%lld bytes", static_cast<long long>(e.Size()));
  if (e.Lead() > 0) s += Format(" (+%lld bytes of headers before it)", static_cast<long long>(e.Lead()));
  s += Format(" at 0x%llX\n", static_cast<unsigned long long>(e.offset));
  if (e.flags & kPicField) {
    s += (e.flags & kPicBottomField) ? "bottom field" : "top field";
  } else {
    s += "frame";
    if (!progressiveSequence) s += (e.flags & kPicTopFieldFirst) ? ", top field first" : ", bottom field first";
  }
  if (e.flags & kPicRepeatFirstField) s += ", repeat_first_field";
  s += Format(" (%s)\n", FieldPattern(e, progressiveSequence).c_str());
  if (e.flags & kPicGopStart) {
    s += (e.flags & kPicClosedGop) ? "starts a closed GOP" : "starts an open GOP";
    if (e.flags & kPicBrokenLink) s += ", broken_link";
    s += "\n";
  }
  s += Format("%.3f Mbit/s over the second up to here", static_cast<double>(e.bitRate) / 1e6);
  return s;
}

std::string PositionLine(const TPictureEntry* picture, std::size_t coded, double frameRate, std::int64_t offset) {
  const std::string at = Format("0x%016llX", static_cast<unsigned long long>(offset));
  if (picture == nullptr) return at;
  std::string s = Format("Picture %zu (%c), display %u", coded, PictureTypeLetter(picture->type), picture->display);
  if (frameRate > 0) s += Format(", %.3f s", picture->display / frameRate);
  return s + " | " + at;
}

void TPictureTableBuilder::SetTiming(double frameRate, bool progressiveSequence) {
  if (frameRate > 0) FFrameRate = frameRate;
  FProgressiveSequence = progressiveSequence;
}

void TPictureTableBuilder::SequenceHeader(std::int64_t length) {
  FLead += static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0));
  FPendingFlags |= kPicSequenceStart;
}

void TPictureTableBuilder::Gop(std::int64_t length, bool closed, bool brokenLink) {
  // A GOP header restarts temporal_reference: the pictures before it are settled.
  SettleGroup();
  FLead += static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0));
  FPendingFlags |= kPicGopStart | (closed ? kPicClosedGop : 0) | (brokenLink ? kPicBrokenLink : 0);
}

void TPictureTableBuilder::OtherPacket(std::int64_t length) {
  FLead += static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0));
}

void TPictureTableBuilder::Picture(std::int64_t offset, std::int64_t length, int type, int temporalReference,
                                   const TPictureCodingExtension* pce, int vbvDelay) {
  TPictureEntry e;
  e.offset = offset;
  e.SetSize(length);
  e.SetLead(static_cast<std::int64_t>(std::min<std::uint64_t>(FLead, INT64_MAX)));
  e.type = static_cast<std::uint8_t>(type & 7);
  e.temporalReference = static_cast<std::uint16_t>(temporalReference & 1023);
  e.flags = FPendingFlags;
  e.vbvDelay = static_cast<std::uint16_t>(vbvDelay & 0xFFFF);
  if (pce != nullptr) {
    if (pce->top_field_first) e.flags |= kPicTopFieldFirst;
    if (pce->repeat_first_field) e.flags |= kPicRepeatFirstField;
    if (pce->picture_structure == kTopField || pce->picture_structure == kBottomField) e.flags |= kPicField;
    if (pce->picture_structure == kBottomField) e.flags |= kPicBottomField;
  }
  const std::uint64_t bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0)) + FLead;
  FLead = 0;
  FPendingFlags = 0;

  // Bits in the second (in display fields) that ends with this picture.
  FFieldClock += e.DisplayFields(FProgressiveSequence);
  FWindow.emplace_back(FFieldClock, bytes);
  FWindowBytes += bytes;
  const double fieldsPerSecond = 2 * FFrameRate;
  while (!FWindow.empty() && FWindow.front().first <= FFieldClock - fieldsPerSecond) {
    FWindowBytes -= FWindow.front().second;
    FWindow.pop_front();
  }
  e.bitRate = static_cast<float>(static_cast<double>(FWindowBytes) * 8);

  // The unwrapped temporal reference: the value modulo 1024 nearest the last one.
  std::int64_t order = temporalReference & 1023;
  if (!FGroup.empty())
    order += 1024 * static_cast<std::int64_t>(std::llround(static_cast<double>(FLastOrder - order) / 1024));
  FLastOrder = order;
  FGroup.push_back(e);
  FGroupOrder.push_back(order);
  ++FCount;
}

void TPictureTableBuilder::SettleGroup() {
  if (FGroup.empty()) return;
  std::vector<std::size_t> rank(FGroup.size());
  std::iota(rank.begin(), rank.end(), 0);
  // Pictures sharing a temporal reference (the two fields of a frame) keep
  // their coded order.
  std::stable_sort(rank.begin(), rank.end(),
                   [&](std::size_t a, std::size_t b) { return FGroupOrder[a] < FGroupOrder[b]; });
  for (std::size_t pos = 0; pos < rank.size(); ++pos)
    FGroup[rank[pos]].display = FSettledCount + static_cast<std::uint32_t>(pos);
  FSettledCount += static_cast<std::uint32_t>(FGroup.size());
  if (FSettled.empty())
    FSettled.swap(FGroup);
  else
    FSettled.insert(FSettled.end(), FGroup.begin(), FGroup.end());
  FGroup.clear();
  FGroupOrder.clear();
  if (FGroupOrder.capacity() > 4096) FGroupOrder.shrink_to_fit();  // after a huge group
}

void TPictureTableBuilder::TakeSettled(std::vector<TPictureEntry>& out) {
  if (out.empty()) {
    out.swap(FSettled);  // no copy of a group that may hold a whole stream
  } else {
    out.insert(out.end(), FSettled.begin(), FSettled.end());
  }
  FSettled.clear();
}

void TPictureTableBuilder::Finish() { SettleGroup(); }

void TPictureTable::Clear() {
  FEntries.clear();
  FCodedAt.clear();
  FMaxSize = 0;
  FMaxBitRate = 0;
}

void TPictureTable::Append(std::vector<TPictureEntry>&& settled) {
  const std::size_t base = FEntries.size();
  FEntries.insert(FEntries.end(), settled.begin(), settled.end());
  FCodedAt.resize(FEntries.size(), 0);
  for (std::size_t i = base; i < FEntries.size(); ++i) {
    const TPictureEntry& e = FEntries[i];
    // Settled groups cover whole ranges of display positions; anything else
    // (a table not made by the builder) falls back to coded order.
    const std::size_t display = e.display < FCodedAt.size() ? e.display : i;
    FCodedAt[display] = static_cast<std::uint32_t>(i);
    FMaxSize = std::max(FMaxSize, e.GraphSize());
    FMaxBitRate = std::max(FMaxBitRate, e.bitRate);
  }
}

std::int64_t TPictureTable::PictureAtOffset(std::int64_t offset) const {
  // Lead and packet are contiguous, so the starts (offset - lead) ascend.
  auto it = std::upper_bound(FEntries.begin(), FEntries.end(), offset, [](std::int64_t value, const TPictureEntry& e) {
    return value < e.offset - e.Lead();
  });
  if (it == FEntries.begin()) return -1;
  --it;
  if (offset >= it->offset + it->Size()) return -1;
  return it - FEntries.begin();
}

void DecimateColumns(const TPictureTable& table, TPictureTable::Order order, double first, double perColumn,
                     int columns, std::vector<TGraphColumn>& out) {
  out.assign(static_cast<std::size_t>(std::max(columns, 0)), TGraphColumn{});
  perColumn = std::max(perColumn, 1.0);
  const auto size = static_cast<std::int64_t>(table.Size());
  for (int c = 0; c < columns; ++c) {
    const std::int64_t from = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(first + c * perColumn)));
    const std::int64_t to =
        std::min<std::int64_t>(size, static_cast<std::int64_t>(std::floor(first + (c + 1) * perColumn)));
    TGraphColumn& col = out[static_cast<std::size_t>(c)];
    if (from >= to) continue;
    col.any = true;
    col.first = from;
    for (std::int64_t p = from; p < to; ++p) {
      const TPictureEntry& e = table.At(table.CodedAt(order, static_cast<std::size_t>(p)));
      const int slot = e.type == 2 ? 1 : e.type == 3 ? 2 : 0;
      col.maxSize[slot] = std::max(col.maxSize[slot], e.GraphSize());
      col.maxBitRate = std::max(col.maxBitRate, e.bitRate);
      // A group covers the same positions in both orders: it starts where its
      // GOP header's picture stands in coded order.
      col.gopStart |= (table.At(static_cast<std::size_t>(p)).flags & kPicGopStart) != 0;
    }
  }
}

}  // namespace sv
