// The two tools on inputs they cannot use: each ends with its documented
// exit code and says first what failed, never on a signal nor by hanging,
// and leaves no file for the run it refused. The cut libraries are copies of
// the built ones, cut at a share of their loadable bytes (a copy that
// stopped part way).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/NetRun/support/TempDirectory.hpp"
#include "support/LibraryCopies.hpp"
#include "support/Watchdog.hpp"

extern char** environ;

namespace ume::test {
namespace {

struct ToolRun {
  int exitCode = -1;
  int signal = 0;     // the signal that ended the tool, if one did
  bool hung = false;  // killed by the watchdog: it did not end by itself
  std::string firstErrorLine;
  std::string err;
};

std::string readText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a tool directly (no shell), its standard output to `outPath`; a tool
// that hangs is killed by the watchdog and reported as hung.
ToolRun runTool(const TempDirectory& dir, const std::vector<std::string>& args, const std::string& outPath) {
  const std::string errFile = dir.path("tool.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  ToolRun run;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    // Waited for without reaping, so that the watchdog's kill cannot reach
    // another process given the same id.
    const Watchdog watchdog(args[0], Watchdog::kLimit, [&] {
      run.hung = true;
      kill(pid, SIGKILL);
    });
    siginfo_t ended{};
    while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }
  int status = 0;
  if (spawned == 0 && waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  run.err = readText(errFile);
  run.firstErrorLine = run.err.substr(0, run.err.find('\n'));
  return run;
}

class ToolFailuresTest : public ::testing::Test {
protected:
  // A copy of `library` holding `percent` % of its loadable bytes.
  std::string cutCopy(const std::string& library, int percent) const {
    const std::string copy = writeCutShare(library, percent, m_dir.path(""));
    EXPECT_FALSE(copy.empty()) << library;
    return copy;
  }

  // ume-net-run on the tiny network: backend, model, extension (optional)
  // and its config, into output directory `out`.
  std::vector<std::string> netRun(const std::string& backend, const std::string& model, const std::string& out,
                                  const std::string& extension = "", const std::string& config = "") const {
    std::vector<std::string> args = {UME_NETRUN,     "--backend", backend,        "--model", model,
                                     "--input_list", m_inputList, "--output_dir", out};
    if (!extension.empty()) args.insert(args.end(), {"--backend_extension", extension, "--config_file", config});
    return args;
  }

  std::vector<std::string> viewer(const std::string& reader, const std::string& log, const std::string& output) const {
    return {UME_PROFILE_VIEWER, "--reader", reader, "--input_log", log, "--output", output};
  }

  TempDirectory m_dir;
  const std::vector<float> m_input = {0, 1, 2, -1, -2, 0.5f};
  const std::string m_inputList =
      m_dir.writeText("tiny.txt", m_dir.write("tiny.raw", m_input.data(), m_input.size() * sizeof(float)) + "\n");
};

TEST_F(ToolFailuresTest, EachToolSaysWhatFailedAndEndsWithItsExitCode) {
  struct Case {
    std::string label;
    std::vector<std::string> args;
    int exitCode;
    std::string firstErrorLine;  // contained in the first line of standard error
    std::string leftBehind;      // a path that must not exist afterwards, or empty
    std::string standardOutput = "/dev/null";
  };
  std::vector<Case> cases;
  const std::string log = m_dir.writeText("run.log", "");
  for (int percent : {5, 30, 70}) {
    const std::string share = " cut to " + std::to_string(percent) + "%";
    const std::string out = m_dir.path("out" + std::to_string(percent));
    const std::string backend = cutCopy(UME_SAVER_BACKEND, percent);
    const std::string model = cutCopy(UME_TINY_MODEL, percent);
    const std::string extension = cutCopy(UME_DSP_EXTENSION, percent);
    const std::string reader = cutCopy(UME_MOX_READER, percent);
    const std::string config = m_dir.writeText("empty.json", "{}");
    const std::string output = m_dir.path("report" + std::to_string(percent) + ".csv");
    cases.push_back({"net-run --backend" + share, netRun(backend, UME_TINY_MODEL, out), 1,
                     "ume-net-run: error: " + backend + " is truncated or not a shared library", out});
    cases.push_back({"net-run --model" + share, netRun(UME_SAVER_BACKEND, model, out), 1,
                     "ume-net-run: error: " + model + " is truncated or not a shared library", out});
    cases.push_back({"net-run --backend_extension" + share,
                     netRun(UME_DSP_BACKEND, UME_TINY_MODEL, out, extension, config), 1,
                     "ume-net-run: error: " + extension + " is truncated or not a shared library", out});
    cases.push_back({"profile-viewer --reader" + share, viewer(reader, log, output), 2,
                     "error: " + reader + " is truncated or not a shared library", output});
  }
  const std::string emptyOutput = m_dir.path("empty.csv");
  cases.push_back({"profile-viewer on an empty log", viewer(UME_MOX_READER, log, emptyOutput), 3,
                   "error: the profiling log '" + log + "' carries no header: it is empty or corrupt", emptyOutput});
  const std::string goodPackage = std::string(UME_TEST_PKG_DIR) + "/libume_test_pkg_good.so";
  const std::string package = goodPackage + ":TestPkg_interfaceProvider";
  std::vector<std::string> full = netRun(UME_CPU_BACKEND, UME_TINY_MODEL, m_dir.path("full"));
  full.insert(full.end(), {"--op_packages", package});
  cases.push_back({"net-run with its report to a full device", full, 1,
                   "ume-net-run: error: cannot write the report to standard "
                   "output",
                   "", "/dev/full"});
  const struct {
    const char* label;
    const char* backend;
    const char* extension;
    const char* config;
    const char* refusal;
  } configs[] = {
      {"DSP encoding", UME_DSP_BACKEND, UME_DSP_EXTENSION, R"({"dsp_arch": "v21", "encoding": "bogus"})",
       R"(Value of key (encoding) is not static or dynamic: "bogus")"},
      {"DSP protection domain", UME_DSP_BACKEND, UME_DSP_EXTENSION, R"({"pd_session": "bogus"})",
       R"(Value of key (pd_session) is not signed or unsigned: "bogus")"},
      {"accelerator memory type", UME_MOX_BACKEND, UME_MOX_EXTENSION, R"({"memory": {"mem_type": "bogus"}})",
       R"(Value of key (memory/mem_type) is not shared_buffer: "bogus")"},
  };
  for (const auto& c : configs) {
    const std::string config = m_dir.writeText(std::string(c.label) + ".json", c.config);
    const std::string out = m_dir.path(std::string(c.label) + " out");
    cases.push_back({std::string("net-run with a refused ") + c.label,
                     netRun(c.backend, UME_TINY_MODEL, out, c.extension, config), 1,
                     "] Backend config file " + config + " rejected: " + c.refusal, out});
  }

  // A package is checked as the other libraries are; a FIFO answers at once
  // instead of waiting for a writer.
  const std::string fifo = m_dir.path("package.fifo");
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
  for (const std::string& refused : {cutCopy(goodPackage, 30), fifo}) {
    const std::string out = m_dir.path("package out");
    std::vector<std::string> args = netRun(UME_CPU_BACKEND, UME_TINY_MODEL, out);
    args.insert(args.end(), {"--op_packages", refused + ":TestPkg_interfaceProvider"});
    cases.push_back({"net-run --op_packages " + std::filesystem::path(refused).filename().string(), args, 1,
                     "ume-net-run: error: " + refused + " is truncated or not a shared library", out});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ToolRun run = runTool(m_dir, c.args, c.standardOutput);
    EXPECT_FALSE(run.hung) << run.err;
    EXPECT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.firstErrorLine.find(c.firstErrorLine), std::string::npos) << run.err;
    if (!c.leftBehind.empty()) {
      EXPECT_FALSE(std::filesystem::exists(c.leftBehind)) << c.leftBehind;
    }
  }
}

}  // namespace
}  // namespace ume::test
