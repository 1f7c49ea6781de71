// The time stamp that APPEND_TIMESTAMP puts into both file names.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "Tools/Saver/SaverPlatform.hpp"

namespace ume::saver {

// "%m-%d-%Y_%H_%M_%S" of the given seconds in local time; UTC when the local
// time cannot be determined; none when neither can, so that a name never
// comes from an undetermined time.
std::optional<std::string> formatTimestamp(std::time_t seconds, pal::TimeConversion local = pal::localTime,
                                           pal::TimeConversion utc = pal::utcTime);

}  // namespace ume::saver
