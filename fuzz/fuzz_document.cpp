// libFuzzer target over the stream document: the input becomes a stream
// file that is accepted or refused (IsPS), scanned into packet windows,
// walked with the list keys and the scroll bar, and every packet's detail
// tree is built. The header tree builder also runs on the raw input in an
// exact-size block, so any read past its 8 padding bytes is caught.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzQuiet.h"
#include "check/StreamCheck.h"
#include "document/PacketScan.h"
#include "document/PictureTable.h"
#include "document/StreamDocument.h"
#include "document/StreamSummary.h"
#include "headers/PacketDetails.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sv::fuzz::QuietDebugOutput();
  static sv::StreamDocument doc;  // 20 MiB of buffers: made once
  if (size > (1u << 20)) return 0;

  // The tree builder alone, on every suffix start that is a packet start.
  {
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size + 8]);
    if (size) std::memcpy(block.get(), data, size);
    std::memset(block.get() + size, 0, 8);
    sv::PacketDetails details;
    sv::BuildPacketDetails(block.get(), static_cast<std::int32_t>(size), 0, details);
    for (std::int64_t p = sv::FindPacketStart(block.get(), static_cast<std::int64_t>(size), 0); p >= 0;
         p = sv::FindPacketStart(block.get(), static_cast<std::int64_t>(size), p + 1))
      sv::BuildPacketDetails(block.get() + p, static_cast<std::int32_t>(size - static_cast<std::size_t>(p)), p,
                             details);
  }

  // The same bytes as a file.
  const sv::fuzz::TMemoryFile input(data, size);
  if (input.Path().empty()) return 0;
  const std::string& path = input.Path();

  sv::FileStream file;
  if (file.Open(path, sv::FileStream::Mode::ReadOnly)) {
    sv::ScanPackets(file, 0, [](const sv::TPackInfo&, std::int64_t) { return true; });
    // The whole check: the picture table, every header and slice, the buffer.
    sv::TStreamSummary summary;
    sv::TPictureTableBuilder builder;
    if (sv::SummariseStream(file, summary, {}, -1, &builder)) {
      builder.Finish();
      std::vector<sv::TPictureEntry> table;
      builder.TakeSettled(table);
      sv::CheckStream(file, summary, table, {});
    }
  }

  doc.SetVisibleRowCount(size ? 1 + data[0] % 8 : 3);
  if (doc.LoadFile(path)) {
    for (std::int32_t i = 0; i < doc.PackCount(); ++i) {
      doc.ListView1Data(i);
      doc.UpdatePack(doc.Pack(i).Offset);
    }
    const sv::ListKey keys[] = {sv::ListKey::Down, sv::ListKey::PageDown, sv::ListKey::End,
                                sv::ListKey::Up,   sv::ListKey::PageUp,   sv::ListKey::Home};
    for (std::size_t k = 0; k < sizeof keys / sizeof keys[0]; ++k)
      doc.ListView1KeyDown(keys[k], k % 2 ? 0 : doc.PackCount() - 1);
    for (std::int32_t move : {1, -1, 10, -10, 3}) {
      doc.SetScrollBarPosition(doc.ScrollBar().Position + move);
      doc.MyScrollMouseDown();
    }
    std::int64_t at = 0;
    std::uint32_t code = 0;
    doc.SearchBackPackPositionFromPos(static_cast<std::int64_t>(size) / 2, 2, at, code);
    doc.CloseStreamFile();
  }
  return 0;
}
