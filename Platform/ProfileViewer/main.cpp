// ume-profile-viewer: turns a profiling log into statistics and an output
// file through a reader plug-in loaded at run time.
//
//   ume-profile-viewer --reader <plug-in library> --input_log <log file>
//                      [--output <file>] [--level none|basic|detailed|all|<0..127>]
//                      [--write_payloads]
//
// Calling order: setReaderLogCallback (where the plug-in has it),
// createReader, loadLogFile, writeOutput, getHeaderDetails, deleteReader.
#include <dlfcn.h>
#include <sys/stat.h>
#include "common/CheckedJson.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <string>

#include "UmeProfileLogReader.hpp"
#include "api/UmeError.h"
#include "common/SharedObjectFile.hpp"

namespace {

using namespace ume::profiling;

enum ExitCode { EXIT_OK = 0, EXIT_USAGE = 1, EXIT_PLUGIN = 2, EXIT_LOAD = 3, EXIT_OUTPUT = 4 };

struct Options {
  std::string reader;
  std::string inputLog;
  std::string output;
  VisibilityLevel level = VisibilityLevel::ALL;
  bool writePayloads = false;
};

void usage() {
  std::fprintf(stderr,
               "usage: ume-profile-viewer --reader <library> --input_log <file> [--output <file>]\n"
               "                          [--level none|basic|detailed|all|<0..127>] [--write_payloads]\n");
}

bool parseLevel(const char* text, VisibilityLevel& level) {
  static const struct {
    const char* name;
    VisibilityLevel level;
  } kNames[] = {{"none", VisibilityLevel::NONE},
                {"basic", VisibilityLevel::BASIC},
                {"detailed", VisibilityLevel::DETAILED},
                {"all", VisibilityLevel::ALL}};
  for (const auto& entry : kNames) {
    if (std::strcmp(text, entry.name) == 0) {
      level = entry.level;
      return true;
    }
  }
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > INT8_MAX) return false;
  level = static_cast<VisibilityLevel>(value);
  return true;
}

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--reader" && hasValue) {
      options.reader = argv[++i];
    } else if (arg == "--input_log" && hasValue) {
      options.inputLog = argv[++i];
    } else if (arg == "--output" && hasValue) {
      options.output = argv[++i];
    } else if (arg == "--level" && hasValue) {
      if (!parseLevel(argv[++i], options.level)) {
        std::fprintf(stderr, "error: invalid visibility level '%s'\n", argv[i]);
        return false;
      }
    } else if (arg == "--write_payloads") {
      options.writePayloads = true;
    } else {
      std::fprintf(stderr, "error: unknown or incomplete option '%s'\n", arg.c_str());
      return false;
    }
  }
  if (options.reader.empty() || options.inputLog.empty()) {
    std::fprintf(stderr, "error: --reader and --input_log are required\n");
    return false;
  }
  return true;
}

// A Chrome trace whose "traceEvents" array is empty: the log's node events
// lacked the wait, overlap and resource parts a timeline is drawn from (a CPU
// backend log, for instance, times whole nodes only). Said plainly, so that
// an empty timeline is not taken for an empty run. Only a regular file is
// read back: a device such as /dev/zero reads without end.
bool isEmptyChromeTrace(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::ifstream file(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ume::json::Document document;
  document.Parse(text.c_str(), text.size());
  if (document.HasParseError() || !document.IsObject()) return false;
  const auto events = document.FindMember("traceEvents");
  return events != document.MemberEnd() && events->value.IsArray() && events->value.Empty();
}

// The readers' errors, such as why a log cannot be drawn, on standard error
// beside the viewer's own: without them a refused log reads like a failed
// write.
void printReaderMessage(const char* fmt, UmeLog_Level_t, uint64_t, va_list args) {
  std::fputs("error: ", stderr);
  std::vfprintf(stderr, fmt, args);
  std::fputc('\n', stderr);
}

int run(const Options& options, CreateReaderFn createReader, DeleteReaderFn deleteReader) {
  ProfileLogReaderInterface* reader = createReader(options.inputLog, options.level);
  if (reader == nullptr) {
    std::fprintf(stderr, "error: the reader plug-in could not create a reader\n");
    return EXIT_PLUGIN;
  }
  // Both plug-ins' readers derive from the shared reader base, whose own
  // operations (loadLogFile) follow the interface's in the vtable.
  auto* logReader = static_cast<UmeProfileLogReader*>(reader);
  int code = EXIT_OK;
  if (!logReader->loadLogFile(options.writePayloads)) {
    std::fprintf(stderr, "error: could not load the profiling log '%s'\n", options.inputLog.c_str());
    code = EXIT_LOAD;
  } else if (reader->getHeaderDetails().empty()) {
    // The runner starts every log with its header: a log without one (an
    // empty file, say) is no log the readers can vouch for, and is refused
    // before anything is written for it.
    std::fprintf(stderr, "error: the profiling log '%s' carries no header: it is empty or corrupt\n",
                 options.inputLog.c_str());
    code = EXIT_LOAD;
  } else if (!reader->writeOutput(options.output)) {
    std::fprintf(stderr, "error: the reader could not write the output '%s'\n", options.output.c_str());
    code = EXIT_OUTPUT;
  } else {
    if (!options.output.empty() && isEmptyChromeTrace(options.output)) {
      std::fprintf(stderr,
                   "note: the trace '%s' holds no timeline events: the log's node events carry no wait, overlap "
                   "and resource parts (identifiers 5001 to 5004), which only a backend's detailed per-node "
                   "profile reports; the console statistics list the events the log holds\n",
                   options.output.c_str());
    }
  }
  deleteReader(reader);
  return code;
}

// The readers print the console statistics to std::cout, buffered: a full
// disk or a closed pipe on standard output shows only once both the C++
// and the C stream are flushed.
bool standardOutputWritten() {
  const bool cppFlushed = static_cast<bool>(std::cout.flush());
  return std::fflush(stdout) == 0 && cppFlushed && std::ferror(stdout) == 0;
}

// The step a run is in: a failed allocation of the viewer's own ends the
// run with the step's exit code.
struct Step {
  const char* doing = "reading the command line";
  int code = EXIT_USAGE;
};

int view(int argc, char** argv, Step& step) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    usage();
    return EXIT_USAGE;
  }
  step = {"loading the reader plug-in", EXIT_PLUGIN};
  if (ume::isTruncatedOrNotSharedObject(options.reader)) {
    std::fprintf(stderr, "error: %s is truncated or not a shared library\n", options.reader.c_str());
    return EXIT_PLUGIN;
  }
  void* library = dlopen(options.reader.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "error: cannot load reader '%s': %s\n", options.reader.c_str(), dlerror());
    return EXIT_PLUGIN;
  }
  auto createReader = reinterpret_cast<CreateReaderFn>(dlsym(library, "createReader"));
  auto deleteReader = reinterpret_cast<DeleteReaderFn>(dlsym(library, "deleteReader"));
  if (createReader == nullptr || deleteReader == nullptr) {
    std::fprintf(stderr, "error: '%s' is not a reader plug-in (createReader/deleteReader missing)\n",
                 options.reader.c_str());
    dlclose(library);
    return EXIT_PLUGIN;
  }
  // Optional: a plug-in without it still draws, only its reasons are unseen.
  if (auto setLogCallback = reinterpret_cast<SetReaderLogCallbackFn>(dlsym(library, "setReaderLogCallback"))) {
    if (setLogCallback(&printReaderMessage, UME_LOG_LEVEL_ERROR) == UME_COMMON_ERROR_MEM_ALLOC) {
      std::fprintf(stderr, "error: out of memory while handing the reader plug-in its log callback\n");
      dlclose(library);
      return EXIT_PLUGIN;
    }
  }
  step = {"writing the output", EXIT_OUTPUT};
  int code = run(options, createReader, deleteReader);
  dlclose(library);
  if (code == EXIT_OK && !standardOutputWritten()) {
    std::fprintf(stderr, "error: cannot write the statistics to standard output\n");
    code = EXIT_OUTPUT;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Step step;
  try {
    return view(argc, argv, step);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "error: out of memory while %s\n", step.doing);
  }
  return step.code;
}
