#pragma once
#include <cstdint>

namespace sv {
// Stream classes answer with the two Windows result codes the design uses.
using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
}  // namespace sv
