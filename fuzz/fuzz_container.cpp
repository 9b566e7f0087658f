// libFuzzer target over the container layer: the input as a file is
// detected, and scanned as each kind of container (whatever it really is),
// its video read whole through the place map, and the container tree
// built above a few places of it.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzQuiet.h"
#include "container/ContainerTree.h"
#include "container/Demux.h"
#include "container/StreamSource.h"
#include "platform/FileStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sv::fuzz::QuietDebugOutput();
  if (size > (1u << 20)) return 0;
  const sv::fuzz::TMemoryFile input(data, size);
  if (input.Path().empty()) return 0;
  const std::string& path = input.Path();
  sv::FileStream file;
  if (file.Open(path, sv::FileStream::Mode::ReadOnly)) {
    using namespace sv::container;
    std::vector<TContainerFormat> formats = {DetectContainer(file)};
    for (int packet : {188, 192, 204}) formats.push_back({TContainerKind::Transport, packet, packet == 192 ? 4 : 0, 0});
    formats.push_back({TContainerKind::Program, 0, 0, 0});
    for (const TContainerFormat& format : formats) {
      TContainerScan scan;
      std::string error;
      if (!ScanContainer(file, format, {}, scan, error)) continue;
      // The map's pieces must lie in the file.
      std::vector<std::uint8_t> bytes(64);
      const std::int64_t total = scan.map.StreamSize();
      for (std::int64_t at = 0; at < total; at += 997)
        for (const sv::TFileRange& r : scan.map.FileRanges(at, 64))
          if (r.offset.value < 0 || r.offset.value + r.length > static_cast<std::int64_t>(size)) __builtin_trap();
      sv::TextTree tree;
      for (std::int64_t at : {std::int64_t{0}, total / 2, total - 1}) sv::AddContainerTree(file, scan, at, 300, tree);
    }
  }
  // Through the source, as every reader sees it.
  sv::TStreamSource source;
  std::string error;
  if (source.Open(path, {}, error)) {
    std::vector<std::uint8_t> all(static_cast<std::size_t>(std::max<std::int64_t>(source.Size(), 0)));
    source.ReadAt(0, all.data(), all.size());
  }
  return 0;
}
