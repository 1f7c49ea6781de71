/*
 * Runs work in a forked child whose file writes are capped by RLIMIT_FSIZE, and gathers the
 * child's standard output and error through a pipe along with its exit code. runWithFileSizeLimit
 * forks and sets the limit in the child. The parent drains the pipe to end of file before it reaps
 * the child. runProgramWithFileSizeLimit wraps it with a body that only execs.
 */
#include "support/FileSizeLimit.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace ume::test {

ChildRun runWithFileSizeLimit(uint64_t limitBytes, const std::function<int()>& body) {
  ChildRun run;
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of a program the child execs. The copies dup2 makes on 1
  // and 2 do not carry the flag, so only those stay open.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    run.output = "pipe2 failed";
    return run;
  }
  // What the parent buffered must not be written twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    run.output = "fork failed";
    return run;
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    // SIGXFSZ is ignored before the limit is set, so a write past the limit fails with EFBIG
    // rather than killing the child.
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {static_cast<rlim_t>(limitBytes), static_cast<rlim_t>(limitBytes)};
    // Exit code 126 tells the parent that the limit could not be set, before body ran.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    const int code = body();
    std::fflush(nullptr);
    _exit(code);
  }
  // The parent must drop its own write end, or read would never see end of file.
  close(fds[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got > 0) {
      run.output.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  // If waiting fails for any reason other than EINTR, exitCode stays -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;
  }
  // A child killed by signal 9, for example, gives 137.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

ChildRun runProgramWithFileSizeLimit(uint64_t limitBytes, const std::vector<std::string>& args) {
  // Built before the fork: the child only execs.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return runWithFileSizeLimit(limitBytes, [&argv]() -> int {
    execv(argv[0], argv.data());
    // This line is reached only when execv failed, and 127 becomes the exit code.
    _exit(127);
  });
}

}  // namespace ume::test
