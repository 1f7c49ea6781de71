// Writes the fixture logs into a directory: the fuzzer's seed corpus and
// the input of the trace checks.
#include <cstdio>
#include <fstream>

#include "FixtureLogs.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 1;
  }
  for (const auto& [name, bytes] : ume::profiling::test::fixtureLogs()) {
    std::ofstream out(std::string(argv[1]) + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return 1;
  }
  return 0;
}
