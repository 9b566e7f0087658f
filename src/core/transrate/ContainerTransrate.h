#pragma once
// A transrate inside a transport or program stream, in the same slots: the video is
// transrated as an elementary stream (the same run as RunTransrate), then
// written back into the packets of its PID that carried it. Each picture's
// smaller data begins in the packet where the picture began before; a
// packet it no longer needs becomes a null packet, or keeps only its
// adaptation field when that holds a PCR; a packet it fills in part gives
// the rest to adaptation-field stuffing. The video's continuity counters
// are renumbered and its PES_packet_length set to 0 (allowed for video in a
// transport stream); PES headers keep their timestamps. Every other packet,
// and every packet's place, stays as it was, so each byte of video arrives
// no later than before and the multiplex keeps its timing. A program stream
// is written the same way, PES packet by PES packet: a video packet filled
// in part is shortened and followed by a padding packet (or, for fewer than
// six bytes, stuffed in its PES header), one not needed becomes a padding
// packet; packs, SCRs and every other packet stay, so a DVD's sector
// addresses stay right.
#include <cstdint>
#include <string>

#include "transrate/TransrateJob.h"

namespace sv {

class TStreamSource;

struct TContainerTransrateCounts {
  std::int64_t bytes = 0;            // of the transport stream written (as many as the input's)
  std::int64_t packets = 0;          // transport packets, or packs, written
  std::int64_t videoPackets = 0;     // of the video in the input (transport packets, or PES packets)
  std::int64_t nullPackets = 0;      // video packets that became null (transport) or padding (program) packets
  std::int64_t adaptationOnly = 0;   // transport: video packets that kept only their adaptation field (a PCR)
  std::int64_t shortened = 0;        // program: video PES packets shortened, a padding packet after
  std::int64_t picturesAsThey = 0;   // pictures whose cut came out larger, written as they were
  double seconds = 0;                // the file's span by its PCRs (0: not known)
  // The whole stream's rate (0: not known).
  double TotalBitrate() const { return seconds > 0 ? static_cast<double>(bytes) * 8 / seconds : 0; }
  std::int64_t droppedNulls = 0;     // --drop-null: null packets left out
  double muxRate = 0;                // --drop-null: the rate the packets were packed at
  double lead = 0;                   // --drop-null: seconds the first packet comes earlier than before
  std::int64_t pcrPackets = 0;       // --drop-null: PCR packets put between, where PCRs came too far apart
};

// input: a transport or program stream opened with its video chosen. The result is the
// video's (its bytesWritten the video's bytes); counts, when given, say what
// became of the packets.
TTransrateResult TransrateContainer(const TStreamSource& input, const std::string& outputPath,
                                    const TTransrateOptions& options, const TTransrateHooks& hooks = {},
                                    TContainerTransrateCounts* counts = nullptr);

}  // namespace sv
