#pragma once
// The lookup tables of the slice walk, built once per process on first use:
// they never change, and every walk on every thread (the viewer's, the
// check's, the transcoder's) reads the same ones instead of building its own.
#include <array>
#include <cstdint>

#include "bitstream/VLC_Table_Builder.h"
#include "syntax/SliceSyntax.h"

namespace sv {

struct TSliceLookup {
  TB14VLCTableBuilder b14;
  TB15VLCTableBuilder b15;
  TCBPTableBuilder cbp;
  TMVTableBuilder mv;
  // Codes of at most 8 bits by the top 8 of 16 peeked bits (length 0 for
  // longer codes): the hot lookups stay in the first-level cache.
  std::array<TDctTableEntry, 256> b14Short, b15Short;
  std::array<TValueTableEntry, 256> cbpShort, mvShort;
  std::array<TMultiCodeEntry, 1u << kMultiCodeBits> b14Multi, b15Multi;
  std::array<TMultiCodeLevels, 1u << kMultiCodeBits> b14MultiLevels, b15MultiLevels;
  std::array<TMultiCodeStep, 1u << kMultiCodeBits> b14MultiSteps, b15MultiSteps;
  // All of the above, as the walk takes them.
  TSliceTables tables;

  TSliceLookup();
  TSliceLookup(const TSliceLookup&) = delete;
  TSliceLookup& operator=(const TSliceLookup&) = delete;
};

// The process's tables (thread-safe first use).
const TSliceLookup& SliceLookup();

}  // namespace sv
