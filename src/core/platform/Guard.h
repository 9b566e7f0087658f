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

// Failures caught by the guards on this thread, so that a caller can tell
// whether a walk of nested operations went through without one.
inline thread_local unsigned long long gGuardedFailures = 0;

inline void WriteErrorLine(const char* where) {
  std::string line = "kvr: Error in ";
  line += where;
  line += " call...";
  DebugOutput(line);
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
