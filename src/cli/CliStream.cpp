#include <string>

#include "Cli.h"
#include "document/PacketScan.h"
#include "headers/Headers.h"
#include "headers/PackInfo.h"
#include "platform/FileStream.h"

namespace sv::cli {

bool OpenStreamAt(const std::string& path, std::int64_t offset, const std::string& offsetText, sv::TStreamSource& file) {
  std::string message;
  const sv::container::TStreamChoice choice{StreamChoice().pid, StreamChoice().streamId};
  if (sv::OpenStreamFile(path, file, message, choice) != sv::StreamOpenStatus::Ok) {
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

bool OpenPictureAt(const std::string& path, std::int64_t offset, const std::string& offsetText, sv::TStreamSource& file) {
  if (!OpenStreamAt(path, offset, offsetText, file)) return false;
  std::uint8_t code[4] = {};
  if (file.ReadAt(offset, code, 4) != 4 || sv::ReadBE32(code) != sv::kPictureStartCode) {
    Fail("no picture packet at offset " + offsetText + " (a picture start code 00 00 01 00 must begin there)");
    return false;
  }
  return true;
}

}  // namespace sv::cli
