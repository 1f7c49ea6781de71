// The few file-system and clock calls the saver's writers need.
#pragma once

#include <ctime>
#include <string>

namespace ume::saver::pal {

bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);
constexpr char pathSeparator() { return '/'; }

namespace Directory {
// Creates this one directory (no parents) when missing; true when the path
// is a directory afterwards.
bool create(const std::string& path);
}  // namespace Directory

// Broken-down time of the given seconds; false when it cannot be determined.
using TimeConversion = bool (*)(std::time_t seconds, std::tm* out);
bool localTime(std::time_t seconds, std::tm* out);
bool utcTime(std::time_t seconds, std::tm* out);

}  // namespace ume::saver::pal
