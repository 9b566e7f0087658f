#pragma once
// Every operation catches its own failures, writes one debug line
// "kvr: Error in <where> call..." and gives back its failure value, so one
// bad packet never takes the program down. Wrap the body of an operation:
//
//   HRESULT TBitStream4::SetData(...) {
//     return Guarded("TBitStream4.SetData", E_FAIL, [&] { ...; return S_OK; });
//   }
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/DebugOutput.h"

namespace sv {

// Thrown where a check fails inside an operation; the guard turns it into the
// operation's debug line and failure value.
struct OperationFailed : std::exception {
  const char* what() const noexcept override { return "operation failed"; }
};

// The one piece of shared state in the core: a count of the failures the
// guards caught on this thread. A guarded operation gives back only its own
// failure value, so a caller running a walk of many nested operations (the
// transcoder deciding whether a frame's record can be trusted) could not
// otherwise tell that some inner one failed and was swallowed. It is
// thread-local, so workers on other threads never disturb each other's
// count. Read it only through TGuardedFailureWatch.
inline thread_local unsigned long long gGuardedFailures = 0;

// Whether a guard on this thread caught a failure since the watch was made.
class TGuardedFailureWatch {
 public:
  TGuardedFailureWatch() : start_(gGuardedFailures) {}
  bool Failed() const { return gGuardedFailures != start_; }

 private:
  unsigned long long start_;
};

inline void WriteErrorLine(const char* where) {
  std::string line = "kvr: Error in ";
  line += where;
  line += " call...";
  DebugError(line);
}

template <class R, class F>
R Guarded(const char* where, R failValue, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    ++gGuardedFailures;
    try {
      WriteErrorLine(where);
    } catch (...) {
    }
    return failValue;
  }
}

// For operations without a result.
template <class F>
void Guarded(const char* where, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
    ++gGuardedFailures;
    try {
      WriteErrorLine(where);
    } catch (...) {
    }
  }
}

}  // namespace sv
