// ume-net-run with profiling on, end to end: the runner program writes the
// profiling log, the readers decode it, and the viewer program turns it into
// console statistics, CSV and a Chrome trace, on the example MobileNet-v2 and
// on the small op-package network.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <set>

#include "Platform/NetRun/models/ModelManifest.hpp"
#include "UmeProfileLogReaderMOX.hpp"
#include "support/ExampleModels.hpp"
#include "support/FileSizeLimit.hpp"
#include "support/OutputChecks.hpp"
#include "support/ReaderTestSupport.hpp"
#include "support/TempDirectory.hpp"

extern char** environ;

namespace ume::test {
namespace {

using profiling::ProfileEvent;
using profiling::ProfileEventList;
using profiling::ProfileStepRecord;
using profiling::UmeProfileLogReaderMOX;
using profiling::VisibilityLevel;
using profiling::test::parseCsv;
using profiling::test::parseJson;
using profiling::test::readText;
using profiling::test::traceSchemaViolation;

constexpr int32_t kGraphFinalize = 300;
constexpr int32_t kGraphExecute = 400;
constexpr int32_t kNode = 404;
constexpr int32_t kContextRelease = 500;

struct ProgramRun {
  int exitCode = -1;
  int signal = 0;  // the signal that ended the program, if one did
  std::string out;
  std::string err;
};

// Starts a program directly (no shell), its output captured in files of
// `dir`; -1 when it cannot be started.
pid_t startProgram(const TempDirectory& dir, const std::vector<std::string>& args) {
  const std::string outFile = dir.path("program.out"), errFile = dir.path("program.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Waits for a program startProgram started and collects its output.
ProgramRun finishProgram(const TempDirectory& dir, pid_t pid) {
  ProgramRun run;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  run.out = readText(dir.path("program.out"));
  run.err = readText(dir.path("program.err"));
  return run;
}

ProgramRun runProgram(const TempDirectory& dir, const std::vector<std::string>& args) {
  return finishProgram(dir, startProgram(dir, args));
}

ProgramRun viewLog(const TempDirectory& dir, const char* reader, const std::string& log, const std::string& output) {
  return runProgram(dir, {UME_PROFILE_VIEWER, "--reader", reader, "--input_log", log, "--output", output});
}

uint64_t sumOf(const ProfileEventList& events) {
  return std::accumulate(events.begin(), events.end(), uint64_t{0},
                         [](uint64_t sum, const ProfileEvent& e) { return sum + e.value; });
}

// One backend event with its per-node sub-events: every sub-event is a node
// named "_" and a node name, and the nodes, timed one after another inside
// the event, add up to no more than the event itself.
void expectNodeEvents(const ProfileEvent& event, int32_t identifier, const char* name,
                      const std::set<std::string>& nodeNames) {
  EXPECT_EQ(event.identifier, identifier);
  EXPECT_EQ(event.name, name);
  EXPECT_EQ(event.dataType, UME_DATATYPE_UINT_64);
  EXPECT_GT(event.value, 0u);
  ASSERT_FALSE(event.subEvents.empty());
  for (const ProfileEvent& node : event.subEvents) {
    EXPECT_EQ(node.identifier, kNode) << node.name;
    ASSERT_FALSE(node.name.empty());
    EXPECT_EQ(node.name[0], '_');
    EXPECT_EQ(nodeNames.count(node.name.substr(1)), 1u) << node.name << " is no operation of the model";
    EXPECT_TRUE(node.subEvents.empty());
  }
  EXPECT_LE(sumOf(event.subEvents), event.value);
}

class NetRunProfilingLog : public ::testing::Test {
protected:
  // ume-net-run on the sample input of an example model.
  ProgramRun runModel(const std::string& stem, const std::string& variant, const std::vector<std::string>& extra) {
    return runProgram(m_dir, modelArgs(stem, variant, extra));
  }

  std::vector<std::string> modelArgs(const std::string& stem, const std::string& variant,
                                     const std::vector<std::string>& extra) {
    const std::string list =
        m_dir.writeText("inputs.txt", exampleModelFile(stem, std::string("sample_") + variant, ".raw") + "\n");
    std::vector<std::string> args = {UME_NETRUN,
                                     "--backend",
                                     UME_NETRUN_BACKEND,
                                     "--model",
                                     std::string(UME_MODEL_DIR) + "/libume_model_" + stem + "_" + variant + ".so",
                                     "--input_list",
                                     list,
                                     "--output_dir",
                                     m_dir.path("out")};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  TempDirectory m_dir;
};

TEST_F(NetRunProfilingLog, MobileNetV2RunReadBackByBothReaders) {
  const std::string stem = "mobilenet_v2_0.35_96";
  std::string error;
  const auto manifest = models::loadModelManifest(exampleModelFile(stem, "float", ".json"), &error);
  ASSERT_NE(manifest, nullptr) << error;
  const std::string graphName = manifest->graphs.at(0).name;
  std::set<std::string> opNames;
  for (const models::ManifestOp& op : manifest->graphs.at(0).ops) opNames.insert(op.name);

  constexpr uint64_t kExecutes = 3;
  const std::string log = m_dir.path("mobilenet.log");
  const ProgramRun runner = runModel(
      stem, "float",
      {"--num_inferences", std::to_string(kExecutes), "--profiling_level", "detailed", "--profiling_log", log});
  ASSERT_EQ(runner.exitCode, 0) << runner.err;
  EXPECT_NE(runner.out.find("profiling log   " + log + "\n"), std::string::npos) << runner.out;
  EXPECT_FALSE(std::filesystem::exists(m_dir.path("out/profiling.log"))) << "the log goes only where it was asked";

  // The decoded log: every step, the backend's events of each.
  UmeProfileLogReaderMOX reader(log, VisibilityLevel::ALL);
  ASSERT_TRUE(reader.loadLogFile(false));
  const std::string header = reader.getHeaderDetails();
  EXPECT_NE(header.find("\nume-net-run        v2.12.0."), std::string::npos) << header;
  EXPECT_NE(header.find("\nBackend            CPU_ORU_NEXO v1.1.0."), std::string::npos) << header;
  EXPECT_GT(reader.composeGraphs().duration, 0u);
  EXPECT_GT(reader.initTime(), reader.composeGraphs().duration);

  ASSERT_EQ(reader.finalizeByGraph().size(), 1u);
  const ProfileStepRecord& finalize = reader.finalizeByGraph().at(graphName);
  ASSERT_EQ(finalize.events.size(), 1u);
  expectNodeEvents(finalize.events[0], kGraphFinalize, "GRAPH_FINALIZE", opNames);
  EXPECT_LE(finalize.events[0].value, finalize.duration) << "the backend's finalize lies inside the runner's step";
  const size_t nodeCount = finalize.events[0].subEvents.size();

  ASSERT_EQ(reader.executeRunsByGraph().size(), 1u);
  const std::vector<ProfileStepRecord>& runs = reader.executeRunsByGraph().at(graphName);
  ASSERT_EQ(runs.size(), kExecutes);
  uint64_t previousTimestamp = 0;
  for (const ProfileStepRecord& run : runs) {
    ASSERT_EQ(run.events.size(), 1u);
    const ProfileEvent& execute = run.events[0];
    expectNodeEvents(execute, kGraphExecute, "GRAPH_EXECUTE", opNames);
    EXPECT_EQ(execute.subEvents.size(), nodeCount) << "each execute times every node of the finalized graph";
    EXPECT_LE(execute.value, run.duration) << "the backend's execute lies inside the runner's step";
    EXPECT_GT(run.timestamp, previousTimestamp);
    previousTimestamp = run.timestamp;
  }
  const ProfileStepRecord& average = reader.executeAverageByGraph().at(graphName);
  ASSERT_EQ(average.events.size(), 1u);
  EXPECT_EQ(average.events[0].count, kExecutes);
  ASSERT_EQ(average.events[0].subEvents.size(), nodeCount);
  for (const ProfileEvent& node : average.events[0].subEvents) EXPECT_EQ(node.count, kExecutes) << node.name;
  ASSERT_EQ(reader.deInit().events.size(), 1u);
  EXPECT_EQ(reader.deInit().events[0].identifier, kContextRelease);

  // The accelerator reader through the viewer: strict CSV, one EXECUTE row per
  // execute, each followed by its GRAPH_EXECUTE row and one row per node.
  const ProgramRun csvView = viewLog(m_dir, UME_MOX_READER, log, m_dir.path("report.csv"));
  ASSERT_EQ(csvView.exitCode, 0) << csvView.err;
  EXPECT_NE(csvView.out.find("Printing All Data Received From Back End"), std::string::npos);
  EXPECT_NE(csvView.out.find("\nExecute Stat 3\n"), std::string::npos);
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(parseCsv(readText(m_dir.path("report.csv")), rows));
  ASSERT_GT(rows.size(), 4u);
  std::map<std::string, size_t> rowsByStepAndLevel;
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), i < 3 ? 2u : 7u) << "row " << i;
    if (i > 3) ++rowsByStepAndLevel[rows[i][1] + " " + rows[i][5]];
  }
  EXPECT_EQ(rowsByStepAndLevel["EXECUTE ROOT"], 2 * kExecutes);  // the runner's row and GRAPH_EXECUTE
  EXPECT_EQ(rowsByStepAndLevel["EXECUTE SUB-EVENT"], kExecutes * nodeCount);
  EXPECT_EQ(rowsByStepAndLevel["FINALIZE SUB-EVENT"], nodeCount);
  EXPECT_EQ(rowsByStepAndLevel["DE-INIT ROOT"], 2u);

  // The Chrome-trace reader through the viewer: the runner's steps and the
  // averaged backend events on the console; the CPU backend's nodes carry no
  // wait, overlap or resource parts, so the timeline holds no event.
  const ProgramRun traceView = viewLog(m_dir, UME_CHROMETRACE_READER, log, m_dir.path("trace.json"));
  ASSERT_EQ(traceView.exitCode, 0) << traceView.err;
  for (const std::string& line : std::vector<std::string>{
           "Compose Graphs Stats:\n", "Finalize Stats:\n", "De-Init Stats:\n", "Execute Stats (Average):\n",
           "Graph 0 (" + graphName + "):\n", "    Backend (GRAPH_FINALIZE): ", "    Backend (GRAPH_EXECUTE): "}) {
    EXPECT_NE(traceView.out.find(line), std::string::npos) << line << "\n" << traceView.out;
  }
  const std::string firstNode = average.events[0].subEvents[0].name;
  EXPECT_NE(traceView.out.find("\n        " + firstNode + ": "), std::string::npos) << traceView.out;
  const rapidjson::Document trace = parseJson(readText(m_dir.path("trace.json")));
  ASSERT_FALSE(trace.HasParseError());
  EXPECT_EQ(traceSchemaViolation(trace), "");
  ASSERT_TRUE(trace["traceEvents"].IsArray());
  EXPECT_TRUE(trace["traceEvents"].Empty());
  EXPECT_NE(traceView.err.find("holds no timeline events"), std::string::npos) << traceView.err;
}

TEST_F(NetRunProfilingLog, BasicProfilingLogsWholeStepsWithoutNodes) {
  const ProgramRun runner = runModel("mobilenet_v2_0.35_96", "uint8", {"--profiling_level", "basic"});
  ASSERT_EQ(runner.exitCode, 0) << runner.err;
  const std::string log = m_dir.path("out/profiling.log");  // the default place
  UmeProfileLogReaderMOX reader(log, VisibilityLevel::BASIC);
  ASSERT_TRUE(reader.loadLogFile(false));
  ASSERT_EQ(reader.executeRunsByGraph().size(), 1u);
  const std::vector<ProfileStepRecord>& runs = reader.executeRunsByGraph().begin()->second;
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].events.size(), 1u);
  EXPECT_EQ(runs[0].events[0].identifier, kGraphExecute);
  EXPECT_TRUE(runs[0].events[0].subEvents.empty());
  EXPECT_TRUE(reader.headerSaved());
}

// A run that cannot write its files (a full disk) leaves those of the run
// before it whole: both outputs, and the profiling log.
TEST_F(NetRunProfilingLog, FailedRunLeavesTheEarlierFiles) {
  const struct {
    const char* label;
    std::vector<std::string> extra;
    std::vector<std::string> files;
    std::string message;
  } cases[] = {
      {"outputs", {}, {"out/Result_0/probabilities.raw", "out/Result_0/logits.raw"}, "cannot write output file"},
      {"profiling log",
       {"--profiling_level", "basic"},
       {"out/Result_0/probabilities.raw", "out/Result_0/logits.raw", "out/profiling.log"},
       "cannot write the profiling log"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> args = modelArgs("mobilenet_v2_0.35_96", "uint8", c.extra);
    const ProgramRun earlier = runProgram(m_dir, args);
    ASSERT_EQ(earlier.exitCode, 0) << c.label << "\n" << earlier.err;
    std::vector<std::vector<uint8_t>> written;
    for (const std::string& file : c.files) {
      written.push_back(readBytes(m_dir.path(file)));
      ASSERT_FALSE(written.back().empty()) << c.label << ": " << file;
    }
    const ChildRun failed = runProgramWithFileSizeLimit(0, args);
    EXPECT_EQ(failed.exitCode, 1) << c.label << "\n" << failed.output;
    EXPECT_NE(failed.output.find(c.message), std::string::npos) << c.label << "\n" << failed.output;
    for (size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(readBytes(m_dir.path(c.files[i])), written[i]) << c.label << ": " << c.files[i];
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path("out/Result_0")), {}), 2)
        << c.label << ": no temporary left";
  }
}

// The small op-package network: the log of a run that fails half way holds
// the steps done, and a log path that cannot be created stops the run before
// anything is written.
class NetRunProfilingLogTiny : public NetRunProfilingLog {
protected:
  std::vector<std::string> tinyArgs(const std::vector<std::string>& extra, const std::string& model = UME_TINY_MODEL,
                                    const std::string& outputDir = "") {
    const std::vector<float> input = {0, 1, 2, -1, -2, 0.5f};
    const std::string list =
        m_dir.writeText("tiny.txt", m_dir.write("tiny.raw", input.data(), input.size() * sizeof(float)) + "\n");
    std::vector<std::string> args = {UME_NETRUN, "--backend",    UME_NETRUN_BACKEND,
                                     "--model",  model,          "--input_list",
                                     list,       "--output_dir", outputDir.empty() ? m_dir.path("out") : outputDir};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  static std::string package() {
    return std::string(UME_TEST_PKG_DIR) + "/libume_test_pkg_good.so:TestPkg_interfaceProvider";
  }

  // The tiny network's output for its input, (x + 1) * 2.5, as bytes.
  static std::vector<uint8_t> expectedOutput() {
    const std::vector<float> values = {2.5f, 5.0f, 7.5f, 0.0f, -2.5f, 3.75f};
    std::vector<uint8_t> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
  }
};

TEST_F(NetRunProfilingLogTiny, FailedRunLeavesTheStepsItFinished) {
  // Without its op package the backend refuses the nodes: compose fails.
  const std::string log = m_dir.path("failed.log");
  const ProgramRun runner = runProgram(m_dir, tinyArgs({"--profiling_level", "detailed", "--profiling_log", log}));
  ASSERT_EQ(runner.exitCode, 1);
  EXPECT_NE(runner.err.find("could not compose its graphs"), std::string::npos) << runner.err;
  UmeProfileLogReaderMOX reader(log, VisibilityLevel::ALL);
  ASSERT_TRUE(reader.loadLogFile(false));
  EXPECT_TRUE(reader.headerSaved());
  EXPECT_GT(reader.initStep().timestamp, 0u);
  EXPECT_EQ(reader.composeGraphs().timestamp, 0u) << "compose did not finish";
  EXPECT_TRUE(reader.executeRunsByGraph().empty());
  EXPECT_GT(reader.deInit().timestamp, reader.initStep().timestamp);
}

TEST_F(NetRunProfilingLogTiny, UncreatableLogStopsTheRun) {
  const std::string log = m_dir.path("missing/run.log");
  const ProgramRun runner =
      runProgram(m_dir, tinyArgs({"--op_packages", package(), "--profiling_level", "basic", "--profiling_log", log}));
  EXPECT_EQ(runner.exitCode, 1);
  EXPECT_NE(runner.err.find("ume-net-run: error: cannot create the profiling log " + log + ": "), std::string::npos)
      << runner.err;
  EXPECT_FALSE(std::filesystem::exists(m_dir.path("missing"))) << "no directory is made for a given log path";
  EXPECT_FALSE(std::filesystem::exists(m_dir.path("out/Result_0")));
}

// A program's end, seen without collecting it (finishProgram does that).
bool programEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

// Reads what a program writes into a FIFO opened without waiting for it:
// the first bytes it writes, or everything up to its close. False when the
// program ended first or no bytes come for two minutes (a hung run).
bool readFifo(int fd, pid_t pid, bool toEnd, std::vector<uint8_t>& bytes) {
  constexpr int kPollMillis = 1000;
  constexpr int kQuietPolls = 120;
  for (int quiet = 0; quiet < kQuietPolls;) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, kPollMillis);
    if (polled < 0 && errno != EINTR) return false;
    if (polled <= 0) {
      if (programEnded(pid)) return false;
      ++quiet;
      continue;
    }
    // Readable or hung up: the program has opened its end.
    uint8_t buffer[256];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (got == 0) return true;
    if (got > 0) {
      bytes.insert(bytes.end(), buffer, buffer + got);
      if (!toEnd) return true;
    }
  }
  return false;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// SIGINT or SIGTERM stops a long run after the inference under way, which
// writes its outputs and profiling log as a finished run of that many
// inferences does; the run exits with 128 + the signal. A second stop
// signal, of either kind, ends the run at once. SIGKILL leaves the earlier
// log and the temporary beside it. Inference 2's two outputs are FIFOs: the
// signals go once the first holds its bytes, and the second is opened only
// after that, so the runner is inside inference 2 when they come.
TEST_F(NetRunProfilingLogTiny, StopSignalEndsTheRunAfterTheInferenceUnderWay) {
  const struct {
    const char* label;
    int signal;
    int second;  // a second signal sent right after the first, or 0
  } cases[] = {{"SIGINT", SIGINT, 0},
               {"SIGTERM", SIGTERM, 0},
               {"SIGKILL", SIGKILL, 0},
               {"SIGINT then SIGTERM", SIGINT, SIGTERM},
               {"SIGTERM then SIGINT", SIGTERM, SIGINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string name = c.label;
    std::replace(name.begin(), name.end(), ' ', '_');
    const std::string out = m_dir.path("out_" + name);
    const std::string logFolder = m_dir.path("log_" + name);
    const std::string log = logFolder + "/k.log";
    std::filesystem::create_directories(out + "/Result_2");
    std::filesystem::create_directories(logFolder);
    m_dir.writeText("log_" + name + "/k.log", "earlier");
    const std::string first = out + "/Result_2/_.._scaled_out.raw", second = out + "/Result_2/again.raw";
    ASSERT_EQ(mkfifo(first.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(second.c_str(), 0600), 0);
    const int firstFd = open(first.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(firstFd, 0);

    const pid_t pid = startProgram(m_dir, tinyArgs({"--op_packages", package(), "--num_inferences", "100000",
                                                    "--profiling_level", "basic", "--profiling_log", log},
                                                   UME_TINY_TWO_OUTPUTS_MODEL, out));
    ASSERT_GT(pid, 0);
    std::vector<uint8_t> firstBytes, secondBytes;
    const bool firstArrived = readFifo(firstFd, pid, false, firstBytes);
    EXPECT_TRUE(firstArrived) << "inference 2 wrote no output";
    // A runner that never got there is ended outright.
    ASSERT_EQ(kill(pid, firstArrived ? c.signal : SIGKILL), 0);
    if (c.second != 0 && firstArrived) {
      ASSERT_EQ(kill(pid, c.second), 0);
    }
    if (c.signal != SIGKILL && firstArrived) {
      // Drained either way, so that a runner that goes on is not left
      // waiting; only a run that stops after the inference writes both.
      const bool firstWritten = readFifo(firstFd, pid, true, firstBytes);
      const int secondFd = open(second.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      const bool secondWritten = readFifo(secondFd, pid, true, secondBytes);
      close(secondFd);
      if (c.second == 0) {
        EXPECT_TRUE(firstWritten);
        EXPECT_TRUE(secondWritten);
      }
    }
    close(firstFd);
    const ProgramRun runner = finishProgram(m_dir, pid);

    if (c.signal == SIGKILL) {
      EXPECT_EQ(runner.signal, SIGKILL);
      EXPECT_EQ(readText(log), "earlier");
      const std::vector<std::string> names = namesIn(logFolder);
      ASSERT_EQ(names.size(), 2u);
      EXPECT_EQ(names[0], ".k.log.tmp-" + std::to_string(pid) + "-0") << "the temporary, beside the log";
      continue;
    }
    if (c.second != 0) {
      // Either signal may be the one handled second: that one ends the run.
      EXPECT_TRUE(runner.signal == c.signal || runner.signal == c.second)
          << "exit " << runner.exitCode << ", signal " << runner.signal << "\n"
          << runner.err;
      EXPECT_EQ(runner.err.find("stopped by"), std::string::npos) << runner.err;
      EXPECT_FALSE(std::filesystem::exists(out + "/Result_3")) << "no inference after the signals";
      EXPECT_EQ(readText(log), "earlier") << "the log of a run ended at once is not put in place";
      continue;
    }
    EXPECT_EQ(runner.exitCode, 128 + c.signal) << runner.err;
    EXPECT_EQ(runner.err, std::string("ume-net-run: stopped by ") + strsignal(c.signal) + " after 3 inferences\n");
    EXPECT_NE(runner.out.find("inferences      3\n"), std::string::npos) << runner.out;
    EXPECT_EQ(firstBytes, expectedOutput());
    EXPECT_EQ(secondBytes, expectedOutput());
    for (int n : {0, 1}) {
      const std::string result = out + "/Result_" + std::to_string(n);
      EXPECT_EQ(readBytes(result + "/_.._scaled_out.raw"), expectedOutput()) << n;
      EXPECT_EQ(readBytes(result + "/again.raw"), expectedOutput()) << n;
    }
    EXPECT_FALSE(std::filesystem::exists(out + "/Result_3")) << "no inference after the signal";
    EXPECT_EQ(namesIn(logFolder), std::vector<std::string>{"k.log"}) << "no temporary left";
    UmeProfileLogReaderMOX reader(log, VisibilityLevel::ALL);
    ASSERT_TRUE(reader.loadLogFile(false));
    ASSERT_EQ(reader.executeRunsByGraph().count("tiny"), 1u);
    EXPECT_EQ(reader.executeRunsByGraph().at("tiny").size(), 3u);
    EXPECT_GT(reader.deInit().timestamp, reader.initStep().timestamp) << "the run was torn down in full";
  }
}

// An output path near PATH_MAX that a plain open writes is written by the
// runner too, though no usual temporary name fits beside it.
TEST_F(NetRunProfilingLogTiny, OutputPathNearPathMaxIsWritten) {
  const std::string tail = "/Result_0/_.._scaled_out.raw";
  constexpr size_t kLength = 4090;
  std::string out = m_dir.path("o");
  while (out.size() + tail.size() < kLength) {
    out += "/" + std::string(std::min<size_t>(200, kLength - tail.size() - out.size() - 1), 'o');
  }
  ASSERT_EQ(out.size() + tail.size(), kLength);
  const ProgramRun runner = runProgram(m_dir, tinyArgs({"--op_packages", package()}, UME_TINY_MODEL, out));
  EXPECT_EQ(runner.exitCode, 0) << runner.err;
  EXPECT_EQ(readBytes(out + tail), expectedOutput());
  EXPECT_EQ(namesIn(out + "/Result_0"), std::vector<std::string>{"_.._scaled_out.raw"});
}

}  // namespace
}  // namespace ume::test
