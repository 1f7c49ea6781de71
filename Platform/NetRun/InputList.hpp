// The input list of ume-net-run and the raw files it names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ume::tools::netrun {

// One entry per inference line: the files of that inference, in graph-input
// order. Blank lines and lines starting with '#' are skipped. Returns false
// with the reason in *error when the list cannot be read or names nothing.
bool readInputList(const std::string& path, std::vector<std::vector<std::string>>* lines, std::string* error);

// Reads a raw input file that must hold exactly `expectedBytes` bytes.
bool readRawInput(const std::string& path, size_t expectedBytes, std::vector<uint8_t>* bytes, std::string* error);

}  // namespace ume::tools::netrun
