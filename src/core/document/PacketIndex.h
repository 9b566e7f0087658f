#pragma once
// The packet starts of a stream file, found from any byte: the next and the
// previous start, the start count packets back, and the packet that holds a
// byte. Every packet lookup of the project goes through here; the packet
// list, the slice details, Find and the CLI each hold one over their file.
//
// The lookups are bounded (a packet is never longer than a picture, and a
// hole of gigabytes in a damaged file is not searched to its end), work on
// 64-bit offsets in files of any size, and read into buffers of their own.
#include <cstdint>
#include <memory>

#include "platform/ByteSource.h"

namespace sv {

// Readable zero bytes after every buffer handed to a bit reader.
inline constexpr std::int32_t kBufferPadding = 16;

// How far each lookup reads.
inline constexpr std::int32_t kSearchSpan = 2097152;      // 2 MiB, one packet forward/back
inline constexpr std::int32_t kBackSearchSpan = 4194304;  // 4 MiB, back count packets
inline constexpr std::int64_t kPacketHoldingReach = 64 << 20;

class TPacketIndex {
 public:
  // The file is borrowed and must outlive the index.
  explicit TPacketIndex(const TByteSource& file);
  ~TPacketIndex();
  TPacketIndex(const TPacketIndex&) = delete;
  TPacketIndex& operator=(const TPacketIndex&) = delete;

  const TByteSource& File() const { return FFile; }

  // The first packet start at or after position, within kSearchSpan.
  bool Next(std::int64_t position, std::int64_t& found) const;
  // The last packet start at or before position, within kSearchSpan.
  bool Previous(std::int64_t position, std::int64_t& found) const;
  // The count-th packet start at or before position, going back within
  // kBackSearchSpan; found is the farthest one seen when fewer were (then
  // startCode is 0), startCode the start code of the count-th. False when none.
  bool Back(std::int64_t position, std::int32_t count, std::int64_t& found, std::uint32_t& startCode) const;
  // The nearest sequence header among the maxPackets packet starts before
  // the one at position (found; -1 when none of them is one), read
  // backwards in blocks of its own instead of a search span a packet. False
  // on a read error or when no packet starts at or before position.
  bool SequenceHeaderBefore(std::int64_t position, std::int32_t maxPackets, std::int64_t& found) const;
  // The start of the packet that holds offset (the last packet start at or
  // before it); -1 when none comes before it within maxBack bytes.
  std::int64_t Holding(std::int64_t offset, std::int64_t maxBack = kPacketHoldingReach) const;

 private:
  // Reads up to n bytes at offset into the buffer, zero padding after them;
  // -1 on a read error.
  std::int64_t Read(std::int64_t offset, std::int64_t n) const;

  const TByteSource& FFile;
  mutable std::unique_ptr<std::uint8_t[]> FBuffer;  // kBackSearchSpan + 4 bytes and padding
};

}  // namespace sv
