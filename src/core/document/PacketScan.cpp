#include "document/PacketScan.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <memory>

#include "document/StreamDocument.h"
#include "headers/Headers.h"

namespace sv {

StreamOpenStatus OpenStreamFile(const std::string& path, TStreamSource& file, std::string& message,
                                const container::TStreamChoice& choice) {
  // Packets are read at any offset: a pipe or terminal cannot serve that
  // (and opening a FIFO would wait for a writer).
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode))) {
    message = path + " is not a regular file: a seekable file is needed";
    return StreamOpenStatus::CannotOpen;
  }
  if (!file.Open(path, choice, message)) return StreamOpenStatus::CannotOpen;
  std::uint8_t probe[1];
  if (file.File().Size() > 0 && file.File().ReadAt(0, probe, 1) < 0) {
    message = "cannot read " + path + ": " + file.File().LastError();
    return StreamOpenStatus::CannotOpen;
  }
  if (!IsPS(file)) {
    message = kNotValidStreamMessage;
    if (file.InContainer())
      message += file.Size() == 0 ? std::string(" (the container holds no MPEG video)")
                                  : std::string(" (in the container's chosen stream)");
    return StreamOpenStatus::NotAccepted;
  }
  message.clear();
  return StreamOpenStatus::Ok;
}

namespace {
// Bytes kept after a packet start code before its head is read, so that
// the read sees the same bytes as a 10 MiB window would (a picture header
// with 1,024 extra bytes takes under 1,200 bytes, a sequence header with
// both matrices 140).
constexpr std::int64_t kLookahead = 4096;
constexpr std::int64_t kPad = 16;
}  // namespace

bool ScanPackets(const TByteSource& file, std::int64_t from, const PacketFn& fn) {
  return ScanPackets(file, from, kWholeFileReadSize, fn);
}

bool ScanPackets(const TByteSource& file, std::int64_t from, std::int64_t readSize, const PacketFn& fn) {
  if (from < 0) from = 0;
  // Figures from a file that changed while it was read would be wrong: a
  // read that ends before this size, or another size at the end, fails the scan.
  const std::int64_t size = file.Size();
  auto changed = [&](std::int64_t now) {
    file.NoteError(file.Path() + (now < size ? " shrank" : " grew") + " while it was read: " + std::to_string(now) +
                   " of " + std::to_string(size) + " bytes");
    return false;
  };
  // The buffer never needs to be larger than what is left of the file.
  const std::int64_t left = size - from;
  const std::int64_t chunk = std::max<std::int64_t>(readSize, 64 << 10);
  const std::int64_t cap = std::max<std::int64_t>(16, std::min(chunk + kLookahead, left));
  std::unique_ptr<std::uint8_t[]> storage(new std::uint8_t[cap + kPad]());
  std::uint8_t* buf = storage.get();
  std::int64_t bufStart = from;  // file offset of buf[0]
  std::int64_t have = 0;
  bool eof = false;

  // Drops the bytes before keep and reads until the buffer is full or the file ends.
  auto fill = [&](std::int64_t keep) -> bool {
    std::memmove(buf, buf + keep, static_cast<std::size_t>(have - keep));
    bufStart += keep;
    have -= keep;
    while (!eof && have < cap) {
      std::int64_t r = file.ReadAt(bufStart + have, buf + have, static_cast<std::size_t>(cap - have));
      if (r < 0) return false;
      if (r == 0) {
        if (bufStart + have < size) return changed(bufStart + have);
        eof = true;
      }
      have += r;
    }
    std::memset(buf + have, 0, kPad);
    return true;
  };

  if (!fill(0)) return false;
  TPackInfo pending{};
  bool hasPending = false;
  std::int64_t pos = 0;
  for (;;) {
    std::int64_t p = FindPacketStart(buf, have, pos);
    if (p < 0) {
      if (eof) break;
      // A code may straddle the end: keep the last 3 bytes.
      const std::int64_t keep = std::max<std::int64_t>(pos, have - 3);
      if (!fill(keep)) return false;
      pos = 0;
      continue;
    }
    if (!eof && p + kLookahead > have && p > 0) {
      if (!fill(p)) return false;
      pos = 0;
      continue;
    }
    const std::int64_t at = bufStart + p;
    if (hasPending) {
      const std::int64_t length = at - pending.Offset;
      pending.Length = static_cast<std::int32_t>(std::min<std::int64_t>(length, INT_MAX));
      if (!fn(pending, length)) return true;
    }
    pending = TPackInfo{};
    hasPending = true;
    pending.Offset = at;
    pending.StartCode = ReadBE32(buf + p);
    ReadPacketHead(buf + p, have - p, pending);
    pos = p + 1;
  }
  if (hasPending) {
    const std::int64_t length = bufStart + have - pending.Offset;
    pending.Length = static_cast<std::int32_t>(std::min<std::int64_t>(length, INT_MAX));
    if (!fn(pending, length)) return true;
  }
  const std::int64_t now = file.Size();
  if (now != size) return changed(now);
  return true;
}

}  // namespace sv
