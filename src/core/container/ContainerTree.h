#pragma once
// The container headers above a unit of the video stream: the PES headers
// whose payloads hold its bytes and, in a transport stream, the transport
// packets that carry them (header and adaptation field), each element a
// field node with its value and width, walked by the container syntax.
// Their places are in the file, not the stream: each unit's node says its
// file offset, and the nodes have no bits in the stream.
#include <cstdint>

#include "bitstream/TextTree.h"
#include "container/Demux.h"

namespace sv {

class TByteSource;

// Adds a "Container" root for the stream bytes [streamOffset, streamOffset
// + length) to tree; file is the container file itself. At most
// kContainerTreePackets transport packets are listed, then their count.
inline constexpr int kContainerTreePackets = 8;
void AddContainerTree(const TByteSource& file, const container::TContainerScan& scan, std::int64_t streamOffset,
                      std::int64_t length, TextTree& tree);

}  // namespace sv
