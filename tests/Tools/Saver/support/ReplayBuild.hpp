// Building and running replay programs in tests: the C compiler with
// warnings as errors against api/, linked with the stub backend that prints
// what each replayed call received.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace ume::saver::test {

struct RunResult {
  int exitCode = -1;
  std::string output;
};

inline RunResult run(const std::string& command) {
  RunResult result;
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// dir/libume_stub.so from the stub's source.
inline RunResult buildStubBackend(const std::string& dir) {
  return run(std::string(UME_TEST_C_COMPILER) + " -std=gnu11 -Wall -Werror -shared -fPIC -I" + UME_API_DIR + " " +
             UME_REPLAY_STUB_SOURCE + " -o " + dir + "/libume_stub.so");
}

// dir/replay from a replay program's source, compile flags and link arguments.
inline RunResult buildReplayWith(const std::string& source, const std::string& dir, const std::string& flags,
                                 const std::string& link) {
  return run(std::string(UME_TEST_C_COMPILER) + " -std=gnu11 -Wall -Wextra -Werror " + flags + " -I" + UME_API_DIR +
             " " + source + " -o " + dir + "/replay " + link);
}

// dir/replay linked with the stub backend.
inline RunResult buildReplay(const std::string& source, const std::string& dir) {
  return buildReplayWith(source, dir, "", "-L" + dir + " -lume_stub -Wl,-rpath," + dir);
}

// dir/replay linked with a backend library of this build, given by path: the
// program takes the build's sanitizer flags, which the library needs.
inline RunResult buildReplayLinkedWith(const std::string& source, const std::string& dir, const std::string& library) {
  const std::string libraryDir = library.substr(0, library.rfind('/'));
  return buildReplayWith(source, dir, UME_REPLAY_SANITIZE_FLAGS, library + " -Wl,-rpath," + libraryDir);
}

// Runs dir/replay in dir (where its data file lies).
inline RunResult runReplay(const std::string& dir, const std::string& arguments = "",
                           const std::string& environment = "") {
  return run("cd " + dir + " && " + environment + " ./replay " + arguments);
}

}  // namespace ume::saver::test
