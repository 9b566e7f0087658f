#include "document/Navigation.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "document/PacketIndex.h"
#include "document/PacketScan.h"
#include "document/PictureTable.h"
#include "document/StreamSummary.h"
#include "headers/Headers.h"
#include "headers/PackInfo.h"
#include "platform/FileStream.h"

namespace sv {

namespace {
bool Matches(const TPackInfo& p, TJumpKind kind) {
  if (kind == TJumpKind::GroupOfPictures) return p.StartCode == kGroupStartCode;
  return p.StartCode == kPictureStartCode && p.PictureHeader.picture_coding_type == kIntraCoded;
}

std::optional<double> ParseSeconds(const std::string& t) {
  // [[h:]m:]s with a fraction on the seconds.
  double total = 0;
  std::size_t at = 0;
  int parts = 0;
  while (true) {
    const char* begin = t.c_str() + at;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    if (end == begin || errno != 0 || v < 0 || !std::isfinite(v)) return std::nullopt;
    total = total * 60 + v;
    ++parts;
    at = static_cast<std::size_t>(end - t.c_str());
    if (at == t.size()) break;
    if (t[at] != ':' || parts == 3) return std::nullopt;
    ++at;
  }
  return total;
}
}  // namespace

std::optional<TGoToTarget> ParseGoTo(const std::string& raw) {
  std::string t;
  for (char c : raw)
    if (c != ' ' && c != '\t') t += c;
  if (t.empty()) return std::nullopt;
  TGoToTarget g;
  if (t[0] == '#') {
    const std::string digits = t.substr(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 15)
      return std::nullopt;
    g.kind = TGoToTarget::Kind::Picture;
    g.value = std::stoll(digits);
    return g;
  }
  if (t.back() == 's' || t.find(':') != std::string::npos) {
    const auto s = ParseSeconds(t.back() == 's' ? t.substr(0, t.size() - 1) : t);
    if (!s) return std::nullopt;
    g.kind = TGoToTarget::Kind::Time;
    g.seconds = *s;
    return g;
  }
  int base = 10;
  std::string digits = t;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    digits = t.substr(2);
  }
  if (digits.empty() ||
      digits.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return std::nullopt;
  errno = 0;
  const long long v = std::strtoll(digits.c_str(), nullptr, base);
  if (errno != 0) return std::nullopt;
  g.value = v;
  return g;
}

std::int64_t FindGoToTarget(const TByteSource& file, const TGoToTarget& target) {
  std::int64_t found = -1;
  if (target.kind == TGoToTarget::Kind::Offset) {
    // The packet that holds the byte; before the first packet, the first.
    const std::int64_t size = file.Size();
    if (target.value >= size) return -1;
    found = TPacketIndex(file).Holding(target.value);
    if (found >= 0) return found;
    ScanPackets(file, target.value, [&](const TPackInfo& p, std::int64_t) {
      found = p.Offset;
      return false;
    });
    return found;
  }
  if (target.kind == TGoToTarget::Kind::Time) {
    // Display order is settled a group at a time: scan until the group that
    // shows the wanted position is settled.
    const std::int64_t wanted = WantedDisplay(file, target);
    if (wanted < 0) return -1;
    TStreamSummary summary;
    TPictureTableBuilder builder;
    std::vector<TPictureEntry> settled;
    auto look = [&] {
      settled.clear();
      builder.TakeSettled(settled);
      for (const TPictureEntry& e : settled)
        if (e.display == static_cast<std::uint64_t>(wanted)) found = e.offset;
      return found < 0;
    };
    SummariseStream(file, summary, [&](std::int64_t) { return look(); }, -1, &builder);
    look();
    return found;
  }
  const std::int64_t wanted = WantedPicture(file, target);
  if (wanted < 0) return -1;
  std::int64_t pictures = 0;
  ScanPackets(file, 0, [&](const TPackInfo& p, std::int64_t) {
    if (p.StartCode != kPictureStartCode) return true;
    if (pictures++ == wanted) {
      found = p.Offset;
      return false;
    }
    return true;
  });
  return found;
}

std::int64_t WantedPicture(const TByteSource&, const TGoToTarget& target) {
  return target.kind == TGoToTarget::Kind::Picture ? target.value : -1;
}

std::int64_t WantedDisplay(const TByteSource& file, const TGoToTarget& target) {
  if (target.kind != TGoToTarget::Kind::Time) return -1;
  TStreamSummary head;
  if (!SummariseHead(file, head) || head.frameRate <= 0) return -1;
  return static_cast<std::int64_t>(std::floor(target.seconds * head.frameRate + 1e-9));
}

std::int64_t FindNextPacket(const TByteSource& file, std::int64_t from, TJumpKind kind) {
  std::int64_t found = -1;
  ScanPackets(file, from + 1, [&](const TPackInfo& p, std::int64_t) {
    if (!Matches(p, kind)) return true;
    found = p.Offset;
    return false;
  });
  return found;
}

std::int64_t FindPreviousPacket(const TByteSource& file, std::int64_t from, TJumpKind kind) {
  // Backwards in growing windows: the nearest one is usually close.
  for (std::int64_t span = 1 << 20;; span *= 4) {
    const std::int64_t start = std::max<std::int64_t>(0, from - span);
    std::int64_t found = -1;
    ScanPackets(file, start, [&](const TPackInfo& p, std::int64_t) {
      if (p.Offset >= from) return false;
      if (Matches(p, kind)) found = p.Offset;
      return true;
    });
    if (found >= 0 || start == 0) return found;
  }
}

}  // namespace sv
