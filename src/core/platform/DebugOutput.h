#pragma once
// Diagnostic lines of the whole system. By default each line goes to stderr;
// tests install a sink to capture them. A line says whether it reports a
// failure, so that a caller picks the lines to show by their level, never by
// their words.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

enum class DebugLevel { Note, Error };

void DebugOutput(std::string_view line, DebugLevel level = DebugLevel::Note);
// A failure's line.
inline void DebugError(std::string_view line) { DebugOutput(line, DebugLevel::Error); }

using DebugSink = std::function<void(std::string_view, DebugLevel)>;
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
  // The lines written as failures.
  const std::vector<std::string>& Errors() const { return errors_; }
  void Clear() {
    lines_.clear();
    errors_.clear();
  }

 private:
  std::vector<std::string> lines_;
  std::vector<std::string> errors_;
  DebugSink previous_;
};

}  // namespace sv
