// strandview-cli slice FILE OFFSET INDEX: the slice detail tree of slice
// INDEX (-1: every slice) of the picture packet at OFFSET, every node at
// every depth, two spaces of indent per level. The viewer's debug lines go
// to stderr.
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "Cli.h"
#include "document/PacketScan.h"
#include "document/PacketIndex.h"
#include "export/JsonExport.h"
#include "headers/PackInfo.h"
#include "viewer/SliceDetails.h"

namespace {

bool ParseIndex(const std::string& text, std::int32_t& index) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < -1 || v > 0x7FFFFFFF) return false;
  index = static_cast<std::int32_t>(v);
  return true;
}

int Slice(const std::vector<std::string>& given) {
  using namespace sv::cli;
  std::vector<std::string> args = given;
  const bool json = TakeFlag(args, "--json");
  if (args.size() != 3) return UsageError("slice", args.size() < 3 ? "missing arguments" : "too many arguments");
  const std::string& path = args[0];
  auto offset = ParseOffset(args[1]);
  if (!offset) return UsageError("slice", "bad offset '" + args[1] + "'");
  std::int32_t index = 0;
  if (!ParseIndex(args[2], index))
    return UsageError("slice", "bad slice index '" + args[2] + "' (0 or more, or -1 for every slice)");

  // The file and its packet index alone: no packet list window is needed.
  sv::TStreamSource file;
  if (!OpenPictureAt(path, *offset, args[1], file)) return kExitRejected;
  const sv::TPacketIndex packets(file);

  // Each slice is written as soon as it is decoded and then forgotten: a
  // picture of thousands of slices needs the memory of one. The output is
  // the same as the whole tree's dump.
  sv::TextTree tree;
  sv::TextTree::NodeId sliceNode = sv::TextTree::kNone;
  std::string out;
  bool any = false;
  bool writeFailed = false;
  auto write = [&] {
    if (!writeFailed && !out.empty() && std::fwrite(out.data(), 1, out.size(), stdout) != out.size())
      writeFailed = true;
    out.clear();
  };
  auto eachSlice = [&](const sv::TextTree& part) {
    if (part.Empty()) return;
    if (json) {
      for (sv::TextTree::NodeId r : part.Roots()) {
        out += any ? ",\n" : "[\n";
        any = true;
        // One element of an array dumped with indent 2: its lines two spaces in.
        const std::string element = sv::SubtreeToJson(part, r).dump(2);
        out += "  ";
        for (char c : element) {
          out += c;
          if (c == '\n') out += "  ";
        }
      }
    } else {
      any = true;
      out += part.Dump(2);
    }
    if (out.size() >= (1 << 16)) write();
  };
  switch (sv::UpdataSliceDetails(packets, *offset, index, tree, sliceNode, eachSlice)) {
    case sv::SliceDetailsResult::Decoded: break;
    case sv::SliceDetailsResult::NoSequenceHeader:
      Fail("no sequence header within " + std::to_string(sv::kSliceDetailsMaxSteps) +
           " packets before the picture at offset " + args[1]);
      return kExitRejected;
    case sv::SliceDetailsResult::ReadFailed:
      Fail("cannot read " + path + " at offset " + args[1]);
      return kExitRejected;
    case sv::SliceDetailsResult::Failed:
      Fail("decoding the picture at offset " + args[1] + " failed");
      return kExitRejected;
  }
  eachSlice(tree);  // anything the walk wrote outside a slice
  if (!any) {
    Fail(index < 0 ? "the picture at offset " + args[1] + " has no slice"
                   : "the picture at offset " + args[1] + " has no slice " + args[2]);
    return kExitRejected;
  }
  if (json) out += "\n]\n";
  write();
  if (std::fflush(stdout) != 0) writeFailed = true;
  return writeFailed ? kExitRejected : kExitOk;
}

sv::cli::CliCommand reg("slice", "slice FILE OFFSET INDEX [--json]", &Slice);

}  // namespace
