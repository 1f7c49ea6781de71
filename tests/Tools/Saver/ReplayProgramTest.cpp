// The replay program is C that users compile and run: frames and blocks
// written by the saver must compile with warnings as errors and behave.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Tools/Saver/CodeStream.hpp"
#include "Tools/Saver/CodeText.hpp"
#include "Tools/Saver/ProgramFrame.hpp"
#include "support/ReplayBuild.hpp"
#include "support/SaverTestSupport.hpp"

namespace ume::saver {
namespace {

using test::RunResult;
using test::ScratchDirectory;
using test::writeFile;

// Each test writes replay.c from the saver's program header, a test-built body and the program
// footer into one scratch directory, compiles it there and runs it. The data file is written into
// the same directory. compilerOutput holds the last compile's messages so a failed build can print
// them.
class ReplayProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The stub backend is built into the scratch directory before any test body runs. The replay
    // programs built and run in that directory use it. ASSERT_EQ stops the test, printing the
    // build output, when that build fails.
    const RunResult stub = test::buildStubBackend(dir.path());
    ASSERT_EQ(stub.exitCode, 0) << stub.output;
  }

  // Compiles header + body + footer; true when the compiler accepted it.
  bool build(const std::string& body, const std::string& dataFileName = "params.bin") {
    // The data file name goes into the header as given, so the compiled program opens exactly that
    // name. The header's first argument is left empty here.
    writeFile(dir / "replay.c", programHeader({}, dataFileName) + body + programFooter());
    const RunResult compiled = test::buildReplay(dir / "replay.c", dir.path());
    // Kept so each ASSERT_TRUE(build(...)) can print why the compiler refused the program.
    compilerOutput = compiled.output;
    return compiled.exitCode == 0;
  }

  // Runs the program built by build() in the scratch directory. environment is a string of
  // assignments such as "UME_STUB_PROVIDERS=none", and it applies to this run only.
  RunResult replay(const std::string& arguments = "", const std::string& environment = "") {
    return test::runReplay(dir.path(), arguments, environment);
  }

  ScratchDirectory dir;
  std::string compilerOutput;
};

// An empty body still needs its data file, which the program opens even when it reads nothing. An
// unknown option like --bogus must print the usage text and exit with 255, the status the program
// uses for every error seen in these tests.
TEST_F(ReplayProgramTest, EmptyProgramCompilesAndRuns) {
  ASSERT_TRUE(build("")) << compilerOutput;
  // Without this file the program stops with the missing-file error checked in the next test.
  writeFile(dir / "params.bin", "");
  const RunResult plain = replay();
  EXPECT_EQ(plain.exitCode, 0) << plain.output;
  const RunResult logged = replay("-l info");
  EXPECT_EQ(logged.exitCode, 0) << logged.output;
  const RunResult usage = replay("--bogus");
  EXPECT_EQ(usage.exitCode, 255);
  EXPECT_NE(usage.output.find("Usage: ./replay [options]"), std::string::npos) << usage.output;
}

TEST_F(ReplayProgramTest, MissingDataFileStopsTheProgram) {
  // No file by this name is ever written, so opening it fails. The name holds a %s and quotes, so
  // it must reach the program as a literal and must not be used as a format: the error text shows
  // it verbatim.
  ASSERT_TRUE(build("", "data %s \"x\".bin")) << compilerOutput;
  const RunResult result = replay();
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_NE(result.output.find("ERROR! Could not open data %s \"x\".bin, ensure this file"), std::string::npos)
      << result.output;
}

TEST_F(ReplayProgramTest, NoProviderIsReportedInsteadOfDereferenced) {
  ASSERT_TRUE(build("")) << compilerOutput;
  writeFile(dir / "params.bin", "");
  for (const char* mode : {"none", "error"}) {
    // Both stub modes leave the program without a provider. Each run must end with the error
    // message and status 255, not with a call through a null table.
    const RunResult result = replay("", std::string("UME_STUB_PROVIDERS=") + mode);
    EXPECT_EQ(result.exitCode, 255) << mode << ": " << result.output;
    EXPECT_NE(result.output.find("ERROR! No backend provider available"), std::string::npos) << result.output;
  }
}

TEST_F(ReplayProgramTest, ShortDataFileFailsTheReadInsteadOfYieldingZeros) {
  CodeStream block(3);
  // Declares four floats named context_0_tensor_0_data that are filled from the data file when the
  // program starts.
  declareStaticArrayFromData(block, "float", "context_0_tensor_0_data", 4, 4, "fp");
  block.writeLine("printf(\"%g\\n\", (double)context_0_tensor_0_data[3]);");
  ASSERT_TRUE(build(block.str(true))) << compilerOutput;

  const float values[4] = {1.0f, 2.0f, 3.0f, 4.5f};
  // Only 8 bytes, two of the four floats. The read must fail with a short-read error naming the
  // array, rather than leaving elements 2 and 3 at zero.
  writeFile(dir / "params.bin", std::string(reinterpret_cast<const char*>(values), 8));
  const RunResult shortRead = replay();
  EXPECT_EQ(shortRead.exitCode, 255);
  EXPECT_NE(shortRead.output.find("ERROR! Short read of context_0_tensor_0_data from the data file"), std::string::npos)
      << shortRead.output;

  // All 16 bytes are written. Element 3 then prints as 4.5 under %g, with nothing else on the
  // line.
  writeFile(dir / "params.bin", std::string(reinterpret_cast<const char*>(values), sizeof values));
  const RunResult full = replay();
  EXPECT_EQ(full.exitCode, 0) << full.output;
  EXPECT_EQ(full.output, "4.5\n");
}

// Application strings reach the program only as literals: whatever their
// bytes, the program compiles and holds exactly those bytes.
TEST_F(ReplayProgramTest, StringLiteralsCompileToTheSameBytes) {
  // The texts cover quotes, backslashes, control characters, printf directives, trigraph
  // sequences, non-ASCII and control bytes, and comment markers. The literals are split so this
  // C++ source holds no trigraph. The split after \x7f stops the digit 7 from joining that hex
  // escape.
  const std::string texts[] = {"quote \" backslash \\ end\\",
                               "line\nbreak\r\ttab",
                               "percent %s %n %%",
                               "trigraph ?"
                               "?= ?"
                               "?/ ?"
                               "?"
                               "?!",
                               "caf\xc3\xa9 \x01\x7f"
                               "7",
                               "*/ // comment"};
  CodeStream block(3);
  std::string expected;
  for (const std::string& text : texts) {
    // Each text is printed with fputs, never as a format, followed by a '|' separator. None of the
    // texts holds a NUL, so fputs prints each whole.
    block.writeLine("fputs(" + cStringLiteral(text) + ", stdout);");
    block.writeLine("fputs(\"|\", stdout);");
    // The expected output is the texts joined and ended by '|', in the same order as the fputs
    // calls.
    expected += text + "|";
  }
  ASSERT_TRUE(build(block.str(true))) << compilerOutput;
  writeFile(dir / "params.bin", "");
  const RunResult result = replay();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, expected);
}

TEST_F(ReplayProgramTest, FloatTextCompilesIncludingNonFiniteValues) {
  CodeStream block(3);
  // Infinities and NaN have no C literal, yet the array text must still compile with warnings as
  // errors.
  declareArray(block, "float", "scales_0", std::vector<float>{0.1f, -2.5f, 1e-10f, 1e9f, INFINITY, -INFINITY, NAN});
  // NaN is tested with isnan rather than printed, because its printed form is not fixed.
  block.writeLine(
      "printf(\"%.9g %g %g %d\\n\", (double)scales_0[0], (double)scales_0[4], (double)scales_0[5], "
      "isnan(scales_0[6]) ? 1 : 0);");
  ASSERT_TRUE(build(block.str(true))) << compilerOutput;
  writeFile(dir / "params.bin", "");
  const RunResult result = replay();
  EXPECT_EQ(result.exitCode, 0);
  // 0.1f printed with %.9g reads 0.100000001, the nearest float to 0.1, so its digits are all
  // kept. The infinities print as inf and -inf, and the NaN check prints 1.
  EXPECT_EQ(result.output, "0.100000001 inf -inf 1\n");
}

// The compiled program holds every float with the bits it was given.
TEST_F(ReplayProgramTest, FloatTextReadsBackBitForBit) {
  // The expected lines are made in this process from the same values. Each line is the label and
  // the value's 32 bits as eight hex digits.
  const std::vector<test::LabelledFloat>& cases = test::awkwardFloats();
  std::vector<float> values;
  std::string expected;
  for (const auto& c : cases) {
    values.push_back(c.value);
    char line[96];
    std::snprintf(line, sizeof line, "%s %08x\n", c.label, test::bitsOf(c.value));
    expected += line;
  }
  CodeStream block(3);
  declareArray(block, "float", "values_0", values);
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string element = "values_0[" + std::to_string(i) + "]";
    // The program copies each element's bytes into a uint32_t with memcpy and prints them in hex.
    // Values are compared by their bits, whatever their decimal form, and the label reaches the
    // program as an escaped literal.
    block.writeLine("{ uint32_t bits; memcpy(&bits, &" + element + ", sizeof bits); printf(\"%s %08x\\n\", " +
                    cStringLiteral(cases[i].label) + ", (unsigned)bits); }");
  }
  ASSERT_TRUE(build(block.str(true))) << compilerOutput;
  writeFile(dir / "params.bin", "");
  const RunResult result = replay();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, expected);
}

}  // namespace
}  // namespace ume::saver
