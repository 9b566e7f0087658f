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
  const double most = settings.bitRate;
  // start[n]: bits up to the last bit of picture n's start code; before[n]:
  // bits of the pictures before it, with their headers.
  std::vector<double> start(count), before(count), arrival(count);
  double sum = 0;
  for (std::size_t n = 0; n < count; ++n) {
    before[n] = sum;
    start[n] = sum + static_cast<double>(pictures[n].leadBits) + 32;
    sum += static_cast<double>(pictures[n].bits);
  }
  // Decoding instants from the first start code at the declared rate on.
  for (std::size_t n = 0; n < count; ++n) {
    r.times[n] = n == 0 ? start[0] / most + pictures[0].vbvDelay / 90000.0
                        : r.times[n - 1] + intervals[n - 1] * fieldPeriod;
    arrival[n] = r.times[n] - pictures[n].vbvDelay / 90000.0;
  }
  // The rate between start codes, each checked against bit_rate with a
  // tick of rounding for each of the two values.
  std::vector<double> rate(count, most);
  for (std::size_t n = 0; n + 1 < count; ++n) {
    const double bits = start[n + 1] - start[n], span = arrival[n + 1] - arrival[n];
    rate[n] = span > 0 ? bits / span : 0;
    if (span <= -2 * kDelayTick || bits / (span + 2 * kDelayTick) > most + 1.0)
      r.mismatches.push_back({n + 1, rate[n], {pictures[n].vbvDelay, pictures[n + 1].vbvDelay}});
  }
  if (count > 1) rate[count - 1] = rate[count - 2] > 0 ? rate[count - 2] : most;
  // Bits entered by instant t: along the start codes' arrivals (a pair out of
  // order counts as a jump), and never more than bit_rate allows since the
  // last start code in.
  std::size_t k = 0;
  for (std::size_t n = 0; n < count; ++n) {
    const double t = r.times[n];
    while (k + 1 < count && arrival[k + 1] <= t) ++k;
    double in;
    if (arrival[k] > t) {
      // Before the first start code in (only the first pictures).
      in = std::max(0.0, start[k] - (arrival[k] - t) * most);
    } else {
      const double since = t - arrival[k];
      const double next = k + 1 < count ? start[k + 1] : total;
      in = std::min(start[k] + since * (rate[k] > 0 ? rate[k] : most), next);
    }
    // Whatever the values imply, no faster than bit_rate since this
    // picture's start code.
    in = std::min(in, start[n] + (t - arrival[n] + kDelayTick) * most);
    in = std::min(in, total);
    const double bits = static_cast<double>(pictures[n].bits);
    const double held = in - before[n];
    r.fullness[n] = held;
    if (held + 1.0 <= bits) r.underflows.push_back({n, t, bits - held});
    const double slack = (rate[k] > 0 ? rate[k] : most) * kDelayTick;
    if (settings.bufferBits > 0 && held > settings.bufferBits + slack + 1.0)
      r.overflows.push_back({n, t, held - settings.bufferBits});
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
