// The viewer drives each reader plug-in through its two exports and the
// reader's vtable, as an outside program does.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "IUmeProfileLogReader.hpp"
#include "support/FileSizeLimit.hpp"
#include "support/FixtureLogs.hpp"
#include "support/ReaderTestSupport.hpp"

// The process environment, handed to posix_spawn so the spawned viewer inherits it.
extern char** environ;

namespace ume::profiling {
namespace {

using namespace test;

// One viewer run: exitCode is -1 when the shell did not exit normally; out is empty when standard
// output went elsewhere.
struct ViewerRun {
  int exitCode;
  std::string out;
  std::string err;
};

class ProfileViewerTest : public ::testing::Test {
protected:
  // A run with standard output to `standardOutput` when one is given, else
  // to a file read back into `out`.
  ViewerRun view(const std::string& arguments, const std::string& standardOutput = "") {
    // The command runs through the shell from the scratch directory, so relative output names such
    // as trace.json land there.
    const std::string out = m_dir.file("stdout.txt"), err = m_dir.file("stderr.txt");
    const std::string command = "cd " + m_dir.path() + " && " + UME_PROFILE_VIEWER + " " + arguments + " >" +
                                (standardOutput.empty() ? out : standardOutput) + " 2>" + err;
    const int status = std::system(command.c_str());
    // Standard output is read back only when it went to the default file.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, standardOutput.empty() ? readText(out) : "", readText(err)};
  }
  // Writes the bytes into the scratch directory and returns the file's full path.
  std::string fixture(const std::string& name, const std::vector<uint8_t>& bytes) {
    writeBytes(m_dir.file(name), bytes);
    return m_dir.file(name);
  }

  ScratchDir m_dir;
};

TEST_F(ProfileViewerTest, BothReadersTurnALogIntoOutput) {
  const std::string log = fixture("run.log", detailedRunLog());
  const ViewerRun chrome = view(std::string("--reader ") + UME_CHROMETRACE_READER + " --input_log " + log +
                                " --output trace.json --level all");
  ASSERT_EQ(chrome.exitCode, 0) << chrome.err;
  EXPECT_NE(chrome.out.find("Execute Stats (Average):"), std::string::npos);
  // The header line from the fixture log is printed in the console statistics.
  EXPECT_NE(chrome.out.find("ume-net-run        v2.12.0\n"), std::string::npos);
  EXPECT_NE(readText(m_dir.file("trace.json")).find("\"name\": \"conv\""), std::string::npos);

  const ViewerRun mox =
      view(std::string("--reader ") + UME_MOX_READER + " --input_log " + log + " --output report.csv");
  ASSERT_EQ(mox.exitCode, 0) << mox.err;
  EXPECT_NE(mox.out.find("Printing All Data Received From Back End"), std::string::npos);
  EXPECT_NE(readText(m_dir.file("report.csv")).find(",EXECUTE,"), std::string::npos);
}

TEST_F(ProfileViewerTest, VisibilityLevelReachesTheReader) {
  LogMessage detailed = message(LogStep::EXECUTE, 1, 0, 10, {}, "g", 2);
  const LogHeader logHeader = header();
  const std::string log = fixture("levels.log", buildLogChunk(&logHeader, {detailed}));
  const std::string args = std::string("--reader ") + UME_MOX_READER + " --input_log " + log + " --output r.csv";
  // With level basic the EXECUTE message is left out of the CSV; level 3 keeps it, so the level
  // reaches the reader both as a name and as a number.
  ASSERT_EQ(view(args + " --level basic").exitCode, 0);
  EXPECT_EQ(readText(m_dir.file("r.csv")).find("EXECUTE"), std::string::npos);
  ASSERT_EQ(view(args + " --level 3").exitCode, 0);
  EXPECT_NE(readText(m_dir.file("r.csv")).find("EXECUTE"), std::string::npos);
}

TEST_F(ProfileViewerTest, PayloadsOnlyWhenAsked) {
  const std::string log = fixture("cpu.log", cpuRunLog());
  const std::string args = std::string("--reader ") + UME_MOX_READER + " --input_log " + log;
  ASSERT_EQ(view(args).exitCode, 0);
  // Without --write_payloads no payload file appears, even though the log carries one.
  EXPECT_FALSE(std::filesystem::exists(m_dir.file("weights.bin")));
  ASSERT_EQ(view(args + " --write_payloads").exitCode, 0);
  // With the flag, the fixture's payload is written under its own file name.
  EXPECT_EQ(readBytes(m_dir.file("weights.bin")), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
}

// A payload whose name the reader refuses is named on the error stream; the
// run still succeeds and writes the payloads it may.
TEST_F(ProfileViewerTest, SkippedPayloadIsReportedAndTheRunSucceeds) {
  LogEvent escape = LogEvent::unsignedValue("dump", 1, 0, 5);
  escape.kind = LogValueKind::BYTES;
  escape.bytes = {1, 2, 3};
  // A name holding a path separator, which the reader refuses.
  escape.fileName = "../x.bin";
  // A copy of the same payload under a plain name, which must still be written.
  LogEvent kept = escape;
  kept.fileName = "kept.bin";
  const LogHeader logHeader = header();
  const std::string log =
      fixture("objects.log", buildLogChunk(&logHeader, {message(LogStep::DEINIT, 1, 0, 5, {escape, kept})}));
  const ViewerRun run =
      view(std::string("--reader ") + UME_MOX_READER + " --input_log " + log + " --output r.csv --write_payloads");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The reader's own refusal, then the reason in full.
  EXPECT_EQ(run.err,
            "error: Invalid output fileName: [../x.bin]\n"
            "warning: payload of event 'dump' not written to '../x.bin': it holds a path separator\n");
  EXPECT_EQ(readBytes(m_dir.file("kept.bin")), (std::vector<uint8_t>{1, 2, 3}));
  // Nothing is written outside the scratch directory.
  EXPECT_FALSE(std::filesystem::exists(m_dir.file("../x.bin")));
}

TEST_F(ProfileViewerTest, Failures) {
  const std::string good = fixture("good.log", cpuRunLog());
  std::vector<uint8_t> corruptBytes = cpuRunLog();
  // Cut to half its length, so the log ends in the middle of its data.
  corruptBytes.resize(corruptBytes.size() / 2);
  const std::string corrupt = fixture("corrupt.log", corruptBytes);
  // Remote phases below the graph's execute instead of node events: the
  // trace reader cannot draw it, and says why.
  const LogHeader logHeader = header();
  const std::string undrawable = fixture(
      "remote.log",
      buildLogChunk(&logHeader, {message(LogStep::EXECUTE, 1, 0, 1,
                                         {event("GRAPH_EXECUTE", 400, 5, {event("RPC_EXECUTE", 7, 5)})}, "g")}));
  const std::string chrome = std::string("--reader ") + UME_CHROMETRACE_READER;
  const std::string mox = std::string("--reader ") + UME_MOX_READER;
  // Exit codes as the table shows: 1 for bad arguments, 2 when the reader library cannot be loaded
  // or is not a reader, 3 when the log cannot be loaded, 4 when output cannot be written.
  const struct {
    const char* label;
    std::string arguments;
    int exitCode;
    std::string message;
    // Empty except in the case that sends standard output to /dev/full.
    std::string standardOutput = "";
  } cases[] = {
      {"no arguments", "", 1, "--reader and --input_log are required"},
      {"unknown option", chrome + " --input_log " + good + " --colour", 1, "unknown or incomplete option '--colour'"},
      {"bad level", chrome + " --input_log " + good + " --level 128", 1, "invalid visibility level '128'"},
      {"missing plug-in", "--reader /nonexistent/libX.so --input_log " + good, 2, "cannot load reader"},
      {"not a reader", std::string("--reader ") + UME_CPU_LIBRARY + " --input_log " + good, 2,
       "is not a reader plug-in"},
      {"corrupt log", chrome + " --input_log " + corrupt + " --output t.json", 3, "could not load the profiling log"},
      {"missing log", chrome + " --input_log " + m_dir.file("none.log") + " --output t.json", 3,
       "could not load the profiling log"},
      // A read error is not the end of the log.
      {"log that cannot be read", chrome + " --input_log " + m_dir.path() + " --output t.json", 3,
       "error: Invalid or nonexistent file: " + m_dir.path() + "\nerror: could not load the profiling log"},
      {"trace to a full device", chrome + " --input_log " + good + " --output /dev/full", 4,
       "error: Could not write output chrometraceFile: [/dev/full]: No space left on device\n"
       "error: the reader could not write the output '/dev/full'"},
      {"CSV to a full device", mox + " --input_log " + good + " --output /dev/full", 4,
       "error: Could not write output csvfile: [/dev/full]: No space left on device\n"
       "error: the reader could not write the output '/dev/full'"},
      {"statistics to a full device", mox + " --input_log " + good, 4,
       "error: cannot write the statistics to standard output\n", "/dev/full"},
      {"no output path", chrome + " --input_log " + good, 4, "error: Output chrometraceFile not provided."},
      {"log without node structure", chrome + " --input_log " + undrawable + " --output trace.json", 4,
       "error: Log file contains incompatible data! Please provide log file generated using the linting profile!"},
      {"the viewer's own line after the reason", chrome + " --input_log " + undrawable + " --output trace.json", 4,
       "profile!\nerror: the reader could not write the output 'trace.json'"},
  };
  for (const auto& c : cases) {
    const ViewerRun run = view(c.arguments, c.standardOutput);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.label << "\n" << run.err;
    // The expected message only has to appear somewhere in the error stream.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.label << "\n" << run.err;
  }
}

// The runner starts every log with its header: messages without one are a
// corrupt log, refused before any output is written for it.
TEST_F(ProfileViewerTest, LogWithoutHeaderIsRefused) {
  // A chunk built with no header.
  const std::string log = fixture("bare.log", buildLogChunk(nullptr, {message(LogStep::INIT, 1, 0, 2)}));
  for (const char* reader : {UME_MOX_READER, UME_CHROMETRACE_READER}) {
    const ViewerRun run = view(std::string("--reader ") + reader + " --input_log " + log + " --output out.txt");
    EXPECT_EQ(run.exitCode, 3) << reader;
    EXPECT_EQ(run.err, "error: the profiling log '" + log + "' carries no header: it is empty or corrupt\n") << reader;
    EXPECT_EQ(run.out, "") << reader;
    // Refused before any output file is created.
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("out.txt"))) << reader;
  }
}

// A trace without timeline events is said to be so, and why; a trace with
// events, or another reader's output, gets no such note.
TEST_F(ProfileViewerTest, EmptyTimelineIsExplained) {
  const std::string chrome = std::string("--reader ") + UME_CHROMETRACE_READER + " --input_log ";
  const char* note = "note: the trace 'cpu.json' holds no timeline events";
  const ViewerRun cpu = view(chrome + fixture("cpu.log", cpuRunLog()) + " --output cpu.json");
  ASSERT_EQ(cpu.exitCode, 0) << cpu.err;
  // The CPU log gives an empty trace, and the viewer adds a note saying so.
  EXPECT_EQ(readText(m_dir.file("cpu.json")), "{\n    \"traceEvents\": []\n}\n");
  EXPECT_NE(cpu.err.find(note), std::string::npos) << cpu.err;
  const ViewerRun detailed = view(chrome + fixture("detailed.log", detailedRunLog()) + " --output detailed.json");
  ASSERT_EQ(detailed.exitCode, 0) << detailed.err;
  EXPECT_EQ(detailed.err.find("note:"), std::string::npos) << detailed.err;
  const ViewerRun csv =
      view(std::string("--reader ") + UME_MOX_READER + " --input_log " + m_dir.file("cpu.log") + " --output r.csv");
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_EQ(csv.err.find("note:"), std::string::npos) << csv.err;
}

// A device as output is written, never read back to look for a timeline:
// it would read without end.
TEST_F(ProfileViewerTest, DeviceOutputIsNotReadBack) {
  const std::string log = fixture("cpu.log", cpuRunLog());
  for (const char* reader : {UME_CHROMETRACE_READER, UME_MOX_READER}) {
    // /dev/zero accepts every write but would never end if read, so the viewer must not read it
    // back.
    const ViewerRun run = view(std::string("--reader ") + reader + " --input_log " + log + " --output /dev/zero");
    EXPECT_EQ(run.exitCode, 0) << reader << "\n" << run.err;
    // The console statistics still appear.
    EXPECT_NE(run.out.find("Init Stats:"), std::string::npos) << reader;
  }
}

// Standard output as the output, named as the device or as the file it is
// redirected to: the output goes through standard output beside the console
// text, never over it.
TEST_F(ProfileViewerTest, OutputThatIsStandardOutputKeepsTheConsoleText) {
  const std::string log = fixture("run.log", detailedRunLog());
  const struct {
    const char* label;
    const char* reader;
    const char* output;
  } cases[] = {
      {"trace to /dev/stdout", UME_CHROMETRACE_READER, "/dev/stdout"},
      {"trace to the file standard output goes to", UME_CHROMETRACE_READER, "stdout.txt"},
      {"CSV to /dev/stdout", UME_MOX_READER, "/dev/stdout"},
      {"CSV to the file standard output goes to", UME_MOX_READER, "stdout.txt"},
  };
  for (const auto& c : cases) {
    const std::string arguments = std::string("--reader ") + c.reader + " --input_log " + log + " --output ";
    // A reference run into a separate file supplies both the output bytes and the console text on
    // their own.
    const ViewerRun alone = view(arguments + "alone.out");
    ASSERT_EQ(alone.exitCode, 0) << c.label << "\n" << alone.err;
    const std::string file = readText(m_dir.file("alone.out"));
    ASSERT_FALSE(file.empty()) << c.label;
    const ViewerRun run = view(arguments + c.output);
    EXPECT_EQ(run.exitCode, 0) << c.label << "\n" << run.err;
    // With standard output as the output, stdout must hold the output's bytes followed by the
    // console text, neither overwritten.
    EXPECT_EQ(run.out, file + alone.out) << c.label;
  }
}

// An argv for starting the viewer directly, without a shell.
std::vector<std::string> viewerArguments(const char* reader, const std::string& log, const std::string& output) {
  return {UME_PROFILE_VIEWER, "--reader", reader, "--input_log", log, "--output", output};
}

// A run that fails to write its output (a full disk) leaves the output of
// the run before it as it was.
TEST_F(ProfileViewerTest, FailedRunLeavesTheEarlierOutput) {
  const std::string detailed = fixture("detailed.log", detailedRunLog());
  const std::string cpu = fixture("cpu.log", cpuRunLog());
  for (const char* reader : {UME_CHROMETRACE_READER, UME_MOX_READER}) {
    const std::string output = m_dir.file("out.txt");
    const ViewerRun earlier =
        view(std::string("--reader ") + reader + " --input_log " + detailed + " --output " + output);
    ASSERT_EQ(earlier.exitCode, 0) << reader << "\n" << earlier.err;
    const std::string written = readText(output);
    // A 16-byte file size limit makes writing the output fail with File too large, and the viewer
    // exits 4.
    const ume::test::ChildRun failed = ume::test::runProgramWithFileSizeLimit(16, viewerArguments(reader, cpu, output));
    EXPECT_EQ(failed.exitCode, 4) << reader << "\n" << failed.output;
    EXPECT_NE(failed.output.find(": File too large\n"), std::string::npos) << reader << "\n" << failed.output;
    // The failed run leaves the earlier output byte for byte.
    EXPECT_EQ(readText(output), written) << reader;
    // Five entries: the two logs, out.txt, and stdout.txt and stderr.txt from view; a leftover
    // temporary would make six.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), {}), 5)
        << reader << ": the logs, the output and the viewer's two streams, no temporary";
  }
}

// Two runs at once into one path: a viewer run completes while another
// writer (the runner's profiling log) holds the same path and fails after
// it, at the point the test chooses. The run that exits 0 leaves its whole
// output.
TEST_F(ProfileViewerTest, RunThatSucceedsKeepsItsOutputWhenAnotherFails) {
  const std::string log = fixture("cpu.log", cpuRunLog());
  for (const char* reader : {UME_CHROMETRACE_READER, UME_MOX_READER}) {
    const std::string output = m_dir.file("shared.out");
    ASSERT_EQ(view(std::string("--reader ") + reader + " --input_log " + log + " --output alone.out").exitCode, 0);
    const std::string whole = readText(m_dir.file("alone.out"));
    const std::vector<std::string> arguments = viewerArguments(reader, log, output);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    LogHeader big;
    // A 128 KiB header cannot fit under the child's 64 KiB limit, so the writer's chunk fails.
    big.backendVersion.assign(128 * 1024, 'b');
    const ume::test::ChildRun child = ume::test::runWithFileSizeLimit(64 * 1024, [&] {
      ProfileLogWriter failing;
      // The writer opens the shared path before the viewer starts and holds it throughout.
      if (!failing.open(output)) return 10;
      pid_t pid = 0;
      int status = 0;
      // Codes 10 to 12 mark the helper's own failures, apart from the viewer's exit code returned
      // at the end.
      if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
          !WIFEXITED(status)) {
        return 11;
      }
      // This write must fail; success would mean the size limit was never hit.
      if (failing.writeChunk({}, &big)) return 12;
      failing.close();
      return WEXITSTATUS(status);
    });
    ASSERT_EQ(child.exitCode, 0) << reader << "\n" << child.output;
    // The viewer's complete output survives the writer that failed after it.
    EXPECT_EQ(readText(output), whole) << reader;
  }
}

// The exports themselves: a null reader is ignored, readers are
// independent, and a reader that was never loaded writes its fixed parts.
TEST_F(ProfileViewerTest, ExportsCreateAndDeleteReaders) {
  for (const char* library : {UME_CHROMETRACE_READER, UME_MOX_READER}) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto create = reinterpret_cast<CreateReaderFn>(dlsym(handle, "createReader"));
    auto destroy = reinterpret_cast<DeleteReaderFn>(dlsym(handle, "deleteReader"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(destroy, nullptr);
    // A null reader must be ignored.
    destroy(nullptr);
    ProfileLogReaderInterface* a = create(m_dir.file("absent.log"), VisibilityLevel::ALL);
    ProfileLogReaderInterface* b = create(m_dir.file("absent.log"), VisibilityLevel::BASIC);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // A reader whose log was never loaded has an empty header and no messages.
    EXPECT_EQ(a->getHeaderDetails(), "");
    EXPECT_FALSE(a->readNextMessage());
    testing::internal::CaptureStdout();
    // Even unloaded, writeOutput succeeds, prints the fixed statistics and creates the file.
    EXPECT_TRUE(a->writeOutput(m_dir.file("unloaded.out")));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Init Stats:"), std::string::npos) << library;
    EXPECT_TRUE(std::filesystem::exists(m_dir.file("unloaded.out"))) << library;
    destroy(a);
    destroy(b);
    // Unloaded only after both readers are deleted.
    dlclose(handle);
  }
}

}  // namespace
}  // namespace ume::profiling
