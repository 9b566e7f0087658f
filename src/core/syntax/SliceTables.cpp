#include "syntax/SliceTables.h"

namespace sv {

namespace {
template <class Entry>
void FillShort(std::array<Entry, 256>& out, const Entry* table) {
  for (std::uint32_t hi = 0; hi < 256; ++hi) {
    const Entry e = table[hi << 8];
    out[hi] = e;
    if (e.length == 0 || e.length > 8) out[hi].length = 0;  // look in the big table
  }
}
}  // namespace

TSliceLookup::TSliceLookup() {
  FillShort(b14Short, b14.Table());
  FillShort(b15Short, b15.Table());
  FillShort(cbpShort, cbp.Table());
  FillShort(mvShort, mv.Table());
  BuildMultiCodeTable(b14.Table(), b14Multi.data(), b14MultiLevels.data(), b14MultiSteps.data());
  BuildMultiCodeTable(b15.Table(), b15Multi.data(), b15MultiLevels.data(), b15MultiSteps.data());
  tables.b14 = b14.Table();
  tables.b15 = b15.Table();
  tables.cbp = cbp.Table();
  tables.mv = mv.Table();
  tables.b14Short = b14Short.data();
  tables.b15Short = b15Short.data();
  tables.cbpShort = cbpShort.data();
  tables.mvShort = mvShort.data();
  tables.b14Multi = b14Multi.data();
  tables.b15Multi = b15Multi.data();
  tables.b14MultiLevels = b14MultiLevels.data();
  tables.b15MultiLevels = b15MultiLevels.data();
  tables.b14MultiSteps = b14MultiSteps.data();
  tables.b15MultiSteps = b15MultiSteps.data();
}

const TSliceLookup& SliceLookup() {
  static const TSliceLookup lookup;
  return lookup;
}

}  // namespace sv
