#pragma once
// Headless access to a whole stream file: opening it the way the document
// does (with a message naming the problem) and walking every packet to the
// end with its true length, however many reads a packet spans.
#include <cstdint>
#include <functional>
#include <string>

#include "headers/PackInfo.h"
#include "container/StreamSource.h"
#include "platform/FileStream.h"

namespace sv {

enum class StreamOpenStatus { Ok, CannotOpen, NotAccepted };

inline constexpr char kNotValidStreamMessage[] = "Not valid MPEG-2 video elementary stream";

// Opens path for reading, finds the video in its container (the chosen one,
// else the first) and runs the acceptance test (IsPS) on it. message names
// the problem: "cannot open FILE: <reason>", a stream the choice names that
// is not there, or kNotValidStreamMessage.
StreamOpenStatus OpenStreamFile(const std::string& path, TStreamSource& file, std::string& message,
                                const container::TStreamChoice& choice = {});

// Calls fn for every packet that starts at or after from, in file order.
// pack carries Offset, StartCode, the packet's head (ReadPacketHead) and
// Length (capped at INT32_MAX); length is the true 64-bit length, up to the
// next packet start code or the end of the file. fn returns false to stop.
// Returns false after a read error, or when the file shrank or grew while it
// was read (LastError then says so).
using PacketFn = std::function<bool(const TPackInfo& pack, std::int64_t length)>;
bool ScanPackets(const TByteSource& file, std::int64_t from, const PacketFn& fn);
// The same, reading at most readSize bytes at once (at least 64 KiB): a scan
// that stops after its first packets reads and clears less with a small one.
inline constexpr std::int64_t kWholeFileReadSize = 8 << 20;
bool ScanPackets(const TByteSource& file, std::int64_t from, std::int64_t readSize, const PacketFn& fn);

}  // namespace sv
