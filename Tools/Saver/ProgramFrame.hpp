// The fixed frame of the replay program: the header before the first
// recorded block and the footer after the last. Blocks use the names the
// frame declares: error, interface, fp (the data file) and loghandle.
#pragma once

#include <string>
#include <vector>

namespace ume::saver {

std::string programHeader(const std::vector<std::string>& extraIncludes, const std::string& dataFileName);
std::string programFooter();

// Identifiers the frame declares, which no recorded variable may take.
const std::vector<std::string>& frameIdentifiers();

}  // namespace ume::saver
