#include "container/Demux.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "bitstream/StringUtils.h"
#include "container/ContainerSyntax.h"
#include "platform/ByteSource.h"
#include "syntax/HeaderContexts.h"

namespace sv::container {

namespace {

constexpr std::int64_t kBlock = 4 << 20;
// Problems of one rule listed before the rest are only counted.
constexpr std::int64_t kProblemsPerRule = 100;
constexpr std::int64_t kClock = 27000000;  // PCR and SCR ticks a second
// A transport stream's PSI tables and PCRs are looked for this far before
// the video is chosen by its PES stream id instead.
constexpr std::int64_t kChoiceWindow = 32 << 20;

// Sequential reads in large blocks: At(pos, n) gives n bytes at pos, or
// fewer at the end of the file (*got says how many).
class TReadAhead {
 public:
  TReadAhead(const TByteSource& file, std::int64_t size) : FFile(file), FSize(size) {}
  const std::uint8_t* At(std::int64_t pos, std::int64_t n, std::int64_t* got) {
    n = std::min(n, FSize - pos);
    if (n <= 0 || pos < 0) {
      *got = 0;
      return nullptr;
    }
    if (pos < FStart || pos + n > FStart + FLength) {
      const std::int64_t want = std::min<std::int64_t>(std::max(kBlock, n), FSize - pos);
      FBuffer.resize(static_cast<std::size_t>(want));
      const std::int64_t read = FFile.ReadAt(pos, FBuffer.data(), static_cast<std::size_t>(want));
      if (read != want) {
        FFailed = true;
        *got = 0;
        return nullptr;
      }
      FStart = pos;
      FLength = read;
    }
    *got = n;
    return FBuffer.data() + (pos - FStart);
  }
  bool Failed() const { return FFailed; }

 private:
  const TByteSource& FFile;
  std::int64_t FSize;
  std::vector<std::uint8_t> FBuffer;
  std::int64_t FStart = 0, FLength = 0;
  bool FFailed = false;
};

std::uint32_t BE32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::string Hex(std::int64_t v, int digits) { return Format("0x%0*llX", digits, static_cast<long long>(v)); }
std::string PidText(int pid) { return Format("PID %d (0x%04X)", pid, pid); }

// Problems with a cap per rule.
class TProblems {
 public:
  explicit TProblems(TContainerScan& out) : FOut(out) {}
  void Add(const char* severity, const char* rule, std::int64_t packet, std::int64_t fileOffset, int pid,
           std::string message) {
    if (FCount[rule]++ >= kProblemsPerRule) {
      ++FOut.problemsLeftOut;
      return;
    }
    FOut.problems.push_back(
        TContainerProblem{severity, rule, packet, TFileOffset{fileOffset}, pid, std::move(message)});
  }

 private:
  TContainerScan& FOut;
  std::map<std::string, std::int64_t> FCount;
};

template <class X>
bool ReadSyntax(const std::uint8_t* data, std::int64_t size, void (*walk)(syntax::TReadContext<syntax::TBitCursor>&, X&),
                X& x) {
  return syntax::ReadUnit(data, size, walk, x);
}

// The PES header bytes a packet's payload begins with, gathered across
// packets when the header straddles them; then the header read.
struct TPesGather {
  std::vector<std::uint8_t> bytes;
  bool active = false;
  std::int64_t headerFile = -1;  // where the header's first byte is in the file
  // Bytes the header needs, once the first 9 are known (0: not yet).
  std::int64_t Needed() const {
    if (bytes.size() < 6) return 0;
    const int id = bytes[3];
    if (HasNoPesHeader(id)) return 6;
    if (bytes.size() < 7) return 0;
    if ((bytes[6] & 0xC0) == 0x80) return bytes.size() >= 9 ? 9 + bytes[8] : 0;
    // The MPEG-1 form: stuffing, buffer size and timestamps; at most 6 + 16 + 2 + 10.
    std::size_t i = 6;
    while (i < bytes.size() && bytes[i] == 0xFF && i < 22) ++i;
    if (i >= bytes.size()) return 0;
    if ((bytes[i] & 0xC0) == 0x40) i += 2;
    if (i >= bytes.size()) return 0;
    const int form = bytes[i] >> 4;
    return static_cast<std::int64_t>(i) + (form == 3 ? 10 : form == 2 ? 5 : 1);
  }
};

struct TPidState {
  int cc = -1;
  bool seen = false;
  bool lastDuplicate = false;
  // PSI
  std::vector<std::uint8_t> section;
  bool sectionOpen = false;
  std::vector<std::pair<std::int64_t, std::int64_t>> tables;  // (packet, file offset) of each section start
  // PES
  TPesGather pes;
  bool inPes = false;          // payload after a PES header is the stream's
  std::int64_t pesLeft = -1;   // payload bytes the PES length still allows (-1: unbounded)
  std::vector<std::pair<std::int64_t, std::int64_t>> ptsAt;  // (packet, file offset) of each PTS
  // PCR
  std::int64_t lastPcr = -1;
};

// The interval rules need the time a byte arrived: the PCRs of the PCR PID,
// between which the bytes arrive at a constant rate (2.4.2.2).
double TimeAt(const std::vector<TPcrSample>& pcrs, std::int64_t position, double rate) {
  if (pcrs.empty() || rate <= 0) return -1;
  auto it = std::upper_bound(pcrs.begin(), pcrs.end(), position,
                             [](std::int64_t p, const TPcrSample& s) { return p < s.position; });
  const TPcrSample& a = it == pcrs.begin() ? pcrs.front() : *(it - 1);
  if (it != pcrs.begin() && it != pcrs.end() && it->position > a.position && it->pcr > a.pcr)
    return (a.pcr + static_cast<double>(it->pcr - a.pcr) * (position - a.position) / (it->position - a.position)) /
           kClock;
  return a.pcr / static_cast<double>(kClock) + (position - a.position) * 8.0 / rate;
}

// Each PCR's distance (ns, signed: late is positive) from the time it should
// carry: its arrival stamp's, the clocks' offset taken at the first PCR,
// when pcrJitterFromArrival; else the time its byte position gives at the
// whole file's rate.
std::vector<double> PcrOffsetsNs(const TContainerScan& scan) {
  std::vector<double> out;
  const auto& pcrs = scan.pcrs;
  if (pcrs.size() < 2 || scan.transportRate <= 0) return out;
  out.reserve(pcrs.size());
  const TPcrSample& a = pcrs.front();
  std::int64_t unwrapped = 0, previous = a.arrival;
  for (const TPcrSample& s : pcrs) {
    double expected = 0;
    if (scan.pcrJitterFromArrival) {
      if (s.arrival >= 0) {
        unwrapped += (s.arrival - previous) & 0x3FFFFFFF;  // the stamp counts modulo 2^30
        previous = s.arrival;
      }
      expected = static_cast<double>(a.pcr + unwrapped);
    } else {
      expected = a.pcr + (s.position - a.position) * 8.0 * kClock / scan.transportRate;
    }
    out.push_back((static_cast<double>(s.pcr) - expected) / kClock * 1e9);
  }
  return out;
}

// The PIDs the systems standard and DVB give a fixed use.
std::string KindOfPid(int pid) {
  switch (pid) {
    case kPatPid: return "PAT";
    case 0x0001: return "CAT";
    case 0x0002: return "TSDT";
    case 0x0010: return "NIT";
    case 0x0011: return "SDT/BAT";
    case 0x0012: return "EIT";
    case 0x0013: return "RST";
    case 0x0014: return "TDT/TOT";
    case kNullPid: return "null";
    default: return "";
  }
}

class TTransportPass {
 public:
  TTransportPass(const TByteSource& file, const TContainerFormat& format, TContainerScan& out, int videoPid)
      : FFormat(format), FOut(out), FProblems(out), FRead(file, out.fileSize), FVideoPid(videoPid) {
    FStreamOf.assign(8192, -1);
    // A PID's stream and state are met by reference while others are
    // added (a PMT names new PIDs): room for every PID up front, never moved.
    FState.reserve(8192);
    FOut.streams.reserve(8192);
  }

  // Up to `limit` bytes (-1: the whole file); false on a read error.
  bool Run(std::int64_t limit, const std::function<bool(std::int64_t)>& progress, bool deciding) {
    const int size = FFormat.packetSize;
    const std::int64_t end = limit < 0 ? FOut.fileSize : std::min(FOut.fileSize, FFormat.start + limit);
    std::int64_t pos = FFormat.start;
    std::int64_t nextProgress = pos + kBlock;
    while (pos + size <= end) {
      std::int64_t got = 0;
      const std::uint8_t* p = FRead.At(pos, size, &got);
      if (p == nullptr) return !FRead.Failed();
      const std::uint8_t* ts = p + FFormat.syncOffset;
      if (ts[0] != kSyncByte) {
        // One damaged sync byte in a stream that goes on in step is that
        // packet's fault; when the next packet is out of step too, sync is
        // lost and the packets are looked for again from here.
        std::int64_t got2 = 0;
        const std::int64_t next = pos + size + FFormat.syncOffset;
        const std::uint8_t* n = next < end ? FRead.At(next, 1, &got2) : nullptr;
        if (n != nullptr && n[0] != kSyncByte) {
          const std::int64_t found = Resync(pos + 1, end);
          FProblems.Add("error", "sync-loss", FOut.packets, pos, -1,
                        found < 0 ? Format("Sync lost at byte %lld; no packets after it.", static_cast<long long>(pos))
                                  : Format("Sync lost at byte %lld; found again at byte %lld (%lld bytes skipped).",
                                           static_cast<long long>(pos), static_cast<long long>(found),
                                           static_cast<long long>(found - pos)));
          if (found < 0) break;
          pos = found;
          continue;
        }
        // At pos again: the read ahead may have moved.
        p = FRead.At(pos, size, &got);
        if (p == nullptr) return !FRead.Failed();
        ts = p + FFormat.syncOffset;
        FProblems.Add("error", "sync-byte", FOut.packets, pos + FFormat.syncOffset, -1,
                      Format("Packet %lld: sync byte %s, not 0x47.", static_cast<long long>(FOut.packets),
                             Hex(ts[0], 2).c_str()));
      }
      Packet(ts, pos);
      ++FOut.packets;
      pos += size;
      if (deciding && Decided()) return true;
      if (progress && pos >= nextProgress) {
        nextProgress = pos + kBlock;
        if (!progress(pos)) return true;
      }
    }
    if (limit < 0 && pos < FOut.fileSize && pos >= FFormat.start)
      FProblems.Add("warning", "truncated-packet", FOut.packets, pos, -1,
                    Format("The file ends %lld bytes into a packet.", static_cast<long long>(FOut.fileSize - pos)));
    return !FRead.Failed();
  }

  // The video the tables name, else the first PID that carried a video PES.
  int ChosenVideo() const {
    for (const TProgram& program : FOut.programs)
      for (int pid : program.pids) {
        const int s = FStreamOf[static_cast<std::size_t>(pid)];
        if (s >= 0 && IsVideoStreamType(FOut.streams[static_cast<std::size_t>(s)].streamType)) return pid;
      }
    return FFirstVideoPes;
  }

  void Finish() {
    // PIDs a program map names that never came.
    for (const TProgram& program : FOut.programs)
      for (int pid : program.pids)
        if (!StateOf(pid).seen)
          FProblems.Add("error", "pid-missing", -1, -1, pid,
                        Format("%s of program %d is in its map but in no packet.", PidText(pid).c_str(),
                               program.number));
    // The rate the PCRs give, and how far each strays from the line.
    if (FOut.pcrs.size() >= 2 && FOut.pcrs.back().pcr > FOut.pcrs.front().pcr && FOut.pcrs.back().position > FOut.pcrs.front().position) {
      const TPcrSample& a = FOut.pcrs.front();
      const TPcrSample& b = FOut.pcrs.back();
      FOut.transportRate = (b.position - a.position) * 8.0 * kClock / static_cast<double>(b.pcr - a.pcr);
      // 192-byte packets say when they arrived: each PCR against its own
      // arrival. Elsewhere only a constant-rate multiplex (one padded with
      // null packets) sends its bytes at the rate its PCRs give; in any
      // other, byte positions say nothing of when a PCR arrived.
      // Null packets alone do not make one (ffmpeg pads a variable-rate
      // m2ts with a few): nearly every stretch between PCRs must run at the
      // file's rate, within 1%.
      const int nulls = FStreamOf[kNullPid];
      std::size_t offRate = 0;
      for (std::size_t i = 1; i < FOut.pcrs.size(); ++i) {
        const TPcrSample& p = FOut.pcrs[i - 1];
        const TPcrSample& q = FOut.pcrs[i];
        const double rate = q.pcr > p.pcr ? (q.position - p.position) * 8.0 * kClock / static_cast<double>(q.pcr - p.pcr) : 0;
        if (std::fabs(rate / FOut.transportRate - 1) > 0.01) ++offRate;
      }
      const bool constantRate = nulls >= 0 && FOut.streams[static_cast<std::size_t>(nulls)].packets > 0 &&
                                offRate * 20 <= FOut.pcrs.size() - 1;
      if (ArrivalStampsHold() || constantRate) {
        FOut.pcrJitterFromArrival = ArrivalStampsHold();
        const std::vector<double> offsets = PcrOffsetsNs(FOut);
        double worst = 0;
        std::size_t worstAt = 0;
        for (std::size_t i = 0; i < offsets.size(); ++i)
          if (std::fabs(offsets[i]) > worst) {
            worst = std::fabs(offsets[i]);
            worstAt = i;
          }
        FOut.pcrJitterNs = worst;
        if (worst > 500) {
          const std::int64_t packet = FOut.pcrs[worstAt].position / 188;
          FProblems.Add("warning", "pcr-accuracy", packet,
                        FFormat.start + packet * FFormat.packetSize + FFormat.syncOffset, PcrPid(),
                        FOut.pcrJitterFromArrival
                            ? Format("Packet %lld: the PCR is %.0f ns from the time its arrival stamp gives (at most "
                                     "500 ns).",
                                     static_cast<long long>(packet), worst)
                            : Format("Packet %lld: the PCR is %.0f ns from the time its place in a constant-rate "
                                     "multiplex gives (at most 500 ns; an estimate from byte positions).",
                                     static_cast<long long>(packet), worst));
        }
      }
    }
    IntervalRules();
    const double seconds = FOut.transportRate > 0 ? FOut.packets * 188 * 8.0 / FOut.transportRate : 0;
    for (TContainerStream& s : FOut.streams)
      if (seconds > 0) s.bitrate = s.packets * 188 * 8.0 / seconds;
  }

 private:
  bool Decided() const {
    if (FOut.programs.empty()) return false;
    for (const TProgram& program : FOut.programs)
      if (program.pids.empty() && !FPmtRead.contains(program.pmtPid)) return false;
    return true;
  }

  std::int64_t Resync(std::int64_t from, std::int64_t end) {
    const int size = FFormat.packetSize;
    for (std::int64_t at = from; at + size <= end; ++at) {
      bool ok = true;
      for (int k = 0; k < 3 && ok; ++k) {
        const std::int64_t q = at + k * static_cast<std::int64_t>(size) + FFormat.syncOffset;
        if (q >= end) break;
        std::int64_t got = 0;
        const std::uint8_t* b = FRead.At(q, 1, &got);
        ok = b != nullptr && b[0] == kSyncByte;
      }
      if (ok) return at;
    }
    return -1;
  }

  // A PID's running state, beside its stream.
  TPidState& StateOf(int pid) {
    StreamFor(pid);
    return FState[static_cast<std::size_t>(FStreamOf[static_cast<std::size_t>(pid)])];
  }

  TContainerStream& StreamFor(int pid) {
    int& s = FStreamOf[static_cast<std::size_t>(pid)];
    if (s < 0) {
      s = static_cast<int>(FOut.streams.size());
      FState.emplace_back();
      TContainerStream x;
      x.pid = pid;
      x.firstPacket = FOut.packets;
      x.kind = KindOfPid(pid);
      FOut.streams.push_back(x);
    }
    return FOut.streams[static_cast<std::size_t>(s)];
  }

  void Packet(const std::uint8_t* ts, std::int64_t pos) {
    FLastPacket = ts - FFormat.syncOffset;
    TTransportPacketHeader h;
    ReadSyntax(ts, 4, transport_packet_header, h);
    const int pid = static_cast<int>(h.PID);
    const std::int64_t packet = FOut.packets;
    const std::int64_t syncAt = pos + FFormat.syncOffset;
    TContainerStream& stream = StreamFor(pid);
    TPidState& state = StateOf(pid);
    state.seen = true;
    ++stream.packets;
    if (h.transport_error_indicator == 1) {
      ++stream.transportErrors;
      FProblems.Add("error", "transport-error", packet, syncAt, pid,
                    Format("Packet %lld (%s) has transport_error_indicator set.", static_cast<long long>(packet),
                           PidText(pid).c_str()));
    }
    if (pid == kNullPid) return;
    if (h.transport_scrambling_control != 0) ++stream.scrambled;
    if (h.adaptation_field_control == 0) {
      FProblems.Add("error", "adaptation-field-control", packet, syncAt, pid,
                    Format("Packet %lld (%s): adaptation_field_control is 00 (reserved).",
                           static_cast<long long>(packet), PidText(pid).c_str()));
      return;
    }
    int payload = 4;
    TAdaptationField af;
    if (h.HasAdaptation()) {
      ++stream.adaptationFields;
      const int length = ts[4];
      const int room = h.HasPayload() ? 182 : 183;
      if (length > room) {
        FProblems.Add("error", "adaptation-field-length", packet, syncAt + 4, pid,
                      Format("Packet %lld (%s): adaptation_field_length %d leaves the packet.",
                             static_cast<long long>(packet), PidText(pid).c_str(), length));
        return;
      }
      ReadSyntax(ts + 4, 1 + length, adaptation_field, af);
      payload = 5 + length;
      if (af.PCR_flag == 1 && !af.overrun) Pcr(stream, state, af, pid, packet, syncAt);
    }
    // Continuity: the count steps with each packet that has a payload; the
    // same count again with a payload is a duplicate, sent at most once.
    bool duplicate = false;
    const int cc = static_cast<int>(h.continuity_counter);
    if (state.cc >= 0 && af.discontinuity_indicator == 0) {
      const int expected = h.HasPayload() ? (state.cc + 1) & 15 : state.cc;
      if (cc != expected) {
        if (h.HasPayload() && cc == state.cc && !state.lastDuplicate) {
          duplicate = true;
          ++stream.duplicates;
        } else {
          ++stream.discontinuities;
          FProblems.Add("error", "continuity-count", packet, syncAt, pid,
                        Format("Packet %lld (%s): continuity_counter %d, expected %d.",
                               static_cast<long long>(packet), PidText(pid).c_str(), cc, expected));
        }
      }
    }
    state.lastDuplicate = duplicate;
    state.cc = cc;
    if (!h.HasPayload() || payload >= 188 || duplicate) return;
    const std::uint8_t* data = ts + payload;
    const int n = 188 - payload;
    const std::int64_t dataAt = syncAt + payload;
    stream.payloadBytes += n;
    if (pid == kPatPid || FPmtPids.contains(pid)) {
      Section(pid, state, data, n, h.payload_unit_start_indicator == 1, packet, syncAt);
      return;
    }
    Pes(stream, state, pid, data, n, dataAt, h.payload_unit_start_indicator == 1, packet);
  }

  void Pcr(TContainerStream& stream, TPidState& state, const TAdaptationField& af, int pid, std::int64_t packet,
           std::int64_t at) {
    const std::int64_t pcr = af.pcr.Value27MHz();
    stream.pcr.Add(pcr);
    if (state.lastPcr >= 0 && af.discontinuity_indicator == 0) {
      const std::int64_t d = pcr - state.lastPcr;
      if (d < 0 || d > kClock / 10)
        FProblems.Add("error", "pcr-discontinuity", packet, at, pid,
                      Format("Packet %lld (%s): the PCR moves by %.1f ms without a discontinuity_indicator.",
                             static_cast<long long>(packet), PidText(pid).c_str(), d * 1000.0 / kClock));
      else if (d > kClock / 25)
        // 100 ms is the systems standard's limit, 40 ms the measurement
        // guideline's (TR 101 290) for broadcast: past it, a warning.
        FProblems.Add("warning", "pcr-repetition", packet, at, pid,
                      Format("Packet %lld (%s): %.1f ms since the previous PCR (broadcast allows 40 ms).",
                             static_cast<long long>(packet), PidText(pid).c_str(), d * 1000.0 / kClock));
    }
    state.lastPcr = pcr;
    // The rate and the interval rules use the PCR PID of the first program.
    if (pid == PcrPid() && af.discontinuity_indicator == 0) {
      TPcrSample sample{packet * 188, pcr};
      // A 192-byte packet's first four bytes: copy permission (2 bits), then
      // when it arrived (30 bits at 27 MHz).
      if (FFormat.packetSize == 192 && FLastPacket != nullptr)
        sample.arrival = static_cast<std::int64_t>(BE32(FLastPacket) & 0x3FFFFFFFu);
      FOut.pcrs.push_back(sample);
    }
  }

  // Arrival stamps are of use only when they run with the PCRs: some
  // writers fill them with other values.
  bool ArrivalStampsHold() const {
    const auto& pcrs = FOut.pcrs;
    if (pcrs.size() < 2 || pcrs.front().arrival < 0) return false;
    for (std::size_t i = 1; i < pcrs.size(); ++i) {
      if (pcrs[i].arrival < 0) return false;
      const std::int64_t stamps = (pcrs[i].arrival - pcrs[i - 1].arrival) & 0x3FFFFFFF;
      if (std::llabs(stamps - (pcrs[i].pcr - pcrs[i - 1].pcr)) > kClock / 1000) return false;
    }
    return true;
  }

  int PcrPid() const {
    if (FOut.programs.empty()) return -1;
    for (const TProgram& p : FOut.programs)
      for (int pid : p.pids)
        if (pid == FVideoPid) return p.pcrPid;
    return FOut.programs.front().pcrPid;
  }

  void Section(int pid, TPidState& state, const std::uint8_t* data, int n, bool start, std::int64_t packet,
               std::int64_t at) {
    int i = 0;
    if (start) {
      const int pointer = data[0];
      i = 1;
      if (pointer > n - 1) {
        FProblems.Add("error", "pointer-field", packet, at, pid,
                      Format("Packet %lld (%s): pointer_field %d leaves the packet.", static_cast<long long>(packet),
                             PidText(pid).c_str(), pointer));
        state.sectionOpen = false;
        return;
      }
      if (state.sectionOpen) {
        state.section.insert(state.section.end(), data + 1, data + 1 + pointer);
        SectionDone(pid, state, packet, at);
      }
      i = 1 + pointer;
      state.section.clear();
      state.sectionOpen = i < n && data[i] != 0xFF;
      if (state.sectionOpen) state.tables.emplace_back(packet, at);
    } else if (!state.sectionOpen) {
      return;
    }
    while (i < n && state.sectionOpen) {
      state.section.push_back(data[i++]);
      if (SectionDone(pid, state, packet, at)) {
        state.section.clear();
        state.sectionOpen = i < n && data[i] != 0xFF;
      }
    }
  }

  // Reads the section once all of it is there; true when it was.
  bool SectionDone(int pid, TPidState& state, std::int64_t packet, std::int64_t at) {
    const auto& s = state.section;
    if (s.size() < 3) return false;
    const std::size_t length = 3 + (((s[1] & 0x0F) << 8) | s[2]);
    if (s.size() < length) return false;
    TContainerStream& stream = StreamFor(pid);
    if (SectionCrc(s.data(), length) != 0) {
      FProblems.Add("error", "crc", packet, at, pid,
                    Format("Packet %lld (%s): the %s's CRC_32 does not match its bytes.",
                           static_cast<long long>(packet), PidText(pid).c_str(),
                           TableIdMeaning(s[0]).empty() ? "section" : TableIdMeaning(s[0]).c_str()));
      state.sectionOpen = false;
      return true;
    }
    if (pid == kPatPid) {
      if (s[0] != 0x00) {
        FProblems.Add("error", "pat-table-id", packet, at, pid,
                      Format("Packet %lld: a section with table_id %s on PID 0, where only the PAT may be.",
                             static_cast<long long>(packet), Hex(s[0], 2).c_str()));
        return true;
      }
      if (stream.scrambled > 0)
        FProblems.Add("error", "pat-scrambled", packet, at, pid,
                      Format("Packet %lld: PID 0 is scrambled.", static_cast<long long>(packet)));
      TProgramAssociationSection pat;
      ReadSyntax(s.data(), static_cast<std::int64_t>(length), program_association_section, pat);
      for (const TPatEntry& e : pat.programs) {
        if (e.program_number == 0) continue;
        const int pmt = static_cast<int>(e.PID);
        if (!FPmtPids.contains(pmt)) {
          FPmtPids.insert(pmt);
          FOut.programs.push_back(TProgram{static_cast<int>(e.program_number), pmt, -1, {}});
          StreamFor(pmt).kind = "PMT";
        }
      }
      return true;
    }
    if (s[0] != 0x02) {
      // Other tables may share a PMT's PID only in other table ids' sections.
      return true;
    }
    if (stream.scrambled > 0)
      FProblems.Add("error", "pmt-scrambled", packet, at, pid,
                    Format("Packet %lld (%s): a PMT's PID is scrambled.", static_cast<long long>(packet),
                           PidText(pid).c_str()));
    TProgramMapSection pmt;
    ReadSyntax(s.data(), static_cast<std::int64_t>(length), TS_program_map_section, pmt);
    FPmtRead.insert(pid);
    for (TProgram& program : FOut.programs) {
      if (program.pmtPid != pid || program.number != static_cast<int>(pmt.h.table_id_extension)) continue;
      program.pcrPid = static_cast<int>(pmt.PCR_PID);
      for (const TPmtStream& e : pmt.streams) {
        const int es = static_cast<int>(e.elementary_PID);
        if (std::find(program.pids.begin(), program.pids.end(), es) == program.pids.end()) program.pids.push_back(es);
        TContainerStream& x = StreamFor(es);
        if (x.packets == 0 && !StateOf(es).seen) x.firstPacket = -1;
        x.streamType = static_cast<int>(e.stream_type);
        x.kind = KindOfType(x.streamType);
      }
    }
    return true;
  }

  static std::string KindOfType(int t) {
    const std::string m = StreamTypeMeaning(static_cast<std::uint32_t>(t));
    if (m.find("video") != std::string::npos) return "video";
    if (m.find("audio") != std::string::npos) return "audio";
    return "private";
  }

  void Pes(TContainerStream& stream, TPidState& state, int pid, const std::uint8_t* data, int n, std::int64_t at,
           bool start, std::int64_t packet) {
    const bool video = pid == FVideoPid;
    int i = 0;
    if (start) {
      if (n < 3 || data[0] != 0 || data[1] != 0 || data[2] != 1) {
        // Sections or private data: nothing of PES here.
        if (stream.kind.empty()) stream.kind = "private";
        if (video)
          FProblems.Add("error", "pes-start", packet, at, pid,
                        Format("Packet %lld (%s) starts a payload unit without a PES start code.",
                               static_cast<long long>(packet), PidText(pid).c_str()));
        state.inPes = false;
        state.pes.active = false;
        return;
      }
      if (video && state.inPes && state.pesLeft > 0)
        FProblems.Add("error", "pes-length", packet, at, pid,
                      Format("Packet %lld (%s): a PES packet begins %lld bytes before the last one's length ends.",
                             static_cast<long long>(packet), PidText(pid).c_str(),
                             static_cast<long long>(state.pesLeft)));
      state.pes = TPesGather{};
      state.pes.active = true;
      state.pes.headerFile = at;
      state.inPes = false;
    }
    if (state.pes.active) {
      while (i < n) {
        state.pes.bytes.push_back(data[i++]);
        const std::int64_t need = state.pes.Needed();
        if (need > 0 && static_cast<std::int64_t>(state.pes.bytes.size()) >= need) break;
      }
      const std::int64_t need = state.pes.Needed();
      if (need == 0 || static_cast<std::int64_t>(state.pes.bytes.size()) < need) return;  // more in the next packet
      TPesHeader x;
      ReadSyntax(state.pes.bytes.data(), static_cast<std::int64_t>(state.pes.bytes.size()), pes_header, x);
      state.pes.active = false;
      state.inPes = true;
      state.pesLeft = x.PES_packet_length == 0 ? -1 : static_cast<std::int64_t>(x.PES_packet_length) + 6 - need;
      ++stream.pesPackets;
      stream.streamId = static_cast<int>(x.stream_id);
      if (stream.kind.empty() || stream.kind == "private")
        stream.kind = IsVideoStreamId(stream.streamId)                             ? "video"
                      : (stream.streamId >= 0xC0 && stream.streamId <= 0xDF) ? "audio"
                                                                               : "private";
      if (FFirstVideoPes < 0 && IsVideoStreamId(stream.streamId)) FFirstVideoPes = pid;
      if (x.HasPts()) {
        stream.pts.Add(x.pts.Value());
        state.ptsAt.emplace_back(packet, state.pes.headerFile);
      }
      if (x.HasDts()) stream.dts.Add(x.dts.Value());
      if (video)
        FOut.pes.push_back(TPesPacket{FOut.map.StreamSize(), TFileOffset{state.pes.headerFile},
                                      x.HasPts() ? x.pts.Value() : -1, x.HasDts() ? x.dts.Value() : -1});
    }
    if (!state.inPes || i >= n || !video) {
      if (state.inPes && state.pesLeft >= 0) state.pesLeft = std::max<std::int64_t>(0, state.pesLeft - (n - i));
      return;
    }
    std::int64_t take = n - i;
    if (state.pesLeft >= 0) {
      if (take > state.pesLeft) {
        FProblems.Add("error", "pes-length", packet, at + i + state.pesLeft, pid,
                      Format("Packet %lld (%s): %lld bytes after the PES packet's length has ended.",
                             static_cast<long long>(packet), PidText(pid).c_str(),
                             static_cast<long long>(take - state.pesLeft)));
        take = state.pesLeft;
      }
      state.pesLeft -= take;
    }
    FOut.map.Append(TFileOffset{at + i}, take);
  }

  // PAT and PMT every 0.5 s, a PTS every 0.7 s: times from the PCRs.
  void IntervalRules() {
    if (FOut.pcrs.size() < 2 || FOut.transportRate <= 0) return;
    auto check = [&](int pid, const std::vector<std::pair<std::int64_t, std::int64_t>>& at, double limit,
                     const char* rule, const char* what) {
      double before = TimeAt(FOut.pcrs, 0, FOut.transportRate);
      for (const auto& [packet, offset] : at) {
        const double t = TimeAt(FOut.pcrs, packet * 188, FOut.transportRate);
        if (t - before > limit)
          FProblems.Add("error", rule, packet, offset, pid,
                        Format("Packet %lld (%s): %.0f ms since the previous %s (at most %.0f ms).",
                               static_cast<long long>(packet), PidText(pid).c_str(), (t - before) * 1000, what,
                               limit * 1000));
        before = t;
      }
    };
    for (const TContainerStream& s : FOut.streams) {
      const TPidState& st = StateOf(s.pid);
      if (s.pid == kPatPid) check(s.pid, st.tables, 0.5, "pat-interval", "PAT");
      else if (FPmtPids.contains(s.pid)) check(s.pid, st.tables, 0.5, "pmt-interval", "PMT");
      else if (s.pts.count > 0) check(s.pid, st.ptsAt, 0.7, "pts-repetition", "PTS");
    }
  }

  TContainerFormat FFormat;
  const std::uint8_t* FLastPacket = nullptr;  // the packet being read, from its first byte
  TContainerScan& FOut;
  TProblems FProblems;
  TReadAhead FRead;
  int FVideoPid;
  int FFirstVideoPes = -1;
  std::vector<int> FStreamOf;  // by PID
  std::vector<TPidState> FState;  // by stream
  std::set<int> FPmtPids, FPmtRead;
};

}  // namespace

const char* FormatName(TContainerKind kind) {
  switch (kind) {
    case TContainerKind::Transport: return "ts";
    case TContainerKind::Program: return "ps";
    default: return "es";
  }
}

TContainerFormat DetectContainer(const TByteSource& file) {
  TContainerFormat f;
  const std::int64_t size = file.Size();
  if (size <= 0) return f;
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::int64_t>(size, 6 * 204 + 8)));
  if (file.ReadAt(0, head.data(), head.size()) != static_cast<std::int64_t>(head.size())) return f;
  const std::int64_t n = static_cast<std::int64_t>(head.size());
  for (int packet : {188, 192, 204}) {
    const int sync = packet == 192 ? 4 : 0;
    for (std::int64_t i = sync; i < packet + sync && i < n; ++i) {
      if (head[static_cast<std::size_t>(i)] != kSyncByte) continue;
      int hits = 0, checks = 0;
      for (std::int64_t q = i; q < n && checks < 5; q += packet, ++checks)
        if (head[static_cast<std::size_t>(q)] == kSyncByte) ++hits;
      // Every sync byte in reach, and two at least unless the file is one packet.
      if (hits == checks && (checks >= 2 || size == packet)) {
        f.kind = TContainerKind::Transport;
        f.packetSize = packet;
        f.syncOffset = sync;
        f.start = i - sync;
        return f;
      }
    }
  }
  if (n >= 4 && BE32(head.data()) == kPackStartCode) {
    f.kind = TContainerKind::Program;
    return f;
  }
  return f;
}

TPictureTimes::TTimes TPictureTimes::At(std::int64_t pictureOffset) {
  while (FAt + 1 < FPes.size() && FPes[FAt + 1].streamOffset <= pictureOffset) ++FAt;
  if (FAt >= FPes.size() || FPes[FAt].streamOffset > pictureOffset || FUsed == static_cast<std::int64_t>(FAt))
    return {};
  FUsed = static_cast<std::int64_t>(FAt);
  return {FPes[FAt].pts, FPes[FAt].dts};
}

double TContainerScan::ArrivalSeconds(std::int64_t packet) const {
  return format.kind == TContainerKind::Transport && pcrs.size() >= 2 ? TimeAt(pcrs, packet * 188, transportRate) : -1;
}

int TContainerScan::VideoIndex() const {
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (format.kind == TContainerKind::Transport && videoPid >= 0 && streams[i].pid == videoPid)
      return static_cast<int>(i);
    if (format.kind == TContainerKind::Program && videoStreamId >= 0 && streams[i].streamId == videoStreamId &&
        streams[i].subStreamId < 0)
      return static_cast<int>(i);
  }
  return -1;
}

namespace {

bool ScanTransport(const TByteSource& file, const TStreamChoice& choice, TContainerScan& out, std::string& error,
                   const std::function<bool(std::int64_t)>& progress) {
  int video = choice.pid;
  if (video < 0) {
    TContainerScan first;
    first.format = out.format;
    first.fileSize = out.fileSize;
    TTransportPass look(file, out.format, first, -1);
    if (!look.Run(kChoiceWindow, {}, true)) {
      error = "cannot read " + file.Path() + ": " + file.LastError();
      return false;
    }
    video = look.ChosenVideo();
  }
  TTransportPass pass(file, out.format, out, video);
  if (!pass.Run(-1, progress, false)) {
    error = "cannot read " + file.Path() + ": " + file.LastError();
    return false;
  }
  pass.Finish();
  out.videoPid = video;
  if (choice.pid >= 0 && out.VideoIndex() < 0) {
    error = Format("%s is not in %s", PidText(choice.pid).c_str(), file.Path().c_str());
    return false;
  }
  return true;
}

}  // namespace

bool ScanProgram(const TByteSource& file, const TStreamChoice& choice, TContainerScan& out, std::string& error,
                 const std::function<bool(std::int64_t)>& progress);

bool ScanContainer(const TByteSource& file, const TContainerFormat& format, const TStreamChoice& choice,
                   TContainerScan& out, std::string& error, const std::function<bool(std::int64_t)>& progress) {
  out = TContainerScan{};
  out.format = format;
  out.fileSize = file.Size();
  if (out.fileSize < 0) {
    error = "cannot read " + file.Path() + ": " + file.LastError();
    return false;
  }
  switch (format.kind) {
    case TContainerKind::Transport: return ScanTransport(file, choice, out, error, progress);
    case TContainerKind::Program: return ScanProgram(file, choice, out, error, progress);
    default:
      out.map = TPlaceMap::Identity(out.fileSize);
      return true;
  }
}

}  // namespace sv::container

namespace sv::container {

bool ScanProgram(const TByteSource& file, const TStreamChoice& choice, TContainerScan& out, std::string& error,
                 const std::function<bool(std::int64_t)>& progress) {
  TProblems problems(out);
  const std::int64_t size = out.fileSize;
  TReadAhead read(file, size);
  std::map<std::pair<int, int>, std::size_t> index;  // (stream id, substream) → streams
  int video = choice.streamId;
  std::int64_t pos = 0, nextProgress = kBlock;
  std::int64_t firstScr = -1, lastScr = -1, lastPackPos = -1, lastRate = 0;
  auto failRead = [&] {
    error = "cannot read " + file.Path() + ": " + file.LastError();
    return false;
  };
  // The next pack start code at or after from, -1 when none.
  auto findPack = [&](std::int64_t from) -> std::int64_t {
    for (std::int64_t at = from; at + 4 <= size;) {
      std::int64_t got = 0;
      const std::uint8_t* b = read.At(at, std::min<std::int64_t>(kBlock, size - at), &got);
      if (b == nullptr) return -1;
      for (std::int64_t i = 0; i + 4 <= got; ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xBA) return at + i;
      at += std::max<std::int64_t>(1, got - 3);
    }
    return -1;
  };
  while (pos + 4 <= size) {
    std::int64_t got = 0;
    const std::uint8_t* p = read.At(pos, 6, &got);
    if (p == nullptr) return failRead();
    if (got < 4 || p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < 0xB9) {
      const std::int64_t found = findPack(pos + 1);
      if (read.Failed()) return failRead();
      problems.Add("error", "ps-sync", out.packets, pos, -1,
                   found < 0 ? Format("No pack or PES start code at byte %lld, and no pack after it.",
                                      static_cast<long long>(pos))
                             : Format("No pack or PES start code at byte %lld; the next pack is at byte %lld.",
                                      static_cast<long long>(pos), static_cast<long long>(found)));
      if (found < 0) break;
      pos = found;
      continue;
    }
    const int code = p[3];
    if (code == 0xB9) {  // program_end_code
      pos += 4;
      continue;
    }
    if (code == 0xBA) {
      const std::uint8_t* h = read.At(pos, 24, &got);
      TPackHeader pack;
      if (h == nullptr || !ReadSyntax(h, got, pack_header, pack)) {
        problems.Add("warning", "truncated-packet", out.packets, pos, -1, "The file ends inside a pack header.");
        break;
      }
      const std::int64_t scr = pack.mpeg1 ? pack.scr.Value() * 300 : pack.Scr27MHz();
      const std::int64_t rate = static_cast<std::int64_t>(pack.program_mux_rate) * 50;  // bytes a second
      if (firstScr < 0) {
        firstScr = scr;
        out.muxRate = rate * 8.0;
      }
      if (lastScr >= 0 && scr < lastScr) {
        problems.Add("error", "scr-order", out.packets, pos, -1,
                     Format("Pack %lld: its SCR (%.6f s) is before the previous pack's (%.6f s).",
                            static_cast<long long>(out.packets), scr / double(kClock), lastScr / double(kClock)));
      } else if (lastScr >= 0 && lastRate > 0) {
        // The previous pack's bytes, sent at its mux rate, take this long.
        const double needed = (pos - lastPackPos) * double(kClock) / lastRate;
        if (scr - lastScr + 300 < needed * 0.99)
          problems.Add("error", "mux-rate", out.packets, pos, -1,
                       Format("Pack %lld comes %.3f ms after the previous one, whose %lld bytes take %.3f ms at "
                              "its mux rate of %lld bit/s.",
                              static_cast<long long>(out.packets), (scr - lastScr) * 1000.0 / kClock,
                              static_cast<long long>(pos - lastPackPos), needed * 1000.0 / kClock,
                              static_cast<long long>(lastRate * 8)));
      }
      lastScr = scr;
      lastRate = rate;
      lastPackPos = pos;
      ++out.packets;
      pos += pack.bytes;
      continue;
    }
    if (got < 6) {
      problems.Add("warning", "truncated-packet", out.packets, pos, -1, "The file ends inside a PES header.");
      break;
    }
    const std::int64_t length = (std::int64_t{p[4]} << 8) | p[5];
    if (code == 0xBB) {  // system header: its fields are read where it is shown
      pos += 6 + length;
      continue;
    }
    if (length == 0) {
      problems.Add("error", "pes-length", out.packets, pos, -1,
                   Format("A PES packet of %s with PES_packet_length 0, which a program stream does not allow.",
                          StreamIdMeaning(static_cast<std::uint32_t>(code)).c_str()));
      const std::int64_t found = findPack(pos + 4);
      if (found < 0) break;
      pos = found;
      continue;
    }
    const std::uint8_t* h = read.At(pos, std::min<std::int64_t>(6 + length, 6 + 3 + 255 + 1), &got);
    if (h == nullptr) return failRead();
    TPesHeader pes;
    ReadSyntax(h, got, pes_header, pes);
    const std::int64_t headerBytes = std::min<std::int64_t>(pes.headerBytes, 6 + length);
    int sub = -1;
    if ((code == kPrivateStream1 || code == kPrivateStream2) && headerBytes < got) sub = h[headerBytes];
    auto [it, added] = index.try_emplace({code, sub}, out.streams.size());
    if (added) {
      TContainerStream s;
      s.streamId = code;
      s.subStreamId = sub;
      s.firstPacket = out.packets;
      s.kind = IsVideoStreamId(code)                ? "video"
               : (code >= 0xC0 && code <= 0xDF)     ? "audio"
               : code == kPaddingStream             ? "padding"
               : code == kProgramStreamMap          ? "program stream map"
               : code == kPrivateStream2 && sub == 0 ? "DVD navigation (PCI)"
               : code == kPrivateStream2 && sub == 1 ? "DVD navigation (DSI)"
                                                     : "private";
      out.streams.push_back(s);
    }
    TContainerStream& s = out.streams[it->second];
    ++s.packets;
    ++s.pesPackets;
    const std::int64_t available = std::min<std::int64_t>(6 + length, size - pos);
    s.payloadBytes += std::max<std::int64_t>(0, available - headerBytes);
    if (pes.HasPts()) s.pts.Add(pes.pts.Value());
    if (pes.HasDts()) s.dts.Add(pes.dts.Value());
    if (video < 0 && IsVideoStreamId(code)) video = code;
    if (code == video) {
      out.pes.push_back(TPesPacket{out.map.StreamSize(), TFileOffset{pos}, pes.HasPts() ? pes.pts.Value() : -1,
                                   pes.HasDts() ? pes.dts.Value() : -1});
      out.map.Append(TFileOffset{pos + headerBytes}, available - headerBytes);
      const std::int64_t dts = pes.HasDts() ? pes.dts.Value() : pes.HasPts() ? pes.pts.Value() : -1;
      if (dts >= 0 && lastScr >= 0 && dts * 300 < lastScr)
        problems.Add("error", "pes-late", out.packets - 1, pos, -1,
                     Format("Pack %lld: a video PES with decoding time %.3f s comes in a pack sent at %.3f s.",
                            static_cast<long long>(out.packets - 1), dts / 90000.0, lastScr / double(kClock)));
    }
    if (pos + 6 + length > size)
      problems.Add("warning", "truncated-packet", out.packets, pos, -1,
                   Format("The file ends %lld bytes into a PES packet of %lld.", static_cast<long long>(size - pos),
                          static_cast<long long>(6 + length)));
    pos += 6 + length;
    if (progress && pos >= nextProgress) {
      nextProgress = pos + kBlock;
      if (!progress(pos)) break;
    }
  }
  out.videoStreamId = video;
  if (firstScr >= 0 && lastScr > firstScr) {
    const double seconds = (lastScr - firstScr) / double(kClock) + (lastRate > 0 ? (size - lastPackPos) / double(lastRate) : 0);
    for (TContainerStream& s : out.streams) s.bitrate = s.payloadBytes * 8.0 / seconds;
  }
  if (choice.streamId >= 0 && out.VideoIndex() < 0) {
    error = Format("stream id 0x%02X is not in %s", choice.streamId, file.Path().c_str());
    return false;
  }
  return true;
}

std::vector<TPcrPoint> PcrTimeline(const TContainerScan& scan) {
  std::vector<TPcrPoint> out;
  if (scan.format.kind != TContainerKind::Transport) return out;
  const std::vector<double> offsets = scan.pcrJitterNs >= 0 ? PcrOffsetsNs(scan) : std::vector<double>{};
  out.reserve(scan.pcrs.size());
  for (std::size_t i = 0; i < scan.pcrs.size(); ++i) {
    const TPcrSample& s = scan.pcrs[i];
    TPcrPoint p;
    p.packet = s.position / 188;
    p.fileOffset = TFileOffset{scan.format.start + p.packet * scan.format.packetSize + scan.format.syncOffset};
    p.pcr = s.pcr;
    p.seconds = static_cast<double>(s.pcr - scan.pcrs.front().pcr) / kClock;
    if (i > 0 && s.pcr > scan.pcrs[i - 1].pcr)
      p.rateSincePrevious =
          (s.position - scan.pcrs[i - 1].position) * 8.0 * kClock / static_cast<double>(s.pcr - scan.pcrs[i - 1].pcr);
    if (i < offsets.size()) {
      p.offsetNs = offsets[i];
      p.offsetKnown = true;
    }
    out.push_back(p);
  }
  return out;
}

}  // namespace sv::container
