// strandview-cli hexdump FILE OFFSET [--lines N]: hex view lines from the
// line that holds OFFSET.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Cli.h"
#include "document/PacketScan.h"
#include "hex/HexViewUtils.h"

namespace {

// Prints file bytes as hex lines, piece by piece, so that memory stays bounded. The start is
// rounded down to a line boundary, and each turn of the loop reads a piece, formats it with
// HexLines, masks control characters and writes it out. The loop ends when the lines asked for are
// printed or the stream runs out, and running out is not an error.
int HexDump(const std::vector<std::string>& args) {
  using namespace sv::cli;
  std::vector<std::string> pos;
  std::int64_t lines = 16;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--lines") {
      if (i + 1 >= args.size()) return UsageError("hexdump", "--lines needs a number");
      auto v = ParseOffset(args[++i]);
      if (!v || *v <= 0) return UsageError("hexdump", "bad line count '" + args[i] + "'");
      lines = *v;
    } else {
      pos.push_back(args[i]);
    }
  }
  if (pos.size() != 2) return UsageError("hexdump", pos.size() < 2 ? "missing arguments" : "too many arguments");
  const std::string& path = pos[0];
  auto offset = ParseOffset(pos[1]);
  if (!offset) return UsageError("hexdump", "bad offset '" + pos[1] + "'");

  sv::TStreamSource file;
  if (!OpenStreamAt(path, *offset, pos[1], file)) return kExitRejected;
  const std::int64_t size = file.Size();
  // Read in bounded pieces, whatever the line count.
  constexpr std::int64_t kPieceLines = 4096;
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kPieceLines * sv::kHexBytesPerLine]);
  // With 16 bytes per line, for instance, offset 37 would start at 32.
  std::int64_t at = *offset - *offset % sv::kHexBytesPerLine;
  while (lines > 0 && at < size) {
    // 5000 lines are read as 4096 and then 904.
    const std::int64_t want = std::min(lines, kPieceLines) * sv::kHexBytesPerLine;
    const std::int64_t n = file.ReadAt(at, buffer.get(), static_cast<std::size_t>(want));
    if (n < 0) {
      Fail("cannot read " + path + ": " + file.LastError());
      return kExitRejected;
    }
    if (n == 0) break;
    std::string text;
    for (auto& line : sv::HexLines(buffer.get(), n, at)) {
      // A user-data packet must not retitle or recolour the terminal.
      for (std::size_t i = sv::kHexTextColumn; i < line.size(); ++i)
        if (sv::IsTerminalControl(static_cast<std::uint8_t>(line[i]))) line[i] = '.';
      text += line;
      text += '\n';
    }
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
      // main reports it ("cannot write the output")
      return kExitRejected;
    }
    // Rounded up, so a partly filled last line counts as a line: at 16 bytes per line, 20 bytes
    // make 2.
    const std::int64_t done = (n + sv::kHexBytesPerLine - 1) / sv::kHexBytesPerLine;
    lines -= done;
    at += n;
    // A short read is taken as the end of the stream.
    if (n < want) break;
  }
  return std::fflush(stdout) == 0 ? kExitOk : kExitRejected;
}

sv::cli::CliCommand reg("hexdump", "hexdump FILE OFFSET [--lines N]", &HexDump);

}  // namespace
