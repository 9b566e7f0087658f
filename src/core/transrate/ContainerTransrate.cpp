#include "transrate/ContainerTransrate.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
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
// packets from the one that carried input byte allowedAt.
struct TSegment {
  bool fromInput = false;
  std::int64_t from = 0, length = 0;
  std::int64_t allowedAt = 0;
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

TTransrateResult TransrateTransport(const TStreamSource& input, const std::string& outputPath,
                                    const TTransrateOptions& options, const TTransrateHooks& hooks,
                                    TContainerTransrateCounts* countsOut) {
  TTransrateResult r;
  auto fail = [&](std::string why) {
    r.status = TTransrateResult::Status::Failed;
    r.error = std::move(why);
    return r;
  };
  const std::shared_ptr<const container::TContainerScan> scan = input.Container();
  if (!scan || scan->format.kind != container::TContainerKind::Transport || scan->videoPid < 0)
    return fail(input.Path() + " is not a transport stream with MPEG video");
  const int videoIndex = scan->VideoIndex();
  if (videoIndex >= 0 && scan->streams[static_cast<std::size_t>(videoIndex)].scrambled > 0)
    return fail("the video of " + input.Path() + " is scrambled: it cannot be transrated");
  if (outputPath == "-") return fail("a transport stream is written to a file, not to standard output");

  // The video alone first, beside the output, by the elementary stream's run.
  const std::filesystem::path out(outputPath);
  const std::string videoPath = (out.has_parent_path() ? out.parent_path() / "" : std::filesystem::path()).string() +
                                "." + out.filename().string() + ".video.part";
  struct Remove {
    std::string path;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  } removeVideo{videoPath};
  TTransrateOptions videoOptions = options;
  TTransrateHooks videoHooks = hooks;
  videoHooks.beforeCommit = {};
  r = RunTransrate(input, videoPath, videoOptions, videoHooks);
  if (r.status != TTransrateResult::Status::Done) return r;
  r.status = TTransrateResult::Status::Failed;

  FileStream video;
  if (!video.Open(videoPath, FileStream::Mode::ReadOnly)) return fail("cannot read the transrated video back");
  std::vector<TPictureEntry> inTable, outTable;
  if (!PictureTable(input, inTable) || !PictureTable(video, outTable))
    return fail("the pictures of the video could not be listed");
  const auto skipped = static_cast<std::size_t>(std::max<std::int64_t>(0, r.framesBeforeSequence));
  if (outTable.empty() || inTable.size() != outTable.size() + skipped)
    return fail(Format("the transrated video has %zu pictures where the input's has %zu", outTable.size(),
                       inTable.size() - std::min(skipped, inTable.size())));
  const std::vector<std::int64_t> inStarts = UnitStarts(inTable), outStarts = UnitStarts(outTable);
  const std::int64_t inSize = input.Size(), outSize = video.Size();

  TContainerTransrateCounts counts;
  std::vector<TSegment> segments;
  segments.reserve(outTable.size());
  for (std::size_t j = 0; j < outTable.size(); ++j) {
    const std::size_t k = j + skipped;
    // The first picture kept takes what lay before it in the input too.
    const std::int64_t inFrom = j == 0 ? (skipped == 0 ? 0 : inStarts[k]) : inStarts[k];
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
    segments.push_back(s);
  }
  std::vector<std::int64_t> before(segments.size() + 1, 0);  // bytes of the segments before each
  for (std::size_t j = 0; j < segments.size(); ++j) before[j + 1] = before[j] + segments[j].length;

  // The video's bytes in the file, packet by packet.
  struct TPiece {
    std::int64_t file, length, stream;
  };
  std::vector<TPiece> pieces;
  scan->map.ForEachPiece(0, scan->map.StreamSize(), [&](TFileOffset f, std::int64_t n, std::int64_t s) {
    pieces.push_back({f.value, n, s});
  });

  OutputFile file;
  if (!file.Open(outputPath)) return fail(file.Error());
  TWindowReader fromVideo(video), fromInput(input);
  const FileStream& raw = input.File();
  const std::int64_t fileSize = raw.Size();
  const int packetSize = scan->format.packetSize, syncOffset = scan->format.syncOffset;
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(packetSize) * 4096);
  std::vector<std::uint8_t> packet(static_cast<std::size_t>(packetSize));
  std::size_t piece = 0, segment = 0;
  std::int64_t written = 0;       // video bytes put in packets
  std::int64_t segmentDone = 0;   // of the segment being written
  int dropped = 0;                // video packets with a payload that no longer carry one

  // Up to n bytes of the video allowed before input byte limit, into to.
  auto takeVideo = [&](std::int64_t limit, std::uint8_t* to, std::int64_t n) -> std::int64_t {
    std::int64_t got = 0;
    while (got < n && segment < segments.size() && segments[segment].allowedAt < limit) {
      const TSegment& s = segments[segment];
      const std::int64_t take = std::min(n - got, s.length - segmentDone);
      if (take > 0 && !(s.fromInput ? fromInput : fromVideo).Read(s.from + segmentDone, to + got, take)) return -1;
      got += take;
      segmentDone += take;
      if (segmentDone == s.length) {
        ++segment;
        segmentDone = 0;
      }
    }
    return got;
  };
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
    if (got <= 0) return fail("cannot read " + input.Path() + ": " + raw.LastError());
    if (at < start) {
      if (!write(chunk.data(), got)) return fail(file.Error());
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
        if (!write(in, packetSize)) return fail(file.Error());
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
      if (p == nullptr || payloadStart > kTsPacket) {
        // No video bytes here (an adaptation field alone, a PES header that
        // goes on in the next packet, a duplicate): kept, renumbered.
        setCount(o, cc - dropped);
        if (!write(packet.data(), packetSize)) return fail(file.Error());
        continue;
      }
      const int esAt = static_cast<int>(p->file - tsAt);
      const int n = static_cast<int>(std::min<std::int64_t>(p->length, kTsPacket - esAt));
      std::uint8_t bytes[kTsPacket];
      const std::int64_t take = takeVideo(p->stream + n, bytes, n);
      if (take < 0) return fail("cannot read the transrated video back");
      written += take;
      if (take == n) {
        std::memcpy(o + esAt, bytes, static_cast<std::size_t>(n));
        setCount(o, cc - dropped);
        if (!write(packet.data(), packetSize)) return fail(file.Error());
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
        if (!write(packet.data(), packetSize)) return fail(file.Error());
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
      if (!write(packet.data(), packetSize)) return fail(file.Error());
    }
    // A part packet at the end, as it was.
    if (used < got && at + got >= fileSize) {
      if (!write(chunk.data() + used, got - used)) return fail(file.Error());
      used = got;
    }
    at += used;
    if (used == 0) break;
  }
  if (written != before.back())
    return fail(Format("%lld of %lld bytes of the transrated video found no packet: the output was not written",
                       static_cast<long long>(before.back() - written), static_cast<long long>(before.back())));
  if (hooks.beforeCommit) {
    r.error = hooks.beforeCommit();
    if (!r.error.empty()) return r;
  }
  if (!file.Commit()) return fail(file.Error());
  counts.bytes = fileSize;
  counts.seconds = scan->transportRate > 0 ? static_cast<double>(fileSize) * 8 / scan->transportRate : 0;
  if (countsOut != nullptr) *countsOut = counts;
  r.status = TTransrateResult::Status::Done;
  r.error.clear();
  return r;
}

}  // namespace sv
