#include "support/ThreadStacks.hpp"

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// Present in sanitizer builds only: names a frame with its function and
// line from the binary's debug information, in the process.
extern "C" void __sanitizer_symbolize_pc(void* pc, const char* format, char* out, size_t size) __attribute__((weak));

namespace ume::test {
namespace {

// Calls nested in callbacks make deep stacks.
constexpr int kMostFrames = 128;
// Long enough for a thread to be scheduled on a loaded machine; only a
// thread that never answers costs it.
constexpr std::chrono::seconds kAnswerLimit{10};
// addr2line reading a large binary's debug information on a loaded machine.
constexpr std::chrono::seconds kSymbolizeLimit{30};

// The thread asked for its frames, 0 when none is: its handler takes the
// request by setting it back to 0, so one that answers after the wait for
// it gave up writes nothing.
std::atomic<pid_t> g_asked{0};
// The last thread whose handler stored its frames in g_frames.
std::atomic<pid_t> g_answered{0};
void* g_frames[kMostFrames];
int g_frameCount = 0;
// Where the thread was when the signal came: its frames start there, past
// those of the handler.
void* g_interrupted = nullptr;
std::mutex g_oneAtATime;

pid_t currentThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// A real-time signal, which nothing else in the tests sends.
int stackSignal() { return SIGRTMIN + 5; }

void* interruptedAt(const void* context) {
  const auto* registers = &static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  return reinterpret_cast<void*>(registers->gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(registers->pc);
#else
  (void)registers;
  return nullptr;
#endif
}

void onStackSignal(int, siginfo_t*, void* context) {
  const int savedErrno = errno;
  const pid_t self = currentThread();
  pid_t asked = self;
  if (g_asked.compare_exchange_strong(asked, 0)) {
    g_interrupted = interruptedAt(context);
    g_frameCount = backtrace(g_frames, kMostFrames);
    g_answered.store(self);
  }
  errno = savedErrno;
}

void installHandler() {
  // backtrace loads its unwinder on first use, which allocates: done here,
  // not in a handler that may have interrupted an allocation.
  void* frame[1];
  backtrace(frame, 1);
  struct sigaction action {};
  action.sa_sigaction = onStackSignal;
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(stackSignal(), &action, nullptr);
}

// Written with write(2): a stuck thread may hold the lock of stderr.
void writeLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void writeLine(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  const int size = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (size <= 0) return;
  const char* text = line;
  size_t left = std::min(static_cast<size_t>(size), sizeof line - 1);
  while (left > 0) {
    const ssize_t written = write(STDERR_FILENO, text, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    left -= static_cast<size_t>(written);
  }
}

std::string readAll(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t size; (size = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(size));
  close(fd);
  return text;
}

// Whether thread `id` blocks `signal`, read from its status.
bool blocksSignal(pid_t id, int signal) {
  const std::string status = readAll("/proc/self/task/" + std::to_string(id) + "/status");
  const size_t at = status.find("SigBlk:");
  if (at == std::string::npos) return false;
  const unsigned long long blocked = std::strtoull(status.c_str() + at + 7, nullptr, 16);
  return ((blocked >> (signal - 1)) & 1u) != 0;
}

std::vector<pid_t> threadsOfProcess() {
  std::vector<pid_t> ids;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return ids;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  closedir(tasks);
  std::sort(ids.begin(), ids.end());
  return ids;
}

struct ThreadFrames {
  pid_t id = 0;
  std::string name;
  bool printing = false;
  std::string missing;  // why there are no frames, empty when there are
  std::vector<void*> frames;
};

bool waitFor(const std::atomic<pid_t>& value, pid_t wanted, std::chrono::steady_clock::time_point until) {
  while (value.load() != wanted) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Asks thread `t.id` for its frames and waits for them, within bounds;
// false when the thread may be writing them still, so that no other may be
// asked.
bool collectFrames(ThreadFrames& t) {
  const int signal = stackSignal();
  if (blocksSignal(t.id, signal)) {
    t.missing = "blocks signal " + std::to_string(signal);
    return true;
  }
  g_answered.store(0);
  g_asked.store(t.id);
  if (syscall(SYS_tgkill, getpid(), t.id, signal) != 0) {
    g_asked.store(0);
    t.missing = "gone";
    return true;
  }
  if (!waitFor(g_answered, t.id, std::chrono::steady_clock::now() + kAnswerLimit)) {
    pid_t asked = t.id;
    if (g_asked.compare_exchange_strong(asked, 0)) {
      t.missing = "did not answer within " + std::to_string(kAnswerLimit.count()) + " s";
      return true;
    }
    // It took the request and is storing its frames still.
    if (!waitFor(g_answered, t.id, std::chrono::steady_clock::now() + kAnswerLimit)) {
      t.missing = "did not finish answering";
      return false;
    }
  }
  const int count = g_frameCount;
  int first = 0;
  while (first < count && g_frames[first] != g_interrupted) ++first;
  if (first == count) first = 0;
  t.frames.assign(g_frames + first, g_frames + count);
  return true;
}

// A return address names the call before it.
void* callSite(void* frame) { return static_cast<char*>(frame) - 1; }

// addr2line's function and line for each of `addresses` (as it takes them
// for `file`), two lines each; empty when it cannot be run or is too slow.
std::vector<std::string> addr2line(const std::string& file, const std::vector<uintptr_t>& addresses) {
  std::vector<std::string> args = {"addr2line", "-f", "-C", "-e", file};
  for (const uintptr_t a : addresses) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(a));
    args.emplace_back(hex);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "addr2line", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  bool complete = false;
  if (spawned == 0) {
    const auto until = std::chrono::steady_clock::now() + kSymbolizeLimit;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd readable{out[0], POLLIN, 0};
      const int ready = poll(&readable, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char buffer[4096];
      const ssize_t size = read(out[0], buffer, sizeof buffer);
      if (size < 0 && errno == EINTR) continue;
      if (size <= 0) {
        complete = size == 0;
        break;
      }
      text.append(buffer, static_cast<size_t>(size));
    }
    if (!complete) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    complete = complete && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  close(out[0]);
  std::vector<std::string> lines;
  for (size_t from = 0; from < text.size();) {
    const size_t end = std::min(text.find('\n', from), text.size());
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  if (!complete || lines.size() != 2 * addresses.size()) return {};
  return lines;
}

// Whether the ELF file is position-dependent: addr2line then takes
// addresses as they are, else offsets from where it is loaded.
bool positionDependent(const std::string& file) {
  Elf64_Ehdr header{};
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool whole = read(fd, &header, sizeof header) == static_cast<ssize_t>(sizeof header);
  close(fd);
  return whole && header.e_type == ET_EXEC;
}

std::string demangled(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string text = status == 0 && readable != nullptr ? readable : name;
  std::free(readable);
  return text;
}

// "function file:line" or "function (object+offset)" for every frame
// collected: by the sanitizer's symbolizer where one runs, else by
// addr2line, else by the dynamic symbols alone.
std::map<void*, std::string> describeFrames(const std::vector<ThreadFrames>& threads) {
  std::map<void*, std::string> described;
  struct Object {
    std::vector<void*> frames;
    std::vector<uintptr_t> addresses;
  };
  std::map<std::string, Object> objects;
  for (const ThreadFrames& t : threads) {
    for (void* frame : t.frames) {
      if (described.count(frame) != 0) continue;
      void* site = callSite(frame);
      if (__sanitizer_symbolize_pc != nullptr) {
        char text[1024] = {};
        __sanitizer_symbolize_pc(site, "%f %L", text, sizeof text);
        if (text[0] != '\0') {
          described[frame] = text;
          continue;
        }
      }
      Dl_info info{};
      if (dladdr(site, &info) == 0 || info.dli_fbase == nullptr) {
        described[frame] = "??";
        continue;
      }
      std::string file = info.dli_fname != nullptr && info.dli_fname[0] != '\0' ? info.dli_fname : "/proc/self/exe";
      const uintptr_t offset = reinterpret_cast<uintptr_t>(site) - reinterpret_cast<uintptr_t>(info.dli_fbase);
      char where[64];
      std::snprintf(where, sizeof where, "+0x%llx", static_cast<unsigned long long>(offset));
      described[frame] =
          (info.dli_sname != nullptr ? demangled(info.dli_sname) : std::string("??")) + " (" + file + where + ")";
      Object& object = objects[file];
      object.frames.push_back(frame);
      object.addresses.push_back(positionDependent(file) ? reinterpret_cast<uintptr_t>(site) : offset);
    }
  }
  for (const auto& [file, object] : objects) {
    const std::vector<std::string> lines = addr2line(file, object.addresses);
    for (size_t i = 0; i < object.frames.size() && !lines.empty(); ++i) {
      const std::string& function = lines[2 * i];
      const std::string& line = lines[2 * i + 1];
      if (function == "??") continue;
      std::string& text = described[object.frames[i]];
      text = function + (line.rfind("??", 0) == 0 ? std::string() : " " + line) + text.substr(text.find(" ("));
    }
  }
  return described;
}

}  // namespace

void printThreadStacks() {
  static std::once_flag installed;
  std::call_once(installed, installHandler);
  const std::lock_guard<std::mutex> oneAtATime(g_oneAtATime);
  const pid_t self = currentThread();
  std::vector<ThreadFrames> threads;
  bool mayAsk = true;
  for (const pid_t id : threadsOfProcess()) {
    ThreadFrames t;
    t.id = id;
    t.name = readAll("/proc/self/task/" + std::to_string(id) + "/comm");
    t.name = t.name.substr(0, t.name.find('\n'));
    t.printing = id == self;
    if (t.printing) {
      void* frames[kMostFrames];
      const int count = backtrace(frames, kMostFrames);
      t.frames.assign(frames, frames + count);
    } else if (mayAsk) {
      mayAsk = collectFrames(t);
    } else {
      t.missing = "not asked: a thread before it may be answering still";
    }
    threads.push_back(std::move(t));
  }
  const std::map<void*, std::string> described = describeFrames(threads);
  writeLine("Stacks of the %zu threads of process %d:\n", threads.size(), static_cast<int>(getpid()));
  for (const ThreadFrames& t : threads) {
    writeLine("Thread %d (%s)%s:\n", static_cast<int>(t.id), t.name.c_str(), t.printing ? ", printing" : "");
    if (!t.missing.empty()) writeLine("  no frames: %s\n", t.missing.c_str());
    for (size_t i = 0; i < t.frames.size(); ++i) {
      writeLine("  #%zu %p %s\n", i, t.frames[i], described.at(t.frames[i]).c_str());
    }
  }
  writeLine("End of the stacks of process %d\n", static_cast<int>(getpid()));
}

}  // namespace ume::test
