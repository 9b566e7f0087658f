#include <string>

#include "Cli.h"
#include "document/PacketScan.h"
#include "platform/FileStream.h"

namespace sv::cli {

bool OpenStreamAt(const std::string& path, std::int64_t offset, const std::string& offsetText, sv::FileStream& file) {
  std::string message;
  if (sv::OpenStreamFile(path, file, message) != sv::StreamOpenStatus::Ok) {
    Fail(message);
    return false;
  }
  const std::int64_t size = file.Size();
  if (offset >= size) {
    Fail("offset " + offsetText + " is beyond the end of " + path + " (" + std::to_string(size) + " bytes)");
    return false;
  }
  return true;
}

}  // namespace sv::cli
