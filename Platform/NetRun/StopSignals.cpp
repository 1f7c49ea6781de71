#include "Platform/NetRun/StopSignals.hpp"

#include <csignal>

namespace ume::tools::netrun {
namespace {

volatile std::sig_atomic_t g_received = 0;

// The first stop signal is noted; a second one, of either kind, ends the
// process at once as it would without the handler (SA_RESETHAND does this
// for the same signal, this for the other). Only async-signal-safe calls.
extern "C" void noteStopSignal(int signal) {
  if (g_received == 0) {
    g_received = signal;
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Blocked while this handler runs: delivered, and fatal, once it returns.
  raise(signal);
}

// A signal the runner was started to ignore (a background job's SIGINT)
// stays ignored.
void install(int signal, struct sigaction* earlier) {
  if (sigaction(signal, nullptr, earlier) != 0 || earlier->sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = noteStopSignal;
  // Each handler runs with both signals blocked, so that the two never
  // interleave in noting the first.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  // Calls under way go on; the handler is one-shot so that a second signal
  // ends a run that does not stop soon enough.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(signal, &action, nullptr);
}

}  // namespace

StopSignals::StopSignals() {
  g_received = 0;
  install(SIGINT, &m_earlierInterrupt);
  install(SIGTERM, &m_earlierTerminate);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &m_earlierInterrupt, nullptr);
  sigaction(SIGTERM, &m_earlierTerminate, nullptr);
}

int StopSignals::received() { return g_received; }

}  // namespace ume::tools::netrun
