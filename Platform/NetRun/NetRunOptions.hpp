// Command line of ume-net-run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ume::tools::netrun {

enum class ProfilingLevel { Off, Basic, Detailed };

struct OpPackageSpec {
  std::string path;
  std::string interfaceProvider;
  std::string target;  // empty: the backend's default target
};

struct NetRunOptions {
  std::string backendPath;
  std::string modelPath;
  std::string inputList;
  std::string outputDir = "output";
  uint32_t numInferences = 0;  // 0: one per line of the input list
  ProfilingLevel profilingLevel = ProfilingLevel::Off;
  std::string profilingLog;  // empty: <outputDir>/profiling.log while profiling is on
  uint32_t logLevel = 0;     // 0: no backend logger; else 1 error .. 5 debug
  std::vector<OpPackageSpec> opPackages;
  std::string extensionPath;  // empty: no backend extension
  std::string configFile;     // the extension's configuration file; empty: none
  int32_t perfProfile = 2;    // the extension's performance profile (2: default)
  bool help = false;
};

// Parses argv[1..argc-1]. On failure returns false and names the offending
// option in *error.
bool parseNetRunOptions(int argc, const char* const* argv, NetRunOptions* options, std::string* error);

std::string netRunUsage();

// Where the profiling log goes: the path given, else the default file in the
// output directory.
std::string profilingLogPath(const NetRunOptions& options);

}  // namespace ume::tools::netrun
