// strandview-cli slice FILE OFFSET INDEX: the slice detail tree of slice
// INDEX (-1: every slice) of the picture packet at OFFSET, every node at
// every depth, two spaces of indent per level. The viewer's debug lines go
// to stderr.
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "document/PacketScan.h"
#include "document/StreamDocument.h"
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

  {
    sv::FileStream file;
    if (!OpenStreamAt(path, *offset, args[1], file)) return kExitRejected;
    std::uint8_t code[4] = {};
    if (file.ReadAt(*offset, code, 4) != 4 || sv::ReadBE32(code) != sv::kPictureStartCode) {
      Fail("no picture packet at offset " + args[1] + " (a picture start code 00 00 01 00 must begin there)");
      return kExitRejected;
    }
  }

  sv::StreamDocument doc;
  doc.SetVisibleRowCount(1);
  if (!doc.LoadFile(path)) {
    Fail("cannot open " + path);
    return kExitRejected;
  }
  sv::TextTree tree;
  sv::TextTree::NodeId sliceNode = sv::TextTree::kNone;
  switch (sv::UpdataSliceDetails(doc, *offset, index, tree, sliceNode)) {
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
  if (tree.Empty()) {
    Fail(index < 0 ? "the picture at offset " + args[1] + " has no slice"
                   : "the picture at offset " + args[1] + " has no slice " + args[2]);
    return kExitRejected;
  }
  if (json)
    std::cout << sv::TreeToJson(tree).dump(2) << '\n';
  else
    std::cout << tree.Dump(2);
  std::cout.flush();
  return std::cout ? kExitOk : kExitRejected;
}

sv::cli::CliCommand reg("slice", "slice FILE OFFSET INDEX [--json]", &Slice);

}  // namespace
