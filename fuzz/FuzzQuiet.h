#pragma once
// Fuzz inputs are mostly damaged streams: their debug lines would only slow
// the run down, so every target silences the debug output once.
#include <string_view>

#include "platform/DebugOutput.h"

namespace sv::fuzz {

inline void QuietDebugOutput() {
  static const bool quiet = [] {
    SetDebugSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
}

}  // namespace sv::fuzz
