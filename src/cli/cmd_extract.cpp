// strandview-cli extract FILE OUT [--pid N | --stream-id N]: writes the
// chosen stream of a transport or program stream (the first MPEG video
// unless chosen) as a bare elementary stream.
#include <string>
#include <vector>

#include "Cli.h"
#include "container/StreamSource.h"
#include "platform/OutputFile.h"

namespace {

int Extract(const std::vector<std::string>& args) {
  using namespace sv::cli;
  if (args.size() != 2) return UsageError("extract", args.size() < 2 ? "missing FILE or OUT" : "too many arguments");
  const std::string& path = args[0];
  const std::string& outPath = args[1];
  if (sv::SameDestination(path, outPath)) {
    Fail("the output file is the input file " + path + "; choose another name");
    return kExitRejected;
  }
  sv::TStreamSource source;
  std::string error;
  if (!source.Open(path, sv::container::TStreamChoice{StreamChoice().pid, StreamChoice().streamId}, error)) {
    Fail(error);
    return kExitRejected;
  }
  if (source.InContainer() && source.Size() == 0) {
    Fail(path + " holds no MPEG video" + (StreamChoice().pid >= 0 || StreamChoice().streamId >= 0 ? " in the stream chosen" : ""));
    return kExitRejected;
  }
  sv::OutputFile out;
  if (!out.Open(outPath)) {
    Fail(out.Error());
    return kExitRejected;
  }
  std::vector<std::uint8_t> buffer(8 << 20);
  const std::int64_t size = source.Size();
  for (std::int64_t at = 0; at < size;) {
    const std::int64_t n = source.ReadAt(at, buffer.data(), buffer.size());
    if (n <= 0) {
      Fail("cannot read " + path + ": " + source.LastError());
      return kExitRejected;
    }
    if (!out.Append(buffer.data(), static_cast<std::size_t>(n))) {
      Fail(out.Error());
      return kExitRejected;
    }
    at += n;
  }
  if (!out.Commit()) {
    Fail(out.Error());
    return kExitRejected;
  }
  return kExitOk;
}

sv::cli::CliCommand reg("extract", "extract FILE OUT [--pid N | --stream-id N]", &Extract);

}  // namespace
