#include "DSP/src/BackendLifecycle.hpp"

#include "DSP/src/CountedLock.hpp"
#include "DSP/src/DspBackend.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/RemoteSideLiveness.hpp"
#include "api/UmeError.h"
#include "common/ExitSafeStatic.hpp"

namespace ume::dsp {

namespace {
constexpr Ume_ErrorHandle_t kCallCountUnbalanced = 10010;

// Counted calls on this thread's stack. Trivially destructible, so it keeps
// no library mapped past an unload.
thread_local unsigned t_callsOnThisThread = 0;
}  // namespace

BackendLifecycle& BackendLifecycle::instance() {
  // A call in flight comes back to it; kept while backends are live.
  static ExitSafeStatic<BackendLifecycle> lifecycle(&whileRemoteSideLive<BackendLifecycle>);
  return lifecycle.get();
}

bool BackendLifecycle::refused(const CountedLock& lock, const char* what) {
  if (!lock.refused()) return false;
  UME_DSP_LOGE("%s cannot be called from a log callback while a backend is created or freed\n", what);
  return true;
}

Ume_ErrorHandle_t BackendLifecycle::addClient(InitFn init, Ume_LogHandle_t logger, const UmeBackend_Config_t** config,
                                              Ume_BackendHandle_t* backend) {
  int clients = 0;
  int calls = 0;
  Ume_ErrorHandle_t result = UME_SUCCESS;
  {
    // A step: the set-up waits on the signal processor.
    const CountedLock lock(m_mutex, CountedLock::Step);
    if (refused(lock, "A backend")) return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
    const bool otherClients = m_clientCnt != 0;
    ++m_clientCnt;
    clients = static_cast<int>(m_clientCnt);
    calls = static_cast<int>(callCount());
    noteLiveBackends(m_clientCnt);
    // A client that does not come up, by its answer or by a throw, is not
    // counted.
    struct Uncount {
      BackendLifecycle& lifecycle;
      bool keep = false;
      ~Uncount() {
        if (!keep) --lifecycle.m_clientCnt;
        noteLiveBackends(lifecycle.m_clientCnt);
      }
    } uncount{*this};
    result = init(logger, config, backend, otherClients);
    uncount.keep = result == UME_SUCCESS;
  }
  // Logged once the mutex is released, so that its callback may call in.
  UME_DSP_LOGI("BackendLifecycle: Add client, clientCnt = %d, callCnt = %d\n", clients, calls);
  return result;
}

Ume_ErrorHandle_t BackendLifecycle::terminateClient(TerminateFn terminate, Ume_BackendHandle_t backend) {
  // A step: it waits for the calls in flight and the graphs' runs.
  CountedLock lock(m_mutex, CountedLock::Step);
  if (refused(lock, "A backend free")) return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  UME_DSP_LOGI("BackendLifecycle: terminating client. clientCnt = %d, callCnt = %d\n", static_cast<int>(m_clientCnt),
               static_cast<int>(callCount()));
  // Another free of this handle that waits for the calls has let the mutex
  // go: this one waits for it to return, as it would have waited for the
  // mutex, and looks again. Only a plain thread gets here meanwhile: that
  // free's step keeps the mutex busy, so a log callback is refused it.
  if (beingFreed(backend)) {
    UME_DSP_LOGI("BackendLifecycle: waiting for another free of the backend to finish\n");
    m_freeReturned.wait(lock.lock(), [&] { return !beingFreed(backend); });
  }
  // Checked under this mutex, so two frees of one handle cannot both
  // lower the count.
  if (!findBackend(backend)) return UME_BACKEND_ERROR_INVALID_HANDLE;
  // The last backend waits for every counted call; one on this thread's
  // stack (the free called back from its log callback) would never end.
  if (m_clientCnt <= 1 && t_callsOnThisThread != 0) {
    UME_DSP_LOGE("The last backend cannot be freed from inside a call of the backend\n");
    return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  }
  // A termination refused from a log callback has freed nothing: the client
  // stays counted.
  const auto terminateCounted = [&](bool lastClient) {
    const Ume_ErrorHandle_t result = terminate(backend, lastClient);
    if (result == UME_COMMON_ERROR_OPERATION_NOT_PERMITTED) ++m_clientCnt;
    noteLiveBackends(m_clientCnt);
    return result;
  };
  if (m_clientCnt != 0) --m_clientCnt;
  if (m_clientCnt != 0) {
    noteLiveBackends(m_clientCnt);
    return terminateCounted(false);
  }
  // Listed, under this mutex, until it returns: of two frees that both
  // found no other client (one created and freed while the other waited),
  // the last to go on takes the platform down.
  FreeInProgress inProgress{backend, m_freesInProgress};
  m_freesInProgress = &inProgress;
  // Runs with the mutex held, before the lock lets it go.
  struct Unlist {
    BackendLifecycle& lifecycle;
    FreeInProgress& inProgress;
    ~Unlist() {
      for (FreeInProgress** at = &lifecycle.m_freesInProgress; *at != nullptr; at = &(*at)->next) {
        if (*at == &inProgress) {
          *at = inProgress.next;
          break;
        }
      }
      lifecycle.m_freeReturned.notify_all();
    }
  } unlist{*this, inProgress};
  while (callCount() != 0) {
    UME_DSP_LOGI(
        "BackendLifecycle: waiting for active UME API call to finish. "
        "callCnt = %d\n",
        static_cast<int>(callCount()));
    // The calls end without this mutex, so that one made from a log
    // callback never waits for a free that waits for its thread.
    lock.lock().unlock();
    {
      std::unique_lock<std::mutex> calls(m_callMutex);
      ++m_terminateWaiters;
      m_callsEnded.wait(calls, [this] { return m_callCnt == 0; });
      --m_terminateWaiters;
    }
    lock.lock().lock();
    if (m_clientCnt != 0) return terminateCounted(false);
  }
  // The last backend is counted as live until its termination has taken
  // the platform down.
  const bool onlyFreeLeft = m_freesInProgress == &inProgress && inProgress.next == nullptr;
  return terminateCounted(onlyFreeLeft && m_clientCnt == 0);
}

bool BackendLifecycle::beingFreed(Ume_BackendHandle_t backend) const {
  for (const FreeInProgress* entry = m_freesInProgress; entry != nullptr; entry = entry->next)
    if (entry->backend == backend) return true;
  return false;
}

BackendLifecycle::CallStart BackendLifecycle::beginApiCall(Ume_BackendHandle_t backend) {
  const CountedLock lock(m_mutex);
  if (refused(lock, "A backend call")) return CallStart::Refused;
  if (!findBackend(backend)) return CallStart::NoBackend;
  {
    const std::lock_guard<std::mutex> calls(m_callMutex);
    ++m_callCnt;
  }
  ++t_callsOnThisThread;
  return CallStart::Counted;
}

Ume_ErrorHandle_t BackendLifecycle::endApiCall(bool counted) {
  if (!counted) return UME_BACKEND_ERROR_INVALID_HANDLE;
  --t_callsOnThisThread;
  bool balanced = true;
  bool wake = false;
  {
    const std::lock_guard<std::mutex> calls(m_callMutex);
    balanced = m_callCnt != 0;
    if (balanced) --m_callCnt;
    wake = balanced && m_callCnt == 0 && m_terminateWaiters != 0;
    if (wake) m_callsEnded.notify_all();
  }
  if (!balanced) {
    UME_DSP_LOGE(
        "During API calls, callCnt value is expected to be > 0, "
        "current callCnt = %d\n",
        0);
    return kCallCountUnbalanced;
  }
  if (wake) {
    UME_DSP_LOGI(
        "BackendLifecycle: post check completed. Wake up backend "
        "terminate thread.\n");
  }
  return UME_SUCCESS;
}

uint32_t BackendLifecycle::clientCount() const {
  const CountedLock lock(m_mutex);
  return lock.refused() ? 0 : m_clientCnt;
}

uint32_t BackendLifecycle::callCount() const {
  const std::lock_guard<std::mutex> calls(m_callMutex);
  return m_callCnt;
}

}  // namespace ume::dsp
