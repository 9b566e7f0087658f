#include "transrate/ContainerTransrate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "bitstream/StringUtils.h"
#include "container/StreamSource.h"
#include "document/PictureTable.h"
#include "document/StreamSummary.h"
#include "platform/FileStream.h"
#include "platform/OutputFile.h"

namespace sv {
namespace {

constexpr int kTsPacket = 188;
constexpr int kNullPid = 0x1FFF;

// Reads a source front to back through a window, for bytes asked for in
// order.
class TWindowReader {
 public:
  explicit TWindowReader(const TByteSource& source) : FSource(source) {}
  const TByteSource& Source() const { return FSource; }
  bool Read(std::int64_t at, std::uint8_t* out, std::int64_t n) {
    while (n > 0) {
      if (at < FStart || at >= FStart + FLength) {
        FBuffer.resize(kWindow);
        const std::int64_t got = FSource.ReadAt(at, FBuffer.data(), FBuffer.size());
        if (got <= 0) return false;
        FStart = at;
        FLength = got;
      }
      const std::int64_t take = std::min(n, FStart + FLength - at);
      std::memcpy(out, FBuffer.data() + (at - FStart), static_cast<std::size_t>(take));
      out += take;
      at += take;
      n -= take;
    }
    return true;
  }

 private:
  static constexpr std::size_t kWindow = 1 << 20;
  const TByteSource& FSource;
  std::vector<std::uint8_t> FBuffer;
  std::int64_t FStart = 0, FLength = 0;
};

// Packets are written a few at a time: gathered here and handed to the
// file in large pieces.
class TBufferedOutput {
 public:
  explicit TBufferedOutput(OutputFile& file) : FFile(file) { FBuffer.reserve(kSize); }
  bool Append(const void* data, std::size_t n) {
    if (FBuffer.size() + n > kSize && !Flush()) return false;
    if (n >= kSize) return FFile.Append(data, n);
    const auto* b = static_cast<const std::uint8_t*>(data);
    FBuffer.insert(FBuffer.end(), b, b + n);
    return true;
  }
  bool Flush() {
    const bool ok = FBuffer.empty() || FFile.Append(FBuffer.data(), FBuffer.size());
    FBuffer.clear();
    return ok;
  }
  const std::string& Error() const { return FFile.Error(); }

 private:
  static constexpr std::size_t kSize = 1 << 20;
  OutputFile& FFile;
  std::vector<std::uint8_t> FBuffer;
};

// Where each picture's unit begins: its picture start code less the headers
// in front of it since the picture before (how the transrate cuts frames).
std::vector<std::int64_t> UnitStarts(const std::vector<TPictureEntry>& table) {
  std::vector<std::int64_t> starts;
  starts.reserve(table.size());
  for (const TPictureEntry& e : table) starts.push_back(std::max<std::int64_t>(0, e.offset - e.Lead()));
  if (!starts.empty()) starts.front() = 0;
  return starts;
}

bool PictureTable(const TByteSource& source, std::vector<TPictureEntry>& table) {
  TStreamSummary summary;
  TPictureTableBuilder builder;
  if (!SummariseStream(source, summary, {}, -1, &builder)) return false;
  builder.Finish();
  builder.TakeSettled(table);
  return true;
}

// A run of the video written back: bytes of the transrated video (or of the
// input, for a picture whose cut came out larger), which may go into the
// slots from the one that carried input byte allowedAt.
struct TSegment {
  bool fromInput = false;
  std::int64_t from = 0, length = 0;
  std::int64_t allowedAt = 0;
};

// The new video, picture by picture, handed out to the container's slots in
// order: a picture no earlier than the slot where it began in the input.
class TVideoFeed {
 public:
  TVideoFeed(const TByteSource& input, const TByteSource& video) : FInput(input), FVideo(video) {}

  // "" when the two videos' pictures pair up.
  std::string Prepare(std::int64_t framesBeforeSequence, TContainerTransrateCounts& counts) {
    std::vector<TPictureEntry> inTable, outTable;
    if (!PictureTable(FInput.Source(), inTable) || !PictureTable(FVideo.Source(), outTable))
      return "the pictures of the video could not be listed";
    const auto skipped = static_cast<std::size_t>(std::max<std::int64_t>(0, framesBeforeSequence));
    if (outTable.empty() || inTable.size() != outTable.size() + skipped)
      return Format("the transrated video has %zu pictures where the input's has %zu", outTable.size(),
                    inTable.size() - std::min(skipped, inTable.size()));
    const std::vector<std::int64_t> inStarts = UnitStarts(inTable), outStarts = UnitStarts(outTable);
    const std::int64_t inSize = FInput.Source().Size(), outSize = FVideo.Source().Size();
    FSegments.reserve(outTable.size());
    for (std::size_t j = 0; j < outTable.size(); ++j) {
      const std::size_t k = j + skipped;
      // The first picture kept takes what lay before it in the input too.
      const std::int64_t inFrom = j == 0 && skipped == 0 ? 0 : inStarts[k];
      const std::int64_t inTo = k + 1 < inStarts.size() ? inStarts[k + 1] : inSize;
      const std::int64_t outFrom = outStarts[j];
      const std::int64_t outTo = j + 1 < outStarts.size() ? outStarts[j + 1] : outSize;
      TSegment s;
      s.allowedAt = inFrom;
      if (outTo - outFrom <= inTo - inFrom) {
        s.from = outFrom;
        s.length = outTo - outFrom;
      } else {
        // No slot holds more than it did: the picture as it was.
        s.fromInput = true;
        s.from = inFrom;
        s.length = inTo - inFrom;
        ++counts.picturesAsThey;
      }
      FTotal += s.length;
      FSegments.push_back(s);
    }
    return {};
  }

  // Up to n bytes of the video allowed in a slot that ends before input
  // byte limit; -1 when they cannot be read.
  std::int64_t Take(std::int64_t limit, std::uint8_t* to, std::int64_t n) {
    std::int64_t got = 0;
    while (got < n && FSegment < FSegments.size() && FSegments[FSegment].allowedAt < limit) {
      const TSegment& s = FSegments[FSegment];
      const std::int64_t take = std::min(n - got, s.length - FDone);
      if (take > 0 && !(s.fromInput ? FInput : FVideo).Read(s.from + FDone, to + got, take)) return -1;
      got += take;
      FDone += take;
      if (FDone == s.length) {
        ++FSegment;
        FDone = 0;
      }
    }
    FWritten += got;
    return got;
  }
  std::int64_t Written() const { return FWritten; }
  std::int64_t Total() const { return FTotal; }

 private:
  TWindowReader FInput, FVideo;
  std::vector<TSegment> FSegments;
  std::size_t FSegment = 0;
  std::int64_t FDone = 0;  // of the segment being handed out
  std::int64_t FWritten = 0, FTotal = 0;
};

// The adaptation field that shrinks a payload by d bytes: the packet's own
// (af: its bytes from the length on, empty when it has none) with d stuffing
// bytes more.
std::vector<std::uint8_t> GrownAdaptationField(const std::vector<std::uint8_t>& af, int d) {
  std::vector<std::uint8_t> out;
  if (af.empty()) {
    // One byte: a zero length. More: the flags byte, then stuffing.
    out.push_back(static_cast<std::uint8_t>(d - 1));
    if (d >= 2) out.push_back(0x00);
    out.insert(out.end(), static_cast<std::size_t>(std::max(0, d - 2)), 0xFF);
    return out;
  }
  const int length = af[0];
  out.push_back(static_cast<std::uint8_t>(length + d));
  if (length == 0) {
    out.push_back(0x00);
    out.insert(out.end(), static_cast<std::size_t>(d - 1), 0xFF);
    return out;
  }
  out.insert(out.end(), af.begin() + 1, af.end());
  out.insert(out.end(), static_cast<std::size_t>(d), 0xFF);
  return out;
}

}  // namespace

namespace {

TTransrateResult& Fail(TTransrateResult& r, std::string why) {
  r.status = TTransrateResult::Status::Failed;
  r.error = std::move(why);
  return r;
}

// The video's bytes in the file, a piece a packet (transport) or a PES
// packet (program stream).
struct TPiece {
  std::int64_t file, length, stream;
};
std::vector<TPiece> Pieces(const container::TContainerScan& scan) {
  std::vector<TPiece> pieces;
  scan.map.ForEachPiece(0, scan.map.StreamSize(), [&](TFileOffset f, std::int64_t n, std::int64_t s) {
    pieces.push_back({f.value, n, s});
  });
  return pieces;
}

// Every packet of the input again, the video's with the new video.
TTransrateResult& WriteTransport(const TStreamSource& input, TVideoFeed& feed, TBufferedOutput& file,
                                 TContainerTransrateCounts& counts, TTransrateResult& r) {
  const std::vector<TPiece> pieces = Pieces(*input.Container());
  const FileStream& raw = input.File();
  const container::TContainerScan* scan = input.Container().get();
  const std::int64_t fileSize = raw.Size();
  const int packetSize = scan->format.packetSize, syncOffset = scan->format.syncOffset;
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(packetSize) * 4096);
  std::vector<std::uint8_t> packet(static_cast<std::size_t>(packetSize));
  std::size_t piece = 0;
  int dropped = 0;                // video packets with a payload that no longer carry one

  auto write = [&](const std::uint8_t* data, std::int64_t n) {
    return file.Append(data, static_cast<std::size_t>(n));
  };

  std::int64_t at = 0;
  // Bytes before the first packet, as they were.
  const std::int64_t start = std::max<std::int64_t>(0, scan->format.start);
  while (at < fileSize) {
    const std::int64_t want = at < start ? std::min<std::int64_t>(start - at, static_cast<std::int64_t>(chunk.size()))
                                         : std::min<std::int64_t>(fileSize - at, static_cast<std::int64_t>(chunk.size()));
    const std::int64_t got = raw.ReadAt(at, chunk.data(), static_cast<std::size_t>(want));
    if (got <= 0) return Fail(r, "cannot read " + input.Path() + ": " + raw.LastError());
    if (at < start) {
      if (!write(chunk.data(), got)) return Fail(r, file.Error());
      at += got;
      continue;
    }
    std::int64_t used = 0;
    while (used + packetSize <= got) {
      const std::uint8_t* in = chunk.data() + used;
      const std::int64_t packetAt = at + used;
      used += packetSize;
      ++counts.packets;
      const std::uint8_t* t = in + syncOffset;
      const int pid = ((t[1] & 0x1F) << 8) | t[2];
      if (t[0] != 0x47 || pid != scan->videoPid) {
        if (!write(in, packetSize)) return Fail(r, file.Error());
        continue;
      }
      ++counts.videoPackets;
      std::memcpy(packet.data(), in, static_cast<std::size_t>(packetSize));
      std::uint8_t* o = packet.data() + syncOffset;
      const bool unitStart = (t[1] & 0x40) != 0;
      const int control = (t[3] >> 4) & 3;
      const int cc = t[3] & 15;
      const bool hasAf = (control & 2) != 0;
      const int payloadStart = 4 + (hasAf ? 1 + t[4] : 0);
      const std::int64_t tsAt = packetAt + syncOffset;
      while (piece < pieces.size() && pieces[piece].file < tsAt) ++piece;  // never: pieces come in file order
      const TPiece* p = piece < pieces.size() && pieces[piece].file < tsAt + kTsPacket ? &pieces[piece] : nullptr;
      if (p != nullptr) ++piece;
      const auto setCount = [&](std::uint8_t* q, int count) {
        q[3] = static_cast<std::uint8_t>((q[3] & 0xF0) | (count & 15));
      };
      // Video may leave PES_packet_length 0 in a transport stream: the
      // payload's new length needs no count.
      const bool pesHere = unitStart && (control & 1) && payloadStart + 6 <= kTsPacket && t[payloadStart] == 0 &&
                           t[payloadStart + 1] == 0 && t[payloadStart + 2] == 1;
      if (pesHere) {
        o[payloadStart + 4] = 0;
        o[payloadStart + 5] = 0;
      }
      if (p == nullptr || payloadStart > kTsPacket || p->file - tsAt < payloadStart) {
        // No video bytes here (an adaptation field alone, a PES header that
        // goes on in the next packet, a duplicate): kept, renumbered.
        setCount(o, cc - dropped);
        if (!write(packet.data(), packetSize)) return Fail(r, file.Error());
        continue;
      }
      const int esAt = static_cast<int>(p->file - tsAt);
      const int n = static_cast<int>(std::min<std::int64_t>(p->length, kTsPacket - esAt));
      std::uint8_t bytes[kTsPacket];
      const std::int64_t take = feed.Take(p->stream + n, bytes, n);
      if (take < 0) return Fail(r, "cannot read the transrated video back");
      if (take == n) {
        std::memcpy(o + esAt, bytes, static_cast<std::size_t>(n));
        setCount(o, cc - dropped);
        if (!write(packet.data(), packetSize)) return Fail(r, file.Error());
        continue;
      }
      const bool pesHeaderHere = esAt > payloadStart;
      if (take == 0 && !pesHeaderHere) {
        ++dropped;
        const bool pcr = hasAf && t[4] > 0 && (t[5] & 0x10) != 0;
        if (pcr) {
          // The PCR stays where it was: the adaptation field alone, stuffed
          // to the packet's end, with the count of the last payload.
          ++counts.adaptationOnly;
          o[3] = static_cast<std::uint8_t>(0x20 | ((cc - dropped) & 15) | (t[3] & 0xC0));
          o[4] = 183;
          std::memset(o + 5 + t[4], 0xFF, static_cast<std::size_t>(kTsPacket - 5 - t[4]));
        } else {
          ++counts.nullPackets;
          o[0] = 0x47;
          o[1] = static_cast<std::uint8_t>(kNullPid >> 8);
          o[2] = static_cast<std::uint8_t>(kNullPid & 0xFF);
          o[3] = 0x10;
          std::memset(o + 4, 0xFF, kTsPacket - 4);
        }
        if (!write(packet.data(), packetSize)) return Fail(r, file.Error());
        continue;
      }
      // Part of the payload: the rest goes to adaptation-field stuffing.
      const int d = n - static_cast<int>(take);
      std::vector<std::uint8_t> af;
      if (hasAf) af.assign(t + 4, t + payloadStart);
      const std::vector<std::uint8_t> grown = GrownAdaptationField(af, d);
      std::uint8_t* q = o + 4;
      std::memcpy(q, grown.data(), grown.size());
      q += grown.size();
      std::memcpy(q, t + payloadStart, static_cast<std::size_t>(esAt - payloadStart));  // the PES header
      if (pesHere && esAt - payloadStart >= 6) {
        q[4] = 0;
        q[5] = 0;
      }
      q += esAt - payloadStart;
      std::memcpy(q, bytes, static_cast<std::size_t>(take));
      q += take;
      std::memcpy(q, t + esAt + n, static_cast<std::size_t>(kTsPacket - esAt - n));  // after the PES packet's end
      o[3] = static_cast<std::uint8_t>((t[3] & 0xC0) | 0x30 | ((cc - dropped) & 15));
      if (!write(packet.data(), packetSize)) return Fail(r, file.Error());
    }
    // A part packet at the end, as it was.
    if (used < got && at + got >= fileSize) {
      if (!write(chunk.data() + used, got - used)) return Fail(r, file.Error());
      used = got;
    }
    at += used;
    if (used == 0) break;
  }
  return r;
}

// A program stream's video PES packets again with the new video, each in
// the place and of the size it had: a packet the video no longer fills in
// part is shortened and followed by a padding packet (or, for fewer than six
// bytes, stuffed in its header); one it no longer needs at all becomes a
// padding packet. Packs, SCRs, every other packet (audio, subpictures, DVD
// navigation) stay byte for byte, so sector addresses stay right.
TTransrateResult& WriteProgram(const TStreamSource& input, TVideoFeed& feed, TBufferedOutput& file,
                               TContainerTransrateCounts& counts, TTransrateResult& r) {
  const container::TContainerScan& scan = *input.Container();
  const FileStream& raw = input.File();
  const std::int64_t fileSize = raw.Size();
  TWindowReader from(raw);
  std::vector<std::uint8_t> copy(1 << 20);
  std::int64_t at = 0;
  auto copyTo = [&](std::int64_t end) {
    while (at < end) {
      const std::int64_t n = std::min<std::int64_t>(end - at, static_cast<std::int64_t>(copy.size()));
      if (!from.Read(at, copy.data(), n) || !file.Append(copy.data(), static_cast<std::size_t>(n))) return false;
      at += n;
    }
    return true;
  };
  std::vector<std::uint8_t> packet, bytes;
  for (std::size_t j = 0; j < scan.pes.size(); ++j) {
    const container::TPesPacket& pes = scan.pes[j];
    const std::int64_t head = pes.fileOffset.value;
    const std::int64_t payloadLength =
        (j + 1 < scan.pes.size() ? scan.pes[j + 1].streamOffset : scan.map.StreamSize()) - pes.streamOffset;
    std::uint8_t fixed[9];
    if (head < at || !from.Read(head, fixed, 9)) return Fail(r, "cannot read " + input.Path());
    const std::int64_t length = (std::int64_t{fixed[4]} << 8) | fixed[5];
    // An MPEG-1 packet header has no header-length byte to stuff.
    if ((fixed[6] & 0xC0) != 0x80) return Fail(r, "MPEG-1 program streams cannot be written back");
    const std::int64_t headerBytes = 9 + fixed[8];
    ++counts.videoPackets;
    // The file may end inside the packet: then its slot is what is there.
    const std::int64_t whole = std::min<std::int64_t>(6 + length, fileSize - head);
    if (payloadLength <= 0 || payloadLength != whole - headerBytes) continue;  // not as the map has it: as it was
    if (!copyTo(head)) return Fail(r, file.Error());
    packet.resize(static_cast<std::size_t>(whole));
    if (!from.Read(head, packet.data(), whole)) return Fail(r, "cannot read " + input.Path());
    bytes.resize(static_cast<std::size_t>(payloadLength));
    const std::int64_t take = feed.Take(pes.streamOffset + payloadLength, bytes.data(), payloadLength);
    if (take < 0) return Fail(r, "cannot read the transrated video back");
    const std::int64_t d = payloadLength - take;
    std::vector<std::uint8_t> out;
    out.reserve(packet.size());
    if (whole < 6 + length) {
      // Cut off by the file's end: no room for padding after it; zero
      // bytes end the video there, as stuffing may.
      out.assign(packet.begin(), packet.begin() + headerBytes);
      out.insert(out.end(), bytes.begin(), bytes.begin() + take);
      out.resize(packet.size(), 0x00);
    } else if (take == 0) {
      ++counts.nullPackets;
      out = {0x00, 0x00, 0x01, 0xBE, fixed[4], fixed[5]};
      out.resize(packet.size(), 0xFF);
    } else if (d == 0) {
      out.assign(packet.begin(), packet.begin() + headerBytes);
      out.insert(out.end(), bytes.begin(), bytes.begin() + take);
    } else if (d <= 6 && fixed[8] + d <= 255) {
      // Too little room for a padding packet (one needs 6 bytes of header
      // and a program stream's packets at least one byte after it):
      // stuffing in the header.
      out.assign(packet.begin(), packet.begin() + headerBytes);
      out[8] = static_cast<std::uint8_t>(fixed[8] + d);
      out.insert(out.end(), static_cast<std::size_t>(d), 0xFF);
      out.insert(out.end(), bytes.begin(), bytes.begin() + take);
    } else {
      ++counts.shortened;
      const std::int64_t shorter = length - d;
      out.assign(packet.begin(), packet.begin() + headerBytes);
      out[4] = static_cast<std::uint8_t>(shorter >> 8);
      out[5] = static_cast<std::uint8_t>(shorter & 0xFF);
      out.insert(out.end(), bytes.begin(), bytes.begin() + take);
      const std::int64_t padding = d - 6;
      const std::uint8_t pad[6] = {0x00, 0x00, 0x01, 0xBE, static_cast<std::uint8_t>(padding >> 8),
                                   static_cast<std::uint8_t>(padding & 0xFF)};
      out.insert(out.end(), pad, pad + 6);
      out.insert(out.end(), static_cast<std::size_t>(padding), 0xFF);
    }
    if (out.size() != packet.size()) return Fail(r, "a video packet changed its size: the output was not written");
    if (!file.Append(out.data(), out.size())) return Fail(r, file.Error());
    at = head + static_cast<std::int64_t>(packet.size());
  }
  if (!copyTo(fileSize)) return Fail(r, file.Error());
  counts.packets = scan.packets;
  return r;
}

// The transport stream in `slots` again without its null packets, at a
// constant rate: output packet n arrives at t0 + n packets at that rate, and
// every PCR (and a 192-byte packet's arrival stamp) moves by as much as its
// packet did. t0 is the first packet's old time less the lead the rate
// needs so that no packet arrives later than before; a lead over a second
// (longer than a decoder holds data) is refused. Where the PCR PID's
// packets come too far apart at the new rate, an adaptation-field packet
// with a PCR is put between (every 30 ms at most). The rate is the one asked
// for, or the least that needs a lead of at most 0.1 s.
TTransrateResult& DropNulls(const container::TContainerScan& scan, const FileStream& slots, std::int64_t muxRate,
                            TBufferedOutput& file, TContainerTransrateCounts& counts, TTransrateResult& r) {
  const int packetSize = scan.format.packetSize, syncOffset = scan.format.syncOffset;
  const std::int64_t start = std::max<std::int64_t>(0, scan.format.start);
  const std::int64_t size = slots.Size();
  if (scan.ArrivalSeconds(0) < 0) return Fail(r, "--drop-null needs a transport stream with PCRs");
  const std::int64_t packets = (size - start) / packetSize;
  int pcrPid = -1;
  for (const container::TProgram& p : scan.programs)
    if (std::find(p.pids.begin(), p.pids.end(), scan.videoPid) != p.pids.end()) pcrPid = p.pcrPid;
  TWindowReader from(slots);
  std::vector<std::uint8_t> packet(static_cast<std::size_t>(packetSize));
  const auto pidOf = [](const std::uint8_t* t) { return ((t[1] & 0x1F) << 8) | t[2]; };
  const auto hasPcr = [](const std::uint8_t* t) { return (t[3] & 0x20) && t[4] >= 7 && (t[5] & 0x10); };
  struct TKept {
    double time;  // the old arrival
    bool pcr;     // a PCR of the PCR PID in it
  };
  std::vector<TKept> kept;
  for (std::int64_t k = 0; k < packets; ++k) {
    if (!from.Read(start + k * packetSize, packet.data(), packetSize)) return Fail(r, "cannot read the packets back");
    const std::uint8_t* t = packet.data() + syncOffset;
    if (t[0] == 0x47 && pidOf(t) == kNullPid) continue;
    kept.push_back({scan.ArrivalSeconds(k), t[0] == 0x47 && pidOf(t) == pcrPid && hasPcr(t)});
  }
  if (kept.empty()) return Fail(r, "--drop-null: no packet is left");
  constexpr double kBits = kTsPacket * 8;
  constexpr double kPcrGap = 0.03;
  // Output packets a PCR may be apart at this rate.
  const auto pcrSpacing = [&](double rate) {
    return pcrPid < 0 ? std::numeric_limits<std::int64_t>::max()
                      : std::max<std::int64_t>(1, static_cast<std::int64_t>(kPcrGap * rate / kBits));
  };
  // Walks the output at a rate: calls each(kept index or -1 for a PCR put in,
  // output index) in order.
  const auto plan = [&](double rate, const auto& each) {
    const std::int64_t spacing = pcrSpacing(rate);
    std::int64_t n = 0, sincePcr = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (!kept[i].pcr && sincePcr >= spacing) {
        each(-1, n++);
        sincePcr = 1;
      }
      each(static_cast<std::int64_t>(i), n++);
      sincePcr = kept[i].pcr ? 1 : sincePcr + 1;
    }
  };
  const auto leadAt = [&](double rate) {
    double lead = 0;
    plan(rate, [&](std::int64_t i, std::int64_t n) {
      if (i >= 0)
        lead = std::max(lead, kept.front().time + static_cast<double>(n) * kBits / rate -
                                  kept[static_cast<std::size_t>(i)].time);
    });
    return lead;
  };
  // The least rate whose lead is within a limit (the lead falls as the rate grows).
  const auto leastRate = [&](double limit) {
    double lo = 1000, hi = 1000;
    while (leadAt(hi) > limit && hi < 1e10) hi *= 2;
    for (int n = 0; n < 40 && hi - lo > 500; ++n) {
      const double mid = (lo + hi) / 2;
      (leadAt(mid) > limit ? lo : hi) = mid;
    }
    return std::ceil(hi / 1000) * 1000;
  };
  if (muxRate > 0 && leadAt(static_cast<double>(muxRate)) > 1.0)
    return Fail(r, Format("--mux-rate %lld is too low: packets would have to come over a second early; at least %.0f "
                          "bit/s keeps every packet on time",
                          static_cast<long long>(muxRate), leastRate(1.0)));
  const double rate = muxRate > 0 ? static_cast<double>(muxRate) : leastRate(0.1);
  const double first = kept.front().time - leadAt(rate);
  constexpr double kClock = 27e6;
  constexpr std::int64_t kPcrWrap = (std::int64_t{1} << 33) * 300;
  const auto setPcr = [&](std::uint8_t* t, std::int64_t pcr) {
    pcr %= kPcrWrap;
    if (pcr < 0) pcr += kPcrWrap;
    const std::int64_t base = pcr / 300, e = pcr % 300;
    t[6] = static_cast<std::uint8_t>(base >> 25);
    t[7] = static_cast<std::uint8_t>(base >> 17);
    t[8] = static_cast<std::uint8_t>(base >> 9);
    t[9] = static_cast<std::uint8_t>(base >> 1);
    t[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | (e >> 8));
    t[11] = static_cast<std::uint8_t>(e & 0xFF);
  };
  const auto getPcr = [](const std::uint8_t* t) {
    const std::int64_t base = (std::int64_t{t[6]} << 25) | (std::int64_t{t[7]} << 17) | (std::int64_t{t[8]} << 9) |
                              (std::int64_t{t[9]} << 1) | (t[10] >> 7);
    return base * 300 + (((t[10] & 1) << 8) | t[11]);
  };
  // The PCR clock against the times: the first PCR's value at its time.
  double clockBase = -1;
  std::int64_t lastAts = -1;  // 192-byte packets: the last arrival stamp written
  int pcrCount = -1;          // the PCR PID's last continuity count written
  std::vector<std::uint8_t> head(static_cast<std::size_t>(start));
  if (start > 0 && (!from.Read(0, head.data(), start) || !file.Append(head.data(), head.size())))
    return Fail(r, file.Error());
  counts.droppedNulls = packets - static_cast<std::int64_t>(kept.size());
  std::int64_t k = 0;  // the slots' packet read next
  std::int64_t written = 0;
  const auto stampArrival = [&](std::uint8_t* prefix, double shiftSeconds, bool inserted) {
    if (syncOffset != 4) return;
    std::uint32_t v = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                      (std::uint32_t{prefix[2]} << 8) | prefix[3];
    const std::int64_t ats =
        inserted ? (lastAts + static_cast<std::int64_t>(std::llround(kBits / rate * kClock))) & 0x3FFFFFFF
                 : (static_cast<std::int64_t>(v & 0x3FFFFFFFu) + std::llround(shiftSeconds * kClock)) & 0x3FFFFFFF;
    v = (v & 0xC0000000u) | static_cast<std::uint32_t>(ats);
    prefix[0] = static_cast<std::uint8_t>(v >> 24);
    prefix[1] = static_cast<std::uint8_t>(v >> 16);
    prefix[2] = static_cast<std::uint8_t>(v >> 8);
    prefix[3] = static_cast<std::uint8_t>(v);
    lastAts = ats;
  };
  bool ok = true;
  plan(rate, [&](std::int64_t i, std::int64_t n) {
    if (!ok) return;
    const double at = first + static_cast<double>(n) * kBits / rate;
    if (i < 0) {
      // A PCR of its own: an adaptation field alone, on the PCR PID.
      std::vector<std::uint8_t> extra(static_cast<std::size_t>(packetSize), 0xFF);
      std::uint8_t* t = extra.data() + syncOffset;
      t[0] = 0x47;
      t[1] = static_cast<std::uint8_t>(pcrPid >> 8);
      t[2] = static_cast<std::uint8_t>(pcrPid & 0xFF);
      t[3] = static_cast<std::uint8_t>(0x20 | (pcrCount & 15));
      t[4] = 183;
      t[5] = 0x10;
      setPcr(t, std::llround(clockBase + at * kClock));
      if (syncOffset == 4) {
        if (lastAts < 0) lastAts = 0;
        extra[0] = extra[1] = extra[2] = extra[3] = 0;
        stampArrival(extra.data(), 0, true);
      }
      ++counts.pcrPackets;
      ok = file.Append(extra.data(), extra.size());
      ++written;
      return;
    }
    // The next packet kept.
    const std::uint8_t* t0 = nullptr;
    while (k < packets) {
      if (!from.Read(start + k * packetSize, packet.data(), packetSize)) {
        ok = false;
        return;
      }
      ++k;
      t0 = packet.data() + syncOffset;
      if (!(t0[0] == 0x47 && pidOf(t0) == kNullPid)) break;
    }
    std::uint8_t* t = packet.data() + syncOffset;
    const double shift = at - kept[static_cast<std::size_t>(i)].time;
    if (t[0] == 0x47 && hasPcr(t)) {
      const std::int64_t moved = getPcr(t) + std::llround(shift * kClock);
      setPcr(t, moved);
      if (pidOf(t) == pcrPid && clockBase < 0) clockBase = static_cast<double>(moved) - at * kClock;
    }
    if (t[0] == 0x47 && pidOf(t) == pcrPid && (t[3] & 0x10)) pcrCount = t[3] & 15;
    if (t[0] == 0x47 && pidOf(t) == pcrPid && pcrCount < 0) pcrCount = t[3] & 15;
    stampArrival(packet.data(), shift, false);
    ok = file.Append(packet.data(), packet.size());
    ++written;
  });
  if (!ok) return Fail(r, file.Error().empty() ? "cannot read the packets back" : file.Error());
  // A part packet at the end, as it was.
  const std::int64_t tail = size - start - packets * packetSize;
  if (tail > 0) {
    std::vector<std::uint8_t> rest(static_cast<std::size_t>(tail));
    if (!from.Read(size - tail, rest.data(), tail) || !file.Append(rest.data(), rest.size()))
      return Fail(r, file.Error());
  }
  counts.muxRate = rate;
  counts.bytes = start + written * packetSize + std::max<std::int64_t>(0, tail);
  counts.seconds = static_cast<double>(counts.bytes) * 8 / rate;
  counts.lead = kept.front().time - first;
  return r;
}

}  // namespace

TTransrateResult TransrateContainer(const TStreamSource& input, const std::string& outputPath,
                                    const TTransrateOptions& options, const TTransrateHooks& hooks,
                                    TContainerTransrateCounts* countsOut) {
  TTransrateResult r;
  const std::shared_ptr<const container::TContainerScan> scan = input.Container();
  const bool transport = scan && scan->format.kind == container::TContainerKind::Transport && scan->videoPid >= 0;
  const bool program = scan && scan->format.kind == container::TContainerKind::Program && scan->videoStreamId >= 0;
  if (!transport && !program) return Fail(r, input.Path() + " is not a transport or program stream with MPEG video");
  const int videoIndex = scan->VideoIndex();
  if (videoIndex >= 0 && scan->streams[static_cast<std::size_t>(videoIndex)].scrambled > 0)
    return Fail(r, "the video of " + input.Path() + " is scrambled: it cannot be transrated");
  if (outputPath == "-") return Fail(r, "a container is written to a file, not to standard output");

  // The video alone first, beside the output, by the elementary stream's run.
  // Beside the output; for a device or FIFO (nothing may be made beside
  // /dev/null), in the temporary folder.
  const std::filesystem::path out(outputPath);
  std::error_code status;
  const bool special = std::filesystem::exists(out, status) && !std::filesystem::is_regular_file(out, status);
  const std::filesystem::path folder =
      special ? std::filesystem::temp_directory_path(status) / "" : out.has_parent_path() ? out.parent_path() / "" : "";
  const std::string videoPath =
      folder.string() + "." + (special ? "strandview-" + std::to_string(::getpid()) : out.filename().string()) +
      ".video.part";
  struct Remove {
    std::string path;
    ~Remove() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove(path, ec);
    }
  } removeVideo{videoPath};
  TTransrateHooks videoHooks = hooks;
  videoHooks.beforeCommit = {};
  r = RunTransrate(input, videoPath, options, videoHooks);
  if (r.status != TTransrateResult::Status::Done) return r;
  r.status = TTransrateResult::Status::Failed;

  FileStream video;
  if (!video.Open(videoPath, FileStream::Mode::ReadOnly)) return Fail(r, "cannot read the transrated video back");
  // Open, it needs no name: nothing is left behind however the run ends
  // (a reader of standard output that goes away ends it at once).
  std::error_code unlinked;
  std::filesystem::remove(videoPath, unlinked);
  TContainerTransrateCounts counts;
  TVideoFeed feed(input, video);
  if (std::string why = feed.Prepare(r.framesBeforeSequence, counts); !why.empty()) return Fail(r, why);

  if (options.dropNull && !transport) return Fail(r, "--drop-null is for transport streams");
  // Without the null packets the same slots are made first, then packed.
  const std::string slotsPath = videoPath.substr(0, videoPath.size() - 11) + ".slots.part";
  Remove removeSlots{options.dropNull ? slotsPath : std::string()};
  OutputFile file;
  if (!file.Open(options.dropNull ? slotsPath : outputPath)) return Fail(r, file.Error());
  r.error.clear();
  TBufferedOutput buffered(file);
  if (transport)
    WriteTransport(input, feed, buffered, counts, r);
  else
    WriteProgram(input, feed, buffered, counts, r);
  if (!r.error.empty()) return r;
  if (!buffered.Flush()) return Fail(r, file.Error());
  if (feed.Written() != feed.Total())
    return Fail(r, Format("%lld of %lld bytes of the transrated video found no place: the output was not written",
                          static_cast<long long>(feed.Total() - feed.Written()),
                          static_cast<long long>(feed.Total())));
  counts.bytes = input.File().Size();
  counts.seconds = transport && scan->transportRate > 0 ? static_cast<double>(counts.bytes) * 8 / scan->transportRate
                   : !transport && scan->muxRate > 0   ? static_cast<double>(counts.bytes) * 8 / scan->muxRate
                                                       : 0;
  OutputFile packed;
  if (options.dropNull) {
    if (!file.Commit()) return Fail(r, file.Error());
    FileStream slots;
    if (!slots.Open(slotsPath, FileStream::Mode::ReadOnly)) return Fail(r, "cannot read the packets back");
    std::filesystem::remove(slotsPath, unlinked);
    if (!packed.Open(outputPath)) return Fail(r, packed.Error());
    TBufferedOutput bufferedPacked(packed);
    DropNulls(*scan, slots, options.muxRate, bufferedPacked, counts, r);
    if (!r.error.empty()) return r;
    if (!bufferedPacked.Flush()) return Fail(r, packed.Error());
  }
  if (hooks.beforeCommit) {
    r.error = hooks.beforeCommit();
    if (!r.error.empty()) return r;
  }
  OutputFile& last = options.dropNull ? packed : file;
  r.toStandardOutput = last.WritesToStandardOutput();
  if (!last.Commit()) return Fail(r, last.Error());
  if (countsOut != nullptr) *countsOut = counts;
  r.status = TTransrateResult::Status::Done;
  r.error.clear();
  return r;
}

}  // namespace sv
