/*
 * Turns the command line into NetRunOptions: a table maps each valued option to a setter that
 * parses and stores its value, then the filled struct is checked for required options and for
 * options that depend on others. Small helpers parse counts, level and profile names and op
 * package lists. Each helper leaves its target unchanged when the text is rejected. Setters write
 * straight into the caller's struct, so after a false return the struct may be partly filled and
 * `error` says which option failed. profilingLogPath resolves the log location once parsing has
 * succeeded.
 */
#include "Platform/NetRun/NetRunOptions.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace ume::tools::netrun {

namespace {

bool parseCount(const std::string& text, uint32_t* value) {
  // The digit-only check runs before strtoull because strtoull alone would accept leading blanks,
  // a sign, or "-1", which wraps to a huge value.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoull sets errno only on failure, so errno is cleared first; a value past 64 bits sets
  // ERANGE. Zero and anything above 4294967295 are rejected, so "4294967296" fails and "007" gives
  // 7.
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || v == 0 || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Lookup is exact and case-sensitive, so "Basic" or "off " is rejected.
bool parseProfilingLevel(const std::string& text, ProfilingLevel* level) {
  static const std::map<std::string, ProfilingLevel> kLevels = {
      {"off", ProfilingLevel::Off}, {"basic", ProfilingLevel::Basic}, {"detailed", ProfilingLevel::Detailed}};
  const auto found = kLevels.find(text);
  if (found == kLevels.end()) return false;
  *level = found->second;
  return true;
}

// Names map to 1 (error) through 5 (debug).
bool parseLogLevel(const std::string& text, uint32_t* level) {
  static const std::map<std::string, uint32_t> kLevels = {
      {"error", 1}, {"warn", 2}, {"info", 3}, {"verbose", 4}, {"debug", 5}};
  const auto found = kLevels.find(text);
  if (found == kLevels.end()) return false;
  *level = found->second;
  return true;
}

// The performance profiles by name, numbered as the extensions number them.
bool parsePerfProfile(const std::string& text, int32_t* profile) {
  // The numbers are passed on as they stand; 11 has no name, and "custom" is 12.
  static const std::map<std::string, int32_t> kProfiles = {{"low_balanced", 0},
                                                           {"balanced", 1},
                                                           {"default", 2},
                                                           {"high_performance", 3},
                                                           {"sustained_high_performance", 4},
                                                           {"burst", 5},
                                                           {"extreme_power_saver", 6},
                                                           {"low_power_saver", 7},
                                                           {"power_saver", 8},
                                                           {"high_power_saver", 9},
                                                           {"system_settings", 10},
                                                           {"custom", 12}};
  const auto found = kProfiles.find(text);
  if (found == kProfiles.end()) return false;
  *profile = found->second;
  return true;
}

// "path:provider[:target]", several separated by commas.
bool parseOpPackages(const std::string& text, std::vector<OpPackageSpec>* packages) {
  // Splits on commas, then each item on colons, appending to the existing list so repeated
  // --op_packages options accumulate. For example, "a.so:ProvA:CPU,b.so:ProvB" gives two specs,
  // the second with an empty target. An empty item such as the middle of "a:b,,c:d" yields no
  // fields and fails. A trailing comma ends the list without adding an item.
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    std::vector<std::string> parts;
    std::stringstream fields(item);
    std::string field;
    while (std::getline(fields, field, ':')) parts.push_back(field);
    // A path containing a colon splits into extra fields and fails the two-to-three count.
    if (parts.size() < 2 || parts.size() > 3 || parts[0].empty() || parts[1].empty()) return false;
    packages->push_back({parts[0], parts[1], parts.size() == 3 ? parts[2] : std::string()});
  }
  // The result reflects the whole accumulated list, so an empty value passes only when an earlier
  // --op_packages already added entries.
  return !packages->empty();
}

}  // namespace

std::string netRunUsage() {
  return "usage: ume-net-run --backend <library> --model <library> --input_list <file> [options]\n"
         "\n"
         "Loads a backend library and a model library at run time, composes the model's graphs\n"
         "through the backend's interface table, finalizes them and runs the inferences.\n"
         "\n"
         "required:\n"
         "  --backend <path>          backend library (exports UmeInterface_getProviders)\n"
         "  --model <path>            model library (exports UmeModel_composeGraphs and\n"
         "                            UmeModel_freeGraphsInfo)\n"
         "  --input_list <path>       one line per inference: the raw input files of that inference,\n"
         "                            separated by blanks, in graph-input order; each file holds exactly\n"
         "                            the input tensor's bytes; lines starting with # are skipped\n"
         "options:\n"
         "  --output_dir <path>       where outputs go: <dir>/Result_<n>/<output tensor>.raw\n"
         "                            (default: output)\n"
         "  --num_inferences <n>      inferences to run, cycling through the input list\n"
         "                            (default: one per line)\n"
         "  --profiling_level <level> off (default), basic (per-inference times from the backend) or\n"
         "                            detailed (also a per-node time table); with profiling on, the\n"
         "                            steps and the backend's events go to the profiling log\n"
         "  --profiling_log <path>    the profiling log file, created or replaced (default:\n"
         "                            <output_dir>/profiling.log); needs --profiling_level\n"
         "  --log_level <level>       backend log level: error, warn, info, verbose or debug\n"
         "                            (default: no backend log)\n"
         "  --op_packages <list>      op packages to register, path:interfaceProvider[:target],\n"
         "                            comma separated\n"
         "  --backend_extension <path> backend extension library (exports createBackendInterface and\n"
         "                            destroyBackendInterface); it is asked before and after each step\n"
         "                            and hands the configs passed into the API calls\n"
         "  --config_file <path>      the backend extension's JSON configuration file\n"
         "  --perf_profile <profile>  the backend extension's performance profile: low_balanced,\n"
         "                            balanced, default (default), high_performance,\n"
         "                            sustained_high_performance, burst, extreme_power_saver,\n"
         "                            low_power_saver, power_saver, high_power_saver, system_settings\n"
         "                            or custom\n"
         "  --help                    this text\n"
         "\n"
         "Exit status: 0 on success, 1 when a step fails, 2 on a bad command line. SIGINT or SIGTERM\n"
         "stops the run after the inference under way, which writes its outputs and profiling log\n"
         "as a finished run does and exits with 128 + the signal (130 for SIGINT).\n";
}

bool parseNetRunOptions(int argc, const char* const* argv, NetRunOptions* options, std::string* error) {
  using Setter = std::function<bool(const std::string&)>;
  // Each setter returns whether its value was acceptable. The lambdas capture `options` by
  // reference, which is sound because the map lives only for this call. When a string option is
  // given twice, the later value wins.
  const std::map<std::string, Setter> valued = {
      {"--backend",
       [&](const std::string& v) {
         options->backendPath = v;
         // The value is stored before it is checked, so an empty value is written but still makes
         // the parse fail.
         return !v.empty();
       }},
      {"--model",
       [&](const std::string& v) {
         options->modelPath = v;
         return !v.empty();
       }},
      {"--input_list",
       [&](const std::string& v) {
         options->inputList = v;
         return !v.empty();
       }},
      {"--output_dir",
       [&](const std::string& v) {
         options->outputDir = v;
         return !v.empty();
       }},
      {"--num_inferences", [&](const std::string& v) { return parseCount(v, &options->numInferences); }},
      {"--profiling_level", [&](const std::string& v) { return parseProfilingLevel(v, &options->profilingLevel); }},
      {"--profiling_log",
       [&](const std::string& v) {
         options->profilingLog = v;
         return !v.empty();
       }},
      {"--log_level", [&](const std::string& v) { return parseLogLevel(v, &options->logLevel); }},
      {"--op_packages", [&](const std::string& v) { return parseOpPackages(v, &options->opPackages); }},
      {"--backend_extension",
       [&](const std::string& v) {
         options->extensionPath = v;
         return !v.empty();
       }},
      {"--config_file",
       [&](const std::string& v) {
         options->configFile = v;
         return !v.empty();
       }},
      {"--perf_profile", [&](const std::string& v) { return parsePerfProfile(v, &options->perfProfile); }},
  };
  // Presence is tracked separately because a given --perf_profile may equal the value the struct
  // already holds, so the fields alone cannot show whether an option was given.
  std::set<std::string> givenOptions;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Help stops parsing at once: later arguments and the required-option checks are skipped. For
    // example, "--model m --help --bogus" returns true with only modelPath and help set.
    if (arg == "--help" || arg == "-h") {
      options->help = true;
      return true;
    }
    const auto found = valued.find(arg);
    if (found == valued.end()) {
      *error = "unknown option '" + arg + "'";
      return false;
    }
    // Catches a valued option given as the last argument.
    if (i + 1 >= argc) {
      *error = "option " + arg + " needs a value";
      return false;
    }
    // The next argument is taken verbatim, even if it looks like an option: "--backend --model"
    // sets backendPath to "--model".
    const std::string value = argv[++i];
    givenOptions.insert(arg);
    if (!found->second(value)) {
      *error = "bad value '" + value + "' for " + arg;
      return false;
    }
  }
  // Required options are checked only after the loop, so they may appear in any order.
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"--backend", &options->backendPath},
                                    {"--model", &options->modelPath},
                                    {"--input_list", &options->inputList}}) {
    if (value->empty()) {
      *error = std::string("missing required option ") + name;
      return false;
    }
  }
  // Also checked after the loop, so --profiling_log may come before --profiling_level.
  if (!options->profilingLog.empty() && options->profilingLevel == ProfilingLevel::Off) {
    *error = "--profiling_log needs --profiling_level basic or detailed";
    return false;
  }
  if (options->extensionPath.empty()) {
    // --config_file and --perf_profile are rejected without an extension library, regardless of
    // where they appear.
    for (const char* name : {"--config_file", "--perf_profile"}) {
      if (givenOptions.count(name) != 0) {
        *error = std::string(name) + " needs --backend_extension";
        return false;
      }
    }
  }
  return true;
}

std::string profilingLogPath(const NetRunOptions& options) {
  // An explicit log path wins. Otherwise the log goes inside the output directory; outputDir
  // "results" gives "results/profiling.log" with the POSIX separator.
  if (!options.profilingLog.empty()) return options.profilingLog;
  return (std::filesystem::path(options.outputDir) / "profiling.log").string();
}

}  // namespace ume::tools::netrun
