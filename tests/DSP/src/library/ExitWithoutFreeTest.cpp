// A process that ends without freeing the DSP backend ends clean: each
// stage runs in a child of its own (ExitWithoutFreeChild.cpp) that calls
// exit there. Under the sanitizers a crash, a use after free or a leak
// report (with leak detection forced on) fails the child's exit status;
// a hang on the way out is killed after a bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ume::test {
namespace {

namespace fs = std::filesystem;

struct ChildRun {
  bool exited = false;  // false: killed by a signal or by the time bound
  int status = -1;
  std::string output;  // stdout and stderr
};

// The environment with leak detection on, whatever the caller chose.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> env;
  std::string asan = "detect_leaks=1";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("ASAN_OPTIONS=", 0) == 0) {
      asan = text.substr(13) + ":detect_leaks=1";
    } else {
      env.push_back(text);
    }
  }
  env.push_back("ASAN_OPTIONS=" + asan);
  return env;
}

ChildRun runChild(const std::string& stage) {
  const fs::path outFile =
      fs::temp_directory_path() / ("dsp_exit_without_free_" + stage + "_" + std::to_string(getpid()) + ".log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> env = childEnvironment();
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = UME_EXIT_WITHOUT_FREE_CHILD;
  std::string argument = stage;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ChildRun run;
  if (spawned != 0) {
    run.output = "posix_spawn failed: " + std::to_string(spawned);
    return run;
  }
  // A process that hangs on its way out (a destructor waiting on a
  // condition another thread still waits on) fails instead of stalling.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  pid_t waited = 0;
  while ((waited = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (waited == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (waited == pid && WIFEXITED(status)) {
    run.exited = true;
    run.status = WEXITSTATUS(status);
  }
  std::ifstream in(outFile);
  std::ostringstream text;
  text << in.rdbuf();
  run.output = text.str();
  fs::remove(outFile);
  return run;
}

TEST(ExitWithoutFreeTest, EveryStageEndsTheProcessClean) {
  const struct {
    const char* stage;
    const char* what;
  } cases[] = {
      {"backend", "a backend only"},
      {"context", "a backend and a context"},
      {"graph", "a finalized graph that has run once on the skeleton's CPU runner"},
      {"executing", "an execute held in flight on another thread"},
  };
  for (const auto& c : cases) {
    const ChildRun run = runChild(c.stage);
    EXPECT_TRUE(run.exited) << c.what << ": the child did not exit\n" << run.output;
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.output;
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << c.what << "\n" << run.output;
    EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << c.what << "\n" << run.output;
  }
}

}  // namespace
}  // namespace ume::test
