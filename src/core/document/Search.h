#pragma once
// Find: a start code or a byte pattern anywhere in the file, forwards or
// backwards from a place, read in blocks (a file of any size, with a hook
// for progress and for stopping).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document/PacketIndex.h"

namespace sv {

class TByteSource;

// What the user typed. As a start code: one byte ("B3", "0xB8", "b5") that
// follows 00 00 01. As bytes: hex digits, blanks allowed between bytes
// ("00 00 01 B5", "000001b5"). nullopt when the text is neither.
std::optional<std::vector<std::uint8_t>> ParseFindPattern(const std::string& text, bool startCode);

struct TFindResult {
  std::int64_t offset = -1;  // where the pattern begins; -1 when not found
  bool stopped = false;      // progress said stop
  bool readError = false;
};

// Forwards: the first occurrence that begins at or after from. Backwards:
// the last one that begins before from. progress gets the bytes searched so
// far and returns false to stop.
TFindResult FindInFile(const TByteSource& file, std::int64_t from, const std::vector<std::uint8_t>& pattern,
                       bool forward, const std::function<bool(std::int64_t)>& progress = {});

// The start of the packet-list packet that holds offset (the last packet
// start code at or before it); -1 when none comes before it within
// maxBack bytes (a picture is never that long, and a hole of gigabytes in a
// damaged file is not searched to its start).
// (TPacketIndex::Holding over file.)
std::int64_t PacketHolding(const TByteSource& file, std::int64_t offset, std::int64_t maxBack = kPacketHoldingReach);

}  // namespace sv
