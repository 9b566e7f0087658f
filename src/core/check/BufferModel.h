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

// A vbv_delay that puts a picture's decoding where the pictures before it
// do not: the instant it gives against the one they give.
struct TDelayMismatch {
  std::size_t picture = 0;
  double given = 0;     // seconds from the first bit
  double expected = 0;  // the previous picture's instant plus its interval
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

// Constant rate (vbv_delay values): bits enter at the rate from the first
// on; each picture is decoded vbv_delay / 90 kHz after the last byte of its
// picture start code has entered. The buffer must hold the whole picture
// then and never more than its size; the instants must step by the
// pictures' intervals (within kDelayTolerance, for the 90 kHz rounding).
inline constexpr double kDelayTolerance = 0.001;
TBufferReport RunDelayModel(const std::vector<TBufferPicture>& pictures, const TBufferSettings& settings);

// True when the stream's pictures carry vbv_delay values (none is 0xFFFF).
bool HasDelayValues(const std::vector<TBufferPicture>& pictures);

// The pictures of a picture table, with their leads, in coded order.
std::vector<TBufferPicture> BufferPictures(const std::vector<TPictureEntry>& table, bool progressiveSequence);

}  // namespace sv
