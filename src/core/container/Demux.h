#pragma once
// The container layer: what kind of file this is (by its bytes, never its
// name), and one pass over a transport or program stream that counts every
// stream in it, checks the transport layer and maps the chosen video's
// elementary stream onto the file.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "container/PlaceMap.h"

namespace sv {
class TByteSource;
}

namespace sv::container {

enum class TContainerKind { Elementary, Transport, Program };

struct TContainerFormat {
  TContainerKind kind = TContainerKind::Elementary;
  int packetSize = 0;      // 188, 192 (a 4-byte timestamp first) or 204 (16 parity bytes after)
  int syncOffset = 0;      // where the sync byte lies in a packet: 4 in 192-byte packets
  std::int64_t start = 0;  // the first packet's offset (bytes before it are not the container's)
};

// "ts", "ps" or "es".
const char* FormatName(TContainerKind kind);
// Transport packets of 188, 192 or 204 bytes when several sync bytes stand
// at one stride from the start (or within a packet of it); a program stream
// when a pack header comes first; else the elementary stream itself.
TContainerFormat DetectContainer(const TByteSource& file);

// Which stream to show: a transport stream's PID or a program stream's
// stream id (-1: the first MPEG video).
struct TStreamChoice {
  int pid = -1;
  int streamId = -1;
  bool Given() const { return pid >= 0 || streamId >= 0; }
};

struct TTimeRange {
  std::int64_t count = 0, first = -1, last = -1;
  void Add(std::int64_t v) {
    if (count++ == 0) first = v;
    last = v;
  }
};

// One PID of a transport stream, or one stream id (and private substream)
// of a program stream.
struct TContainerStream {
  int pid = -1;          // transport streams
  int streamId = -1;     // PES stream_id (program streams; transport streams once a PES is met)
  int subStreamId = -1;  // private_stream_1's first payload byte (DVD audio and subpictures)
  int streamType = -1;   // from the program map
  std::string kind;      // "PAT", "PMT", "video", "audio", "null", "private", "padding", "DVD navigation", ...
  std::int64_t packets = 0;            // transport packets, or PES packets of a program stream
  std::int64_t payloadBytes = 0;       // PES payload (program streams) or packet payload (transport)
  std::int64_t adaptationFields = 0;
  std::int64_t discontinuities = 0;    // continuity counts that jump without a discontinuity_indicator
  std::int64_t duplicates = 0;         // packets sent twice (the second's payload is not used)
  std::int64_t pesPackets = 0;
  std::int64_t transportErrors = 0;    // transport_error_indicator set
  std::int64_t scrambled = 0;
  TTimeRange pts, dts, pcr;            // PTS and DTS at 90 kHz, PCR at 27 MHz
  double bitrate = 0;                  // bit/s, over the file's duration (0 when unknown)
  std::int64_t firstPacket = -1;       // the first packet's index
};

struct TProgram {
  int number = 0;
  int pmtPid = -1;
  int pcrPid = -1;
  std::vector<int> pids;  // its streams, in the map's order
};

// One PES packet of the chosen video: where its payload begins in the
// elementary stream, where its header is in the file, its timestamps.
struct TPesPacket {
  std::int64_t streamOffset = 0;
  TFileOffset fileOffset;
  std::int64_t pts = -1, dts = -1;  // 90 kHz, -1 when absent
};

// The timestamps of each picture: those of the PES packet in whose payload
// its picture start code is the first to begin (a PES packet's PTS and DTS
// belong to that picture). Ask in stream order.
class TPictureTimes {
 public:
  explicit TPictureTimes(const std::vector<TPesPacket>& pes) : FPes(pes) {}
  struct TTimes {
    std::int64_t pts = -1, dts = -1;  // 90 kHz; -1 when the picture has none
  };
  TTimes At(std::int64_t pictureOffset);

 private:
  const std::vector<TPesPacket>& FPes;
  std::size_t FAt = 0;
  std::int64_t FUsed = -1;  // the PES whose picture has been given its times
};

struct TContainerProblem {
  std::string severity;  // "error", "warning", "info"
  std::string rule;      // "continuity-count", "sync-byte", ...
  std::int64_t packet = -1;  // the transport packet (or pack) it is in
  TFileOffset fileOffset;
  int pid = -1;
  std::string message;
};

// A PCR of the PCR PID and where it arrived: the bytes of whole 188-byte
// packets before its packet.
struct TPcrSample {
  std::int64_t position;
  std::int64_t pcr;           // 27 MHz
  std::int64_t arrival = -1;  // 192-byte packets: the arrival_time_stamp before the packet (27 MHz, 30 bits)
};

struct TContainerScan {
  TContainerFormat format;
  std::int64_t fileSize = 0;
  std::int64_t packets = 0;  // transport packets, or packs
  std::vector<TContainerStream> streams;
  std::vector<TProgram> programs;
  std::vector<TContainerProblem> problems;
  std::int64_t problemsLeftOut = 0;  // beyond the first of each rule kept
  // The chosen video: its PID (transport) or stream id (program), -1 when
  // the file has none.
  int videoPid = -1;
  int videoStreamId = -1;
  TPlaceMap map;
  std::vector<TPesPacket> pes;
  // Transport streams: the rate the PCRs give against the bytes between
  // them (bit/s, 0 without two PCRs), and, in a constant-rate multiplex,
  // how far the PCRs stray from the times that rate and their byte
  // positions give (an estimate: a file keeps no arrival times).
  double transportRate = 0;
  double pcrJitterNs = -1;  // -1: not estimated (a variable-rate multiplex)
  // True when pcrJitterNs comes from the arrival timestamps of 192-byte
  // packets (a measurement), not from byte positions (an estimate).
  bool pcrJitterFromArrival = false;
  // The PCR PID's PCRs (of the video's program), in file order.
  std::vector<TPcrSample> pcrs;
  // When transport packet `packet` (counted from the first) began to
  // arrive, in seconds of the PCR clock: between PCRs time runs with the
  // bytes; -1 without two PCRs.
  double ArrivalSeconds(std::int64_t packet) const;
  // Program streams: the mux rate the packs declare (bit/s, of the first pack).
  double muxRate = 0;
  // The stream the choice names, in streams (-1 when none).
  int VideoIndex() const;
};

// A PCR against where it lies (transport streams): its packet and file
// offset, its value and its time since the first PCR; the rate the bytes
// since the PCR before give (bit/s; 0 for the first); and how far it is from
// the time it should carry (ns, late positive: against its arrival stamp
// when the stamps run with the PCRs, else against its byte position at the
// file's rate, an estimate; offsetKnown false in a variable-rate multiplex,
// where the bytes say nothing of time).
struct TPcrPoint {
  std::int64_t packet = 0;
  TFileOffset fileOffset;
  std::int64_t pcr = 0;  // 27 MHz
  double seconds = 0;
  double rateSincePrevious = 0;
  double offsetNs = 0;
  bool offsetKnown = false;
};
std::vector<TPcrPoint> PcrTimeline(const TContainerScan& scan);

// The whole pass. The choice picks the video to map (a PID or stream id the
// file does not have is an error). progress (optional) gets the bytes done
// and may stop the pass by returning false. False with error set on
// failure (a read error, a chosen stream that is not there).
bool ScanContainer(const TByteSource& file, const TContainerFormat& format, const TStreamChoice& choice,
                   TContainerScan& out, std::string& error,
                   const std::function<bool(std::int64_t)>& progress = {});

}  // namespace sv::container
