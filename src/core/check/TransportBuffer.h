#pragma once
// The video's buffers in the transport stream's system target decoder
// (ISO/IEC 13818-1 2.4.2): the transport buffer TB of 512 bytes, which the
// video PID's packets enter as they arrive (between PCRs the bytes arrive
// at a constant rate) and which drains at 1.2 times the level's maximum
// bit rate; the multiplex buffer MB behind it, which feeds the elementary
// buffer EB (vbv_buffer_size) by the leak method and overflows when the
// video arrives further ahead of its decoding than MB and EB can hold; and
// the elementary buffer's underflow, a picture whose last byte arrives after
// its decoding time (the DTS, else the PTS, of its PES packet), which no
// buffer in between can mend.
#include <vector>

#include "check/StreamCheck.h"
#include "container/Demux.h"
#include "document/PictureTable.h"
#include "document/StreamSummary.h"

namespace sv {

inline constexpr double kTransportBufferBytes = 512;

std::vector<TCheckProblem> CheckTransportBuffer(const container::TContainerScan& scan, const TStreamSummary& summary,
                                                const std::vector<TPictureEntry>& table);

}  // namespace sv
