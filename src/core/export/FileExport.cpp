#include "export/FileExport.h"

#include <algorithm>
#include <vector>

#include "document/PacketScan.h"
#include "platform/FileStream.h"
#include "platform/OutputFile.h"

namespace sv {

bool ExportPacketBytes(const FileStream& file, std::int64_t offset, const std::string& path, std::string& error) {
  std::int64_t length = -1;
  ScanPackets(file, offset, [&](const TPackInfo& pack, std::int64_t n) {
    if (pack.Offset == offset) length = n;
    return false;
  });
  if (length < 0) {
    error = "no packet starts at offset " + std::to_string(offset);
    return false;
  }
  OutputFile out;
  if (!out.Open(path)) {
    error = out.Error();
    return false;
  }
  // Large pictures are copied a block at a time.
  std::vector<std::uint8_t> block(1 << 20);
  for (std::int64_t done = 0; done < length;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(length - done, static_cast<std::int64_t>(block.size())));
    if (file.ReadAt(offset + done, block.data(), want) != static_cast<std::int64_t>(want)) {
      error = "the stream could not be read";
      return false;
    }
    if (!out.Append(block.data(), want)) {
      error = out.Error();
      return false;
    }
    done += static_cast<std::int64_t>(want);
  }
  if (!out.Commit()) {
    error = out.Error();
    return false;
  }
  return true;
}

bool ExportText(const std::string& text, const std::string& path, std::string& error) {
  OutputFile out;
  if (!out.Open(path) || !out.Append(text.data(), text.size()) || !out.Commit()) {
    error = out.Error();
    return false;
  }
  return true;
}

}  // namespace sv
