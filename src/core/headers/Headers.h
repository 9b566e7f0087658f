#pragma once
// Start-code level headers of an MPEG-2 video elementary stream
// (ISO/IEC 13818-2, 6.2.2 and 6.2.3): the header records (syntax/Records.h,
// included here for their many readers) and their words. The records are
// read by the header syntax (syntax/HeaderSyntax.h): a packet's head by
// ReadPacketHead (headers/PackInfo.h), one unit by syntax::ReadUnit.
#include <cstdint>
#include <string>

#include "platform/Result.h"
#include "syntax/Records.h"
#include "syntax/Tables.h"

namespace sv {

// "hh:mm:ss:pp" of a 25-bit time_code.
std::string TimeCodeToStr(std::uint32_t time_code);

}  // namespace sv
