#include "Platform/NetRun/StopSignals.hpp"

#include <csignal>

namespace ume::tools::netrun {
namespace {

volatile std::sig_atomic_t g_received = 0;

extern "C" void noteStopSignal(int signal) { g_received = signal; }

// A signal the runner was started to ignore (a background job's SIGINT)
// stays ignored.
void install(int signal, struct sigaction* earlier) {
  if (sigaction(signal, nullptr, earlier) != 0 || earlier->sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = noteStopSignal;
  sigemptyset(&action.sa_mask);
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
