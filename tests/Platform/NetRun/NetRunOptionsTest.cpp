/*
 * Exercises parseNetRunOptions, which fills a NetRunOptions from an argument vector or returns
 * false with a one-line message, together with profilingLogPath and netRunUsage. The parse helper
 * puts the program name in front, so each case lists only options. The cases cover every option
 * read back, the table of perf profile names to codes, the defaults when only the three required
 * options are given, --help, and a parameterised list of bad command lines, each matched against
 * its exact error message.
 */
#include "Platform/NetRun/NetRunOptions.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ume::tools::netrun {
namespace {

// args is taken by value, so inserting the program name leaves the caller's vector, kRequired
// included, unchanged.
bool parse(std::vector<const char*> args, NetRunOptions* options, std::string* error) {
  args.insert(args.begin(), "ume-net-run");
  return parseNetRunOptions(static_cast<int>(args.size()), args.data(), options, error);
}

// The three required options; every case except the missing-option ones starts from this list.
const std::vector<const char*> kRequired = {"--backend", "b.so", "--model", "m.so", "--input_list", "in.txt"};

// Op packages are split on commas, each as path:provider with an optional third part for the
// target; "verbose" reads as log level 4.
TEST(NetRunOptions, ReadsEveryOption) {
  std::vector<const char*> args = kRequired;
  for (const char* a :
       {"--output_dir", "out", "--num_inferences", "50", "--profiling_level", "detailed", "--profiling_log", "run.log",
        "--log_level", "verbose", "--op_packages", "/p/a.so:ProvA,/p/b.so:ProvB:CPU"}) {
    args.push_back(a);
  }
  NetRunOptions o;
  std::string error;
  ASSERT_TRUE(parse(args, &o, &error)) << error;
  EXPECT_EQ(o.backendPath, "b.so");
  EXPECT_EQ(o.modelPath, "m.so");
  EXPECT_EQ(o.inputList, "in.txt");
  EXPECT_EQ(o.outputDir, "out");
  EXPECT_EQ(o.numInferences, 50u);
  EXPECT_EQ(o.profilingLevel, ProfilingLevel::Detailed);
  // A given --profiling_log path is returned as is, not placed under the output directory.
  EXPECT_EQ(profilingLogPath(o), "run.log");
  EXPECT_EQ(o.logLevel, 4u);
  ASSERT_EQ(o.opPackages.size(), 2u);
  EXPECT_EQ(o.opPackages[0].path, "/p/a.so");
  EXPECT_EQ(o.opPackages[0].interfaceProvider, "ProvA");
  EXPECT_EQ(o.opPackages[0].target, "");
  EXPECT_EQ(o.opPackages[1].target, "CPU");
}

TEST(NetRunOptions, ReadsTheBackendExtensionOptions) {
  std::vector<const char*> args = kRequired;
  for (const char* a : {"--backend_extension", "e.so", "--config_file", "c.json", "--perf_profile", "burst"}) {
    args.push_back(a);
  }
  NetRunOptions o;
  std::string error;
  ASSERT_TRUE(parse(args, &o, &error)) << error;
  EXPECT_EQ(o.extensionPath, "e.so");
  EXPECT_EQ(o.configFile, "c.json");
  // "burst" reads as 5, the code the extension test expects in its setPerfProfile call.
  EXPECT_EQ(o.perfProfile, 5);
  // Every profile name maps to its code; 11 has no name.
  const std::vector<std::pair<const char*, int32_t>> profiles = {{"low_balanced", 0},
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
  // A fresh NetRunOptions for each name, so no value from an earlier iteration can make a name
  // look right.
  for (const auto& [name, code] : profiles) {
    NetRunOptions p;
    std::vector<const char*> withProfile = kRequired;
    withProfile.insert(withProfile.end(), {"--backend_extension", "e.so", "--perf_profile", name});
    ASSERT_TRUE(parse(withProfile, &p, &error)) << name << ": " << error;
    EXPECT_EQ(p.perfProfile, code) << name;
  }
}

// profilingLogPath with no --profiling_log derives "output/profiling.log" from the default output
// directory, and the perf profile defaults to 2, the code of "default".
TEST(NetRunOptions, DefaultsAndHelp) {
  NetRunOptions o;
  std::string error;
  ASSERT_TRUE(parse(kRequired, &o, &error)) << error;
  EXPECT_EQ(o.outputDir, "output");
  EXPECT_EQ(o.numInferences, 0u);
  EXPECT_EQ(o.profilingLevel, ProfilingLevel::Off);
  EXPECT_EQ(profilingLogPath(o), "output/profiling.log");
  EXPECT_EQ(o.logLevel, 0u);
  EXPECT_EQ(o.extensionPath, "");
  EXPECT_EQ(o.configFile, "");
  EXPECT_EQ(o.perfProfile, 2) << "default";
  NetRunOptions help;
  // --help alone parses even though the required options are missing.
  EXPECT_TRUE(parse({"--help"}, &help, &error));
  EXPECT_TRUE(help.help);
  for (const char* option : {"--backend", "--model", "--input_list", "--output_dir", "--num_inferences",
                             "--profiling_level", "--profiling_log", "--log_level", "--op_packages",
                             "--backend_extension", "--config_file", "--perf_profile", "--help"}) {
    EXPECT_NE(netRunUsage().find(option), std::string::npos) << option;
  }
}

// withRequired false starts from an empty list, so the missing-required-option messages can be
// reached.
struct BadCommandLine {
  const char* label;
  std::vector<const char*> extra;  // appended to the required options
  bool withRequired;
  const char* message;
};

class NetRunOptionsErrors : public ::testing::TestWithParam<BadCommandLine> {};

// The error is compared in full, so any change of wording breaks the matching case.
TEST_P(NetRunOptionsErrors, NameTheOffendingOption) {
  const BadCommandLine& c = GetParam();
  std::vector<const char*> args = c.withRequired ? kRequired : std::vector<const char*>{};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  NetRunOptions o;
  std::string error;
  EXPECT_FALSE(parse(args, &o, &error));
  EXPECT_EQ(error, c.message);
}

// 0, -3 and 4294967296 (one past the largest 32-bit unsigned value) are all refused, so a count
// must be from 1 through 4294967295; "Burst" shows that profile names are case-sensitive. The name
// generator uses each label as the test name, so labels must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetRunOptionsErrors,
    ::testing::Values(
        BadCommandLine{"unknown", {"--fast"}, true, "unknown option '--fast'"},
        BadCommandLine{"no_value", {"--output_dir"}, true, "option --output_dir needs a value"},
        BadCommandLine{"zero_runs", {"--num_inferences", "0"}, true, "bad value '0' for --num_inferences"},
        BadCommandLine{"negative_runs", {"--num_inferences", "-3"}, true, "bad value '-3' for --num_inferences"},
        BadCommandLine{
            "too_many_runs", {"--num_inferences", "4294967296"}, true, "bad value '4294967296' for --num_inferences"},
        BadCommandLine{"profiling", {"--profiling_level", "full"}, true, "bad value 'full' for --profiling_level"},
        BadCommandLine{"log_without_profiling",
                       {"--profiling_log", "run.log"},
                       true,
                       "--profiling_log needs --profiling_level basic or detailed"},
        BadCommandLine{"empty_log_path", {"--profiling_log", ""}, true, "bad value '' for --profiling_log"},
        BadCommandLine{"log", {"--log_level", "3"}, true, "bad value '3' for --log_level"},
        BadCommandLine{"package", {"--op_packages", "/p/a.so"}, true, "bad value '/p/a.so' for --op_packages"},
        BadCommandLine{"profile_name",
                       {"--backend_extension", "e.so", "--perf_profile", "Burst"},
                       true,
                       "bad value 'Burst' for --perf_profile"},
        BadCommandLine{
            "config_without_extension", {"--config_file", "c.json"}, true, "--config_file needs --backend_extension"},
        BadCommandLine{
            "profile_without_extension", {"--perf_profile", "burst"}, true, "--perf_profile needs --backend_extension"},
        BadCommandLine{"empty_extension", {"--backend_extension", ""}, true, "bad value '' for --backend_extension"},
        BadCommandLine{
            "no_backend", {"--model", "m.so", "--input_list", "i"}, false, "missing required option --backend"},
        BadCommandLine{
            "no_model", {"--backend", "b.so", "--input_list", "i"}, false, "missing required option --model"},
        BadCommandLine{
            "no_inputs", {"--backend", "b.so", "--model", "m.so"}, false, "missing required option --input_list"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ume::tools::netrun
