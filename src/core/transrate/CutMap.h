#pragma once
// What a cut pass would do to one frame, recorded by its analysis pass.
//
// A cut copies every bit the walk reads, in order, except three things: the
// AC codes past the cut level, the bits the reader skips to reach a byte
// boundary before a start code (where the writer pads with zero bits instead)
// and a zero tail after a frame's last macroblock. The analysis pass walks
// the same bits, so it can note where those places are; the cut then becomes
// a copy of bit ranges around them, for any cut level, without walking the
// syntax again. A frame whose walk was not clean (a refused read, an invalid
// code, a damaged slice) is marked unusable and is cut by the full walk.
#include <cstdint>
#include <memory>
#include <vector>

namespace sv {

// Frames analysed at the same time record into different maps, each block
// adding to the counts below: a cache line of its own per map.
class alignas(64) TCutMap {
 public:
  // Event kinds, in the top two bits of TEvent::info.
  static constexpr std::uint32_t kBlock = 0u << 30;     // AC codes of one block
  static constexpr std::uint32_t kAlign = 1u << 30;     // reader to byte, writer padded
  static constexpr std::uint32_t kDrop = 2u << 30;      // bits not copied
  static constexpr std::uint32_t kStuffing = 3u << 30;  // zero bytes before a start code
  static constexpr std::uint32_t kKindMask = 3u << 30;

  // Block: pos = first ranked AC code; info = kBlock | total bits of its
  //   ranked codes << 8 | minimum kept codes (0 or 1) << 7 | ranked codes;
  //   the codes' widths follow in Widths() in block order.
  // Align: pos = reader position before the alignment.
  // Drop: pos = first bit; info = kDrop | number of bits.
  // Stuffing: pos = first bit (byte aligned); info = kStuffing | number of
  //   bits; left out only by a cut that drops stuffing.
  struct TEvent {
    std::uint32_t pos;
    std::uint32_t info;
  };

  // Starts a frame of size bytes: room for every code it can hold.
  void Begin(std::int32_t size);
  // What the record of a frame of size bytes may come to, known before it
  // is made (widths and buckets as Begin sizes them, events at most one per
  // byte).
  static std::int64_t EstimatedBytes(std::int32_t size) {
    return 2 * ((static_cast<std::int64_t>(size) * 8 + 32) / 3 + 128) + size;
  }
  // Bytes the frame's record fills (what the driver's memory cap counts).
  std::int64_t Bytes() const {
    return static_cast<std::int64_t>(FEvents.capacity() * sizeof(TEvent)) + 2 * FWidthCount;
  }
  std::int64_t WidthRoom() const { return FWidthCapacity - FWidthCount; }
  // Lets go of the storage.
  void Release();

  void AddEvent(std::uint32_t pos, std::uint32_t info) { FEvents.push_back({pos, info}); }
  // Next width slot; Begin sized the buffer for the frame's largest count.
  std::uint8_t* WidthCursor() { return FWidths.get() + FWidthCount; }
  // Rate-distortion bucket of each code, beside its width.
  std::uint8_t* BucketCursor() { return FBuckets.get() + FWidthCount; }
  void CommitWidths(std::int64_t n) { FWidthCount += n; }

  const std::vector<TEvent>& Events() const { return FEvents; }
  const std::uint8_t* Widths() const { return FWidths.get(); }
  const std::uint8_t* Buckets() const { return FBuckets.get(); }
  // Ranked codes recorded (the widths and buckets held).
  std::int64_t Codes() const { return FWidthCount; }
  bool HasStuffing() const { return FHasStuffing; }
  void NoteStuffing() { FHasStuffing = true; }

  // Last reader position of the walk (bits from the frame's start) and
  // whether the record may stand in for a full cut.
  std::uint32_t FEnd = 0;
  bool FUsable = false;

 private:
  std::vector<TEvent> FEvents;
  std::unique_ptr<std::uint8_t[]> FWidths;
  std::unique_ptr<std::uint8_t[]> FBuckets;
  bool FHasStuffing = false;
  std::int64_t FWidthCapacity = 0;
  std::int64_t FWidthCount = 0;
};

// The cut at cutLevel of the frame src (srcSize bytes, followed by at least
// 16 readable bytes, the same as when it was analysed) as recorded in map: writes into dst (dstCapacity bytes) and
// gives the length, or -1 when it does not fit with 5 bytes to spare (the writer of the full cut would have refused a
// write).
std::int64_t CutByMap(const TCutMap& map, const std::uint8_t* src, std::int32_t srcSize, std::uint8_t* dst,
                      std::int32_t dstCapacity, std::int32_t cutLevel);

// How a cut by map chooses what each block keeps.
struct TCutRule {
  // threshold < 0: the first level codes of every block (the rank cut);
  // otherwise the codes whose bucket is at least threshold.
  std::int32_t level = 64;
  std::int32_t threshold = -1;
  bool dropStuffing = false;
};
std::int64_t CutByMap(const TCutMap& map, const std::uint8_t* src, std::int32_t srcSize, std::uint8_t* dst,
                      std::int32_t dstCapacity, const TCutRule& rule);

}  // namespace sv
