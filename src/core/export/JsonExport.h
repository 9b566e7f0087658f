#pragma once
// The documents the CLI's --json prints (and the program exports): detail
// trees as nodes with name, value, bits and children; packet rows; the
// stream summary. nlohmann::json does the escaping.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bitstream/TextTree.h"
#include "container/Demux.h"
#include "document/PictureTable.h"
#include "document/StreamDocument.h"
#include "document/StreamSummary.h"

namespace sv {

// Every root of the tree with its subtree, in order.
nlohmann::json TreeToJson(const TextTree& tree);
// One node and everything under it, as one element of TreeToJson's array:
// an element's name, value, meaning (when the standard names the value) and
// width in bits; a caption's name with value and bits null.
nlohmann::json SubtreeToJson(const TextTree& tree, TextTree::NodeId id);
// A packet row as the packet list shows it (the true 64-bit length).
nlohmann::json PacketToJson(const TPackInfo& pack, std::int64_t length);
nlohmann::json SummaryToJson(const TStreamSummary& s);
// The container layer: format, every PID or stream id with its counts and
// timestamps, the programs, the chosen video and the problems found.
nlohmann::json ContainerToJson(const container::TContainerScan& scan);
// One picture of the graph's table, with its number in coded order.
nlohmann::json PictureToJson(const TPictureEntry& e, std::int64_t coded);

class FileStream;
}  // namespace sv
