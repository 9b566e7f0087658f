// strandview-cli headers FILE OFFSET: the detail tree of the packet at
// OFFSET, two spaces of indent per level, then a picture's slice list.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Cli.h"
#include "container/ContainerTree.h"
#include "document/PacketScan.h"
#include "export/JsonExport.h"
#include "headers/PacketDetails.h"

namespace {

// Takes one packet from its raw bytes to a printed tree. The arguments are checked before the file
// is opened, ReadPacketDetails then fills a single PacketDetails, and the container's headers are
// added to that same tree. The JSON and text branches both print from this structure, so they show
// the same content.
int Headers(const std::vector<std::string>& given) {
  using namespace sv::cli;
  // A copy, because TakeFlag takes "--json" out of the list; the count below then sees FILE and
  // OFFSET alone, wherever the flag stood.
  std::vector<std::string> args = given;
  const bool json = TakeFlag(args, "--json");
  if (args.size() != 2) return UsageError("headers", args.size() < 2 ? "missing arguments" : "too many arguments");
  const std::string& path = args[0];
  auto offset = ParseOffset(args[1]);
  if (!offset) return UsageError("headers", "bad offset '" + args[1] + "'");

  sv::TStreamSource file;
  if (!OpenStreamAt(path, *offset, args[1], file)) return kExitRejected;
  const std::size_t bufferSize = static_cast<std::size_t>(sv::kPacketReadSize) + 16;
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[bufferSize]());
  sv::PacketDetails details;
  if (!sv::ReadPacketDetails(file, *offset, buffer.get(), bufferSize, details) || !details.Read) {
    Fail("cannot read " + path + " at offset " + args[1]);
    return kExitRejected;
  }
  // Above the unit, the container's headers that carry it.
  if (file.InContainer()) sv::AddContainerTree(file.File(), *file.Container(), *offset, details.Length, details.Tree);
  if (json) {
    nlohmann::json doc;
    doc["tree"] = sv::TreeToJson(details.Tree);
    // The "slices" key is absent for other packets, not an empty array.
    if (details.Pack.StartCode == sv::kPictureStartCode) doc["slices"] = details.Slices;
    std::cout << doc.dump(2) << '\n';
  } else {
    std::cout << details.Tree.Dump(2);
  }
  if (!json && details.Pack.StartCode == sv::kPictureStartCode) {
    std::cout << "Slices:\n";
    for (const auto& s : details.Slices) std::cout << s << '\n';
  }
  std::cout.flush();
  return std::cout ? kExitOk : kExitRejected;
}

sv::cli::CliCommand reg("headers", "headers FILE OFFSET [--json]", &Headers);

}  // namespace
