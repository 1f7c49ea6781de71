// Cut-short copies of built libraries, as a copy that stopped part way
// leaves them, for the tests of what loads a library by path.
#pragma once

#include <cstdint>
#include <string>

namespace ume::test {

// The end of the last loadable segment's bytes in the ELF file at path (the
// largest p_offset + p_filesz of its PT_LOAD headers): a copy cut before it
// is one the loader cannot map in full. 0 when the file cannot be read as
// an ELF file of this build's class.
uint64_t loadableEnd(const std::string& path);

// Writes the first `bytes` bytes of `source` to `destination`; false when
// either file fails.
bool writeCutCopy(const std::string& source, const std::string& destination, uint64_t bytes);

// A copy of `library` in `directory` holding `percent` % of its loadable
// bytes, named "<percent>-<the library's file name>"; "" when it cannot be
// made.
std::string writeCutShare(const std::string& library, int percent, const std::string& directory);

}  // namespace ume::test
