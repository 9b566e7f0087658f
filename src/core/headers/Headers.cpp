#include "headers/Headers.h"

#include "syntax/HeaderContexts.h"

namespace sv {

std::string TimeCodeToStr(std::uint32_t time_code) { return syntax::TimeCodeMeaning(time_code); }

}  // namespace sv
