/*
 * Formats the given seconds as the file-name time stamp, falling back from local time to UTC.
 */
#include "Tools/Saver/SaverTimestamp.hpp"

namespace ume::saver {

std::optional<std::string> formatTimestamp(std::time_t seconds, pal::TimeConversion local, pal::TimeConversion utc) {
  std::tm parts{};
  if (!local(seconds, &parts) && !utc(seconds, &parts)) return std::nullopt;
  char text[64];
  // strftime returns 0 when the text would not fit.
  if (std::strftime(text, sizeof text, "%m-%d-%Y_%H_%M_%S", &parts) == 0) return std::nullopt;
  return std::string(text);
}

}  // namespace ume::saver
