#pragma once
// Diagnostic lines of the whole system. By default each line goes to stderr;
// tests install a sink to capture them.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

void DebugOutput(std::string_view line);

using DebugSink = std::function<void(std::string_view)>;
// Replaces the current sink (empty restores stderr); returns the previous one.
DebugSink SetDebugSink(DebugSink sink);

// Collects every debug line written while it lives (tests).
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;
  const std::vector<std::string>& Lines() const { return lines_; }
  bool Contains(std::string_view text) const;
  void Clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
  DebugSink previous_;
};

}  // namespace sv
