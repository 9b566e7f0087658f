#pragma once
// The video buffering verifier of ISO/IEC 13818-2 Annex C for streams whose
// vbv_delay is 0xFFFF (and, as a leaky bucket, for any stream at a rate and
// buffer the user gives): bits enter the buffer at the rate until it is
// full, the first picture is decoded when it is full (or the whole stream
// is in), and each picture leaves the buffer whole at its decoding instant.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sv {

struct TPictureEntry;

// One coded picture as the buffer sees it.
struct TBufferPicture {
  std::int64_t bits = 0;  // the picture with the headers before it
  int type = 0;           // picture_coding_type
  int fields = 2;         // fields it is shown for (TPictureEntry::DisplayFields)
  std::int64_t leadBits = 0;  // the headers before it (in bits)
  std::uint16_t vbvDelay = 0xFFFF;
};

struct TBufferSettings {
  double bitRate = 0;     // bit/s
  double bufferBits = 0;  // vbv_buffer_size in bits
  double frameRate = 25;  // frames per second
  bool lowDelay = false;
};

// A picture not wholly in the buffer at its decoding instant: the decoder
// waits for the bits short, and the pictures after it are decoded that much
// later.
struct TBufferUnderflow {
  std::size_t picture = 0;  // coded order
  double time = 0;          // its decoding instant, seconds from the first bit
  double bitsShort = 0;
};

// More in the buffer than it holds just before a picture leaves it.
struct TBufferOverflow {
  std::size_t picture = 0;
  double time = 0;
  double bitsOver = 0;
};

// Two vbv_delay values that imply bits entering the buffer between the two
// pictures' start codes faster than the declared bit_rate (or the later
// start code before the earlier one): R(n) = d*(n) / (tau(n) - tau(n+1) +
// t(n+1) - t(n)), as Annex C defines the rate of a constant-rate stream.
struct TDelayMismatch {
  std::size_t picture = 0;      // n + 1: the later of the two
  double rate = 0;              // bit/s implied; <= 0 when the order is broken
  std::uint16_t delays[2] = {};  // vbv_delay of n and n + 1
};

struct TBufferReport {
  std::vector<double> fullness;  // bits in the buffer just before each picture leaves it
  std::vector<double> times;     // each picture's decoding instant
  std::vector<TBufferUnderflow> underflows;
  std::vector<TBufferOverflow> overflows;
  std::vector<TDelayMismatch> mismatches;
};

// Field periods from each picture's decoding to the next one's: the
// display time of the picture output at that instant (the picture itself
// for B pictures and low-delay streams, else the reference picture before
// it in coded order, which is then shown).
std::vector<int> DecodingIntervals(const std::vector<TBufferPicture>& pictures, bool lowDelay);

TBufferReport RunBufferModel(const std::vector<TBufferPicture>& pictures, const TBufferSettings& settings);

// Constant rate (vbv_delay values): each picture is decoded at instants
// that step by the pictures' intervals, and its start code's last bit
// entered vbv_delay / 90 kHz before (Annex C). Between two start codes the
// bits enter at the rate those instants imply, which must not exceed the
// declared bit_rate; the buffer must hold the whole picture at its instant
// and never more than its size. One 90 kHz tick of rounding is allowed for
// each value.
inline constexpr double kDelayTick = 1.0 / 90000.0;
TBufferReport RunDelayModel(const std::vector<TBufferPicture>& pictures, const TBufferSettings& settings);

// True when the stream's pictures carry vbv_delay values (none is 0xFFFF).
bool HasDelayValues(const std::vector<TBufferPicture>& pictures);

// The pictures of a picture table, with their leads, in coded order.
std::vector<TBufferPicture> BufferPictures(const std::vector<TPictureEntry>& table, bool progressiveSequence);

}  // namespace sv
