#include "check/BufferModel.h"

#include <algorithm>
#include <cmath>

#include "document/PictureTable.h"

namespace sv {

std::vector<int> DecodingIntervals(const std::vector<TBufferPicture>& pictures, bool lowDelay) {
  std::vector<int> out(pictures.size(), 2);
  int lastReference = -1;  // fields of the reference picture waiting to be shown
  for (std::size_t n = 0; n < pictures.size(); ++n) {
    const TBufferPicture& p = pictures[n];
    const bool bidirectional = p.type == 3;
    if (lowDelay || bidirectional) {
      out[n] = p.fields;
      continue;
    }
    // An I or P picture: the reference before it is shown now; the first one
    // shows nothing yet, and is given its own time.
    out[n] = lastReference > 0 ? lastReference : p.fields;
    lastReference = p.fields;
  }
  return out;
}

namespace {
// What both models start from.
struct TModelStart {
  std::vector<int> intervals;  // field periods to the next decoding
  double fieldPeriod = 0.02;   // seconds
  double total = 0;            // the stream's bits
};
TModelStart StartModel(const std::vector<TBufferPicture>& pictures, const TBufferSettings& settings, TBufferReport& r) {
  r.fullness.resize(pictures.size());
  r.times.resize(pictures.size());
  TModelStart m;
  for (const TBufferPicture& p : pictures) m.total += static_cast<double>(p.bits);
  m.intervals = DecodingIntervals(pictures, settings.lowDelay);
  if (settings.frameRate > 0) m.fieldPeriod = 0.5 / settings.frameRate;
  return m;
}
}  // namespace

TBufferReport RunBufferModel(const std::vector<TBufferPicture>& pictures, const TBufferSettings& settings) {
  TBufferReport r;
  const std::size_t count = pictures.size();
  if (count == 0 || settings.bitRate <= 0) return r;
  const auto [intervals, fieldPeriod, total] = StartModel(pictures, settings, r);
  const double rate = settings.bitRate;
  const double size = std::max(settings.bufferBits, 0.0);

  double entered = std::min(size, total);  // bits in when the first picture is decoded
  double occupancy = entered;
  double now = entered / rate;
  for (std::size_t n = 0; n < count; ++n) {
    const double bits = static_cast<double>(pictures[n].bits);
    // (less than a bit short is the sums' rounding, not a late picture)
    if (occupancy + 1.0 <= bits) {
      const double missing = bits - occupancy;
      r.underflows.push_back({n, now, missing});
      // The decoder waits for the rest of the picture.
      now += missing / rate;
      entered += missing;
      occupancy = bits;
    }
    r.times[n] = now;
    r.fullness[n] = occupancy;
    occupancy -= bits;
    // Until the next decoding instant the buffer fills at the rate, up to
    // full, and never past the stream's end.
    const double next = now + intervals[n] * fieldPeriod;
    const double in = std::min({(next - now) * rate, size - occupancy, total - entered});
    if (in > 0) {
      occupancy += in;
      entered += in;
    }
    now = next;
  }
  return r;
}

TBufferReport RunDelayModel(const std::vector<TBufferPicture>& pictures, const TBufferSettings& settings) {
  TBufferReport r;
  const std::size_t count = pictures.size();
  if (count == 0 || settings.bitRate <= 0) return r;
  const auto [intervals, fieldPeriod, total] = StartModel(pictures, settings, r);
  const double rate = settings.bitRate;
  double before = 0;  // bits of the pictures before this one, with their headers
  for (std::size_t n = 0; n < count; ++n) {
    const TBufferPicture& p = pictures[n];
    const double bits = static_cast<double>(p.bits);
    const double startCode = before + static_cast<double>(p.leadBits) + 32;
    const double now = startCode / rate + p.vbvDelay / 90000.0;
    r.times[n] = now;
    if (n > 0) {
      const double expected = r.times[n - 1] + intervals[n - 1] * fieldPeriod;
      if (std::abs(now - expected) > kDelayTolerance) r.mismatches.push_back({n, now, expected});
    }
    // Everything up to the picture's end must have entered by then; the
    // bits in are never more than the stream holds.
    const double in = std::min(now * rate, total) - before;
    r.fullness[n] = in;
    if (in + 1.0 <= bits) r.underflows.push_back({n, now, bits - in});
    if (settings.bufferBits > 0 && in > settings.bufferBits + 1.0)
      r.overflows.push_back({n, now, in - settings.bufferBits});
    before += bits;
  }
  return r;
}

bool HasDelayValues(const std::vector<TBufferPicture>& pictures) {
  if (pictures.empty()) return false;
  for (const TBufferPicture& p : pictures)
    if (p.vbvDelay == 0xFFFF) return false;
  return true;
}

std::vector<TBufferPicture> BufferPictures(const std::vector<TPictureEntry>& table, bool progressiveSequence) {
  std::vector<TBufferPicture> out;
  out.reserve(table.size());
  for (const TPictureEntry& e : table)
    out.push_back({(e.Size() + e.Lead()) * 8, e.type, e.DisplayFields(progressiveSequence), e.Lead() * 8, e.vbvDelay});
  return out;
}

}  // namespace sv
