#pragma once
// Packets: the runs of bytes from one picture, sequence header, sequence end
// or group start code to the next of these four, and the fast scans that
// find them. Start codes count at any byte position, aligned or not.
#include <cstdint>

#include "headers/Headers.h"
#include "syntax/StreamState.h"

namespace sv {

struct TPackInfo {
  std::int64_t Offset;      // file offset of the packet's start code
  std::int32_t Length;      // bytes to the next packet start code or to the end of the data read
  std::uint32_t StartCode;  // one of the four packet start codes
  TSequenceHeader SequenceHeader;
  TSequenceExtension SequenceExtension;
  TGOPHeader GOPHeader;
  TPictureHeader PictureHeader;
  TPictureCodingExtension PictureCodingExtension;
};

// The packet's head read by the header syntax: the header its start code
// begins (sequence header, group or picture header) and, when the next
// start code is its extension, the sequence extension or picture coding
// extension (their extension_start_code is 0 otherwise). data holds n bytes
// from the packet's start code; a head cut short by n keeps 0 in the fields
// not there.
void ReadPacketHead(const std::uint8_t* data, std::int64_t n, TPackInfo& pack);
inline bool HasSequenceExtension(const TPackInfo& p) {
  return p.SequenceExtension.extension_start_code == kExtensionStartCode;
}
inline bool HasPictureCodingExtension(const TPackInfo& p) {
  return p.PictureCodingExtension.extension_start_code == kExtensionStartCode;
}
// The packet's head applied to the stream's state.
void ApplyPacketHead(syntax::TStreamState& state, const TPackInfo& pack);

// The code's last byte starts a packet: 0x00, 0xB3, 0xB7 or 0xB8.
constexpr bool IsPacketStartCodeByte(std::uint8_t b) { return b == 0x00 || b == 0xB3 || b == 0xB7 || b == 0xB8; }
constexpr bool IsPacketStartCode(std::uint32_t code) {
  return code == kPictureStartCode || code == kSequenceHeaderCode || code == kSequenceEndCode ||
         code == kGroupStartCode;
}

// First p in [from, n - 4] at which a packet start code begins; -1 if none.
// Runs at memory speed (memchr over the 0x01 bytes).
std::int64_t FindPacketStart(const std::uint8_t* data, std::int64_t n, std::int64_t from = 0);

// Highest p in [0, from] (and p <= n - 4) at which a packet start code
// begins; -1 if none.
std::int64_t FindPacketStartBackward(const std::uint8_t* data, std::int64_t n, std::int64_t from);

// First p in [0, n - 4] at which a picture, sequence header or group start
// code begins (the codes that make a file acceptable); -1 if none.
std::int64_t FindAcceptStartCode(const std::uint8_t* data, std::int64_t n);

// The packet's Length for the n bytes from its start code: the first k >= 1
// at which another packet start code begins, or n (1 to n; 0 when n <= 0).
std::int32_t GetPackLength(const std::uint8_t* data, std::int32_t n);

// Four bytes big-endian.
inline std::uint32_t ReadBE32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

}  // namespace sv
