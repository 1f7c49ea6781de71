// A full disk without root: work run in a forked child whose files may not
// grow past a limit (RLIMIT_FSIZE). SIGXFSZ is ignored in the child, so a
// write past the limit fails with EFBIG, as on a full file system, instead
// of ending the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ume::test {

// No limit (RLIM_INFINITY): the child writes as any process does.
constexpr uint64_t kNoFileSizeLimit = ~uint64_t{0};

struct ChildRun {
  int exitCode = -1;   // 128 + the signal when the child was killed
  std::string output;  // standard output and standard error, interleaved
};

// body's result is the child's exit code. Its standard output and error go
// to a pipe, which no file-size limit applies to. The calling process must
// have no other threads when body does more than exec: the child holds only
// the forking thread.
ChildRun runWithFileSizeLimit(uint64_t limitBytes, const std::function<int()>& body);

// Runs a program (args[0] is its path) with the limit, from any process.
ChildRun runProgramWithFileSizeLimit(uint64_t limitBytes, const std::vector<std::string>& args);

}  // namespace ume::test
