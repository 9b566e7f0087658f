#pragma once
// The container layer as text: a summary line and a row per PID or stream
// id, for strandview-cli container and the window's Container pane.
#include <string>
#include <vector>

#include "container/Demux.h"

namespace sv::container {

// "transport stream, 188-byte packets, 4013 packets; 3000000 bit/s from the PCRs; ..."
std::string ContainerSummaryText(const TContainerScan& scan);
// The columns of StreamRowTexts for a kind of container.
std::vector<std::string> StreamColumns(TContainerKind kind);
std::vector<std::string> StreamRowTexts(const TContainerScan& scan, const TContainerStream& s);

}  // namespace sv::container
