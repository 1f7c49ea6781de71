// libFuzzer target: any bytes as a profiling log, loaded and written by both
// readers. Loading must refuse what it cannot read without touching memory
// it does not own; writing must render whatever was decoded.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "UmeProfileLogReaderChrometrace.hpp"
#include "UmeProfileLogReaderMOX.hpp"

namespace {

std::string g_dir;

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

template <typename Reader>
void run(const std::string& log, const std::string& output) {
  Reader reader(log, ume::profiling::VisibilityLevel::ALL);
  if (reader.loadLogFile(false)) reader.writeOutput(output);
  reader.getHeaderDetails();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/ume-reader-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  g_dir = pattern;
  // The readers print their statistics; keep the fuzzer's output readable.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string log = g_dir + "/input.log";
  writeFile(log, data, size);
  run<ume::profiling::UmeProfileLogReaderChrometrace>(log, g_dir + "/trace.json");
  run<ume::profiling::UmeProfileLogReaderMOX>(log, g_dir + "/report.csv");
  return 0;
}
