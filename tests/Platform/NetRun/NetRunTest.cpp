// The runner end to end on the CPU backend with a model library of op-package
// nodes, and every way its input can be wrong.
#include "Platform/NetRun/NetRun.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

#include "support/FileSizeLimit.hpp"
#include "support/TempDirectory.hpp"

namespace ume::tools::netrun {
namespace {

using test::readBytes;
using test::TempDirectory;

// The op-package argument is a library path and the name of its interface-provider symbol, joined
// by a colon; every run built from baseArgs registers this package.
const std::string kPackage = std::string(UME_TEST_PKG_DIR) + "/libume_test_pkg_good.so:TestPkg_interfaceProvider";

// Everything one in-process call of netRunMain leaves behind: its return status and all text it
// wrote to the two streams.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};

class NetRunTest : public ::testing::Test {
protected:
  // Writes two six-float raw inputs and a list naming them one per line, with a comment line and a
  // blank line mixed in; the default run expecting exactly two inferences depends on such lines
  // not counting as inputs.
  void SetUp() override {
    const std::vector<float> first = {0, 1, 2, -1, -2, 0.5f};
    const std::vector<float> second = {10, 20, 30, 40, 50, 60};
    m_first = m_dir.write("first.raw", first.data(), first.size() * sizeof(float));
    m_second = m_dir.write("second.raw", second.data(), second.size() * sizeof(float));
    m_list = m_dir.writeText("inputs.txt", "# two inferences\n" + m_first + "\n\n" + m_second + "\n");
  }

  // Arguments for a run expected to succeed; setOption and dropOption edit this list and rely on
  // each option being directly followed by its value.
  std::vector<std::string> baseArgs(const std::string& list) const {
    // clang-format off
    return {"--backend", UME_NETRUN_BACKEND,
            "--model", UME_TINY_MODEL,
            "--input_list", list,
            "--output_dir", m_dir.path("out"),
            "--op_packages", kPackage};
    // clang-format on
  }

  // The vector is taken by value so the program name can become argv[0] without touching the
  // caller's copy; the c_str pointers stay valid because args outlives the call.
  static RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "ume-net-run");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = netRunMain(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
  }

  // Reads the scaled output of inference n as floats; a trailing partial float is dropped by the
  // integer division, so 26 bytes give 6 values.
  std::vector<float> output(int inference) const {
    const std::vector<uint8_t> bytes =
        readBytes(m_dir.path("out/Result_" + std::to_string(inference) + "/_.._scaled_out.raw"));
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
  }

  TempDirectory m_dir;
  std::string m_first, m_second, m_list;
};

// Three inferences over a two-line list, with detailed profiling, so both the cycling through
// inputs and the per-node report are exercised.
TEST_F(NetRunTest, RunsEveryInferenceAndWritesItsOutputs) {
  std::vector<std::string> args = baseArgs(m_list);
  args.insert(args.end(), {"--num_inferences", "3", "--profiling_level", "detailed"});
  const RunResult r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  // The inferences cycle through the list's lines: 0 and 2 read the first.
  const std::vector<float> firstIn = {0, 1, 2, -1, -2, 0.5f};
  const std::vector<float> secondIn = {10, 20, 30, 40, 50, 60};
  for (int n : {0, 1, 2}) {
    const std::vector<float>& in = n == 1 ? secondIn : firstIn;
    const std::vector<float> out = output(n);
    ASSERT_EQ(out.size(), in.size()) << "inference " << n;
    // Every element must equal (x + 1) * 2.5; for example input -1 gives 0 and input 10 gives
    // 27.5.
    for (size_t i = 0; i < in.size(); ++i) EXPECT_FLOAT_EQ(out[i], (in[i] + 1.0f) * 2.5f) << n << ":" << i;
  }
  // The output name is kept inside the inference's directory.
  EXPECT_FALSE(std::filesystem::exists(m_dir.path("out/scaled")));
  // The summary labels are matched with their padding, so any change to the report's column
  // alignment fails these checks.
  EXPECT_NE(r.out.find("inferences      3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("latency median  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("finalize        "), std::string::npos) << r.out;
  // The per-node table names both nodes, in execution order.
  const size_t add = r.out.find("\nadd ");
  const size_t scale = r.out.find("\nscale ");
  EXPECT_NE(add, std::string::npos) << r.out;
  EXPECT_NE(scale, std::string::npos) << r.out;
  EXPECT_LT(add, scale);
  EXPECT_NE(r.out.find("per-node times over 3 inferences"), std::string::npos) << r.out;
  // With profiling on, the profiling log goes to the output directory.
  EXPECT_GT(std::filesystem::file_size(m_dir.path("out/profiling.log")), 0u);
  // A successful run writes nothing to standard error.
  EXPECT_TRUE(r.err.empty()) << r.err;
}

// Without --num_inferences the count equals the number of file lines in the list, here 2, so no
// third result directory appears; without detailed profiling there is no table, and without any
// profiling no log.
TEST_F(NetRunTest, OneInferencePerLineByDefault) {
  const RunResult r = run(baseArgs(m_list));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("inferences      2\n"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(m_dir.path("out/Result_2")));
  EXPECT_EQ(r.out.find("per-node times"), std::string::npos) << "no table without detailed profiling";
  EXPECT_FALSE(std::filesystem::exists(m_dir.path("out/profiling.log"))) << "no log without profiling";
}

// --help succeeds with usage on standard output; an option missing its value is a command-line
// error with status 2, apart from the status 1 that the bad-input cases expect.
TEST_F(NetRunTest, HelpAndBadCommandLine) {
  const RunResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: ume-net-run"), std::string::npos);
  const RunResult bad = run({"--backend"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("ume-net-run: error: option --backend needs a value"), std::string::npos) << bad.err;
}

// One failing-run case; label also becomes the test instance's name.
struct BadInput {
  const char* label;
  // Changes the arguments (and may write files) before the run.
  std::function<void(const TempDirectory&, std::vector<std::string>&)> prepare;
  const char* message;  // expected within standard error
};

// Replaces the value after the first occurrence of option, or appends the pair when it is absent;
// the i + 1 bound means an option in the last slot is treated as absent and appended again.
void setOption(std::vector<std::string>& args, const std::string& option, const std::string& value) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option) {
      args[i + 1] = value;
      return;
    }
  }
  args.insert(args.end(), {option, value});
}

// Removes the first occurrence and its value; does nothing when the option is absent or stands
// last.
void dropOption(std::vector<std::string>& args, const std::string& option) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option) {
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      return;
    }
  }
}

// Each case starts from baseArgs and breaks exactly one thing; message is a fragment, not the
// whole line.
const std::vector<BadInput> kBadInputs = {
    {"missing_input_list", [](const TempDirectory& d, auto& a) { setOption(a, "--input_list", d.path("none.txt")); },
     "cannot open input list "},
    {"empty_input_list",
     [](const TempDirectory& d, auto& a) { setOption(a, "--input_list", d.writeText("e.txt", "# nothing\n\n")); },
     "names no input files"},
    {"missing_input_file",
     [](const TempDirectory& d, auto& a) {
       // The list names a file that is never written.
       setOption(a, "--input_list", d.writeText("l.txt", d.path("absent.raw") + "\n"));
     },
     "cannot open input file "},
    {"input_list_is_a_directory",
     [](const TempDirectory& d, auto& a) {
       // A directory stands where the list file is expected.
       std::filesystem::create_directories(d.path("list.d"));
       setOption(a, "--input_list", d.path("list.d"));
     },
     "list.d: it is a directory"},
    {"input_file_is_a_directory",
     [](const TempDirectory& d, auto& a) {
       std::filesystem::create_directories(d.path("dir.raw"));
       setOption(a, "--input_list", d.writeText("l.txt", d.path("dir.raw") + "\n"));
     },
     "dir.raw: it is a directory"},
    {"short_input_file",
     [](const TempDirectory& d, auto& a) {
       const float two[2] = {1, 2};
       // Two floats are 8 bytes, while the model's input needs 24, six floats.
       setOption(a, "--input_list", d.writeText("l.txt", d.write("short.raw", two, sizeof two) + "\n"));
     },
     "holds 8 bytes, the tensor needs 24 (input 'input')"},
    {"too_many_files_on_a_line",
     [](const TempDirectory& d, auto& a) {
       // first.raw was written by the fixture into the same directory, so the file exists and only
       // the count of names on the line is wrong.
       const std::string f = d.path("first.raw");
       setOption(a, "--input_list", d.writeText("l.txt", f + " " + f + "\n"));
     },
     "names 2 files, the model has 1 inputs"},
    {"backend_not_loadable",
     [](const TempDirectory& d, auto& a) { setOption(a, "--backend", d.path("libnothing.so")); }, "cannot load "},
    {"backend_without_providers", [](const TempDirectory&, auto& a) { setOption(a, "--backend", UME_TINY_MODEL); },
     "is not a backend library: it does not export UmeInterface_getProviders"},
    {"model_without_entry_points",
     [](const TempDirectory&, auto& a) {
       // The op-package library is passed as the model, so loading succeeds and the model entry
       // point is missing.
       setOption(a, "--model", std::string(UME_TEST_PKG_DIR) + "/libume_test_pkg_good.so");
     },
     "is not a model library: it does not export UmeModel_composeGraphs"},
    {"backend_refuses_the_op_package",
     [](const TempDirectory&, auto& a) {
       // A package other than the one in baseArgs is given; the failure must come from the
       // backend's registration call.
       setOption(a, "--op_packages",
                 std::string(UME_TEST_PKG_DIR) + "/libume_test_pkg_major_2.so:TestPkg_interfaceProvider");
     },
     "error: backendRegisterOpPackage of "},
    {"backend_refuses_the_nodes", [](const TempDirectory&, auto& a) { dropOption(a, "--op_packages"); },
     "could not compose its graphs"},
    {"output_directory_blocked",
     [](const TempDirectory& d, auto& a) { setOption(a, "--output_dir", d.writeText("file", "x") + "/sub"); },
     "cannot create output directory "},
};

// Lets googletest print a case by its label.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.label; }

class NetRunBadInput : public NetRunTest, public ::testing::WithParamInterface<BadInput> {};

// A failed run must return 1, prefix its error with the program name, contain the case's fragment,
// and print no report.
TEST_P(NetRunBadInput, FailsWithAClearMessage) {
  const BadInput& c = GetParam();
  std::vector<std::string> args = baseArgs(m_list);
  c.prepare(m_dir, args);
  const RunResult r = run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ume-net-run: error: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "") << "nothing reported for a failed run";
}

// The label becomes the test name, so labels must be unique and usable in a test name.
INSTANTIATE_TEST_SUITE_P(Cases, NetRunBadInput, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.label); });

// A full disk: the runner's files may not grow past the limit. The run
// fails at the first output and leaves no file that could pass for it.
struct FullDisk {
  const char* label;
  // Largest size in bytes any file of the child run may reach.
  uint64_t fileSizeLimit;
};

const FullDisk kFullDisks[] = {
    {"nothing_fits", 0},
    // 16 of the output's 24 bytes: less than the stream buffers, so the
    // failure shows only when the file is flushed.
    {"part_fits", 16},
};

void PrintTo(const FullDisk& c, std::ostream* os) { *os << c.label; }

class NetRunFullDisk : public NetRunTest, public ::testing::WithParamInterface<FullDisk> {};

// The built program is prepended as the command, and runProgramWithFileSizeLimit runs it under the
// case's limit, returning its exit code and output.
TEST_P(NetRunFullDisk, FailsAndLeavesNoOutputFile) {
  std::vector<std::string> args = baseArgs(m_list);
  args.insert(args.begin(), UME_NETRUN);
  const test::ChildRun r = test::runProgramWithFileSizeLimit(GetParam().fileSizeLimit, args);
  const std::string file = m_dir.path("out/Result_0/_.._scaled_out.raw");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  // The output must be exactly this one line, carrying the system's message for a file over the
  // limit, so the run reports nothing else before stopping.
  EXPECT_EQ(r.output, "ume-net-run: error: cannot write output file " + file + ": File too large\n");
  // Even the partly written file in the part_fits case must not remain.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(m_dir.path("out/Result_1"))) << "the run stops at the first failure";
}

INSTANTIATE_TEST_SUITE_P(Cases, NetRunFullDisk, ::testing::ValuesIn(kFullDisks),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ume::tools::netrun
