#include "platform/DebugOutput.h"

#include <cstdio>
#include <mutex>

namespace sv {
namespace {
std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}
DebugSink& Sink() {
  static DebugSink s;
  return s;
}
}  // namespace

void DebugOutput(std::string_view line, DebugLevel level) {
  std::lock_guard lock(SinkMutex());
  if (Sink()) {
    Sink()(line, level);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

DebugSink SetDebugSink(DebugSink sink) {
  std::lock_guard lock(SinkMutex());
  DebugSink old = std::move(Sink());
  Sink() = std::move(sink);
  return old;
}

DebugCapture::DebugCapture() {
  previous_ = SetDebugSink([this](std::string_view l, DebugLevel level) {
    lines_.emplace_back(l);
    if (level == DebugLevel::Error) errors_.emplace_back(l);
  });
}

DebugCapture::~DebugCapture() { SetDebugSink(std::move(previous_)); }

bool DebugCapture::Contains(std::string_view text) const {
  for (const auto& l : lines_)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace sv
