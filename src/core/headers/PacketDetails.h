#pragma once
// The detail tree of one packet as data: what the packet detail view shows
// for the packet at a file offset (every header field with its value and
// width in bits), the packet's measured length and, for a picture, its slice
// list. The GUI copies the tree into its widget; the CLI prints it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bitstream/TextTree.h"
#include "headers/Headers.h"
#include "headers/PackInfo.h"

namespace sv {

class TByteSource;

// Bytes read from the packet's offset (2 MiB).
inline constexpr std::int32_t kPacketReadSize = 2097152;

struct PacketDetails {
  bool Read = false;        // false when nothing could be read at the offset
  std::int64_t Offset = 0;  // the packet's file offset
  std::int32_t Length = 0;  // the packet's length within the bytes read (FCurrentPackLength)
  TPackInfo Pack{};         // the record matching the start code is filled
  TextTree Tree;            // root "Sequence", "Group Of Pictures" or "Picture"; empty otherwise
  // Picture packets: every slice start code 00 00 01 01..AF within Length, in
  // order, as "0x" + 8 hex digits ("0x00000101"), and its byte position
  // within the packet.
  std::vector<std::string> Slices;
  std::vector<std::int32_t> SlicePositions;
};

// Builds the details from the n bytes read at offset: every header unit
// from the packet's start code up to its first slice, each element a field
// node on its bits. data must stay
// readable for at least 8 bytes past n (the reader may look one byte past
// the packet; those bytes should be zero). The tree and lists are rebuilt
// from scratch; returns false after a failure ("kvr: Error in
// TForm1.UpdatePack call..."), with whatever was built so far kept.
bool BuildPacketDetails(const std::uint8_t* data, std::int32_t n, std::int64_t offset, PacketDetails& out);

// Reads up to kPacketReadSize bytes at offset into buffer (bufferSize bytes,
// at least kPacketReadSize + 8), zeroes 8 bytes after them and builds the
// details. When nothing is read, out.Read is false and out keeps the rest of
// its content. Returns false only after a failure.
bool ReadPacketDetails(const TByteSource& file, std::int64_t offset, std::uint8_t* buffer, std::size_t bufferSize,
                       PacketDetails& out);

// A meaning that says the value breaks a rule ("reserved ...",
// "forbidden ...", "should be ...").
bool IsProblemMeaning(std::string_view meaning);

// Matrix row r (0..7) in raster order as shown in the tree: "%.2d, " per
// column, the last row without the trailing ", ".
std::string MatrixRowText(const std::uint8_t matrix[64], int row);

}  // namespace sv
