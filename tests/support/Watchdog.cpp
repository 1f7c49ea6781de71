/*
 * Runs on the watchdog's own thread until the destructor sets m_done or the limit passes, then
 * reports the hang.
 */
#include "support/Watchdog.hpp"

#include <cstdio>
#include <cstdlib>

#include "support/ThreadStacks.hpp"

namespace ume::test {

void Watchdog::watch(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_changed.wait_for(lock, limit, [this] { return m_done; })) return;
  std::fprintf(stderr, "Watchdog: %s did not finish within %lld s: it hangs\n", m_what.c_str(),
               static_cast<long long>(limit.count()));
  std::fflush(stderr);
  if (m_onHang) {
    m_onHang();
    return;
  }
  printThreadStacks();
  // _Exit runs no destructors or exit handlers, none of which can then wait on a hung thread.
  std::_Exit(EXIT_FAILURE);
}

}  // namespace ume::test
