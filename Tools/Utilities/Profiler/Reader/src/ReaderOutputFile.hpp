// The output file of a reader (CSV, Chrome trace): written whole and checked,
// with the reader's message when it could not be.
#pragma once

#include <string>

namespace ume::profiling {

// fileKind names the file in the messages: "Invalid output <kind>: [path]"
// when it cannot be created, "Could not write output <kind>: [path]: reason"
// when its bytes did not all reach it (an earlier file at the path is then
// left as it was).
bool writeReaderOutputFile(const std::string& path, const std::string& text, const char* fileKind);

}  // namespace ume::profiling
