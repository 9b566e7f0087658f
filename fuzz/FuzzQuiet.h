#pragma once
// Fuzz inputs are mostly damaged streams: their debug lines would only slow
// the run down, so every target silences the debug output once.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/DebugOutput.h"

namespace sv::fuzz {

// The input as a file in memory, for the targets that open paths; closed
// with the object. Path() is empty when it could not be made.
class TMemoryFile {
 public:
  TMemoryFile(const std::uint8_t* data, std::size_t size) {
    FFd = ::memfd_create("fuzz_input", 0);
    if (FFd < 0) return;
    if (size && ::write(FFd, data, size) != static_cast<ssize_t>(size)) return;
    FPath = "/proc/self/fd/" + std::to_string(FFd);
  }
  ~TMemoryFile() {
    if (FFd >= 0) ::close(FFd);
  }
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  int FFd = -1;
  std::string FPath;
};

inline void QuietDebugOutput() {
  static const bool quiet = [] {
    SetDebugSink([](std::string_view, DebugLevel) {});
    return true;
  }();
  (void)quiet;
}

}  // namespace sv::fuzz
