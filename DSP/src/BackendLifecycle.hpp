// Counts the backends (clients) and the counted API calls in flight, and
// makes the termination of the last backend wait until no counted call is
// in flight. One process-wide object; every operation holds its mutex for
// its whole run, so backend initialisation and termination never overlap.
// Called back from the log callback where it would wait for that mutex
// (held by this thread, or by a termination), an operation is refused. The
// count of calls has a mutex of its own, held around nothing else, so that a
// call always ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "DSP/src/CountedLock.hpp"
#include "api/UmeCommon.h"
#include "api/UmeConfig.h"

namespace ume {
template <typename T>
class ExitSafeStatic;
}  // namespace ume

namespace ume::dsp {

class BackendLifecycle {
public:
  // otherClients: whether other backends are live while this one starts.
  // A backend handle is handed out only with a result of 0.
  using InitFn = Ume_ErrorHandle_t (*)(Ume_LogHandle_t logger, const UmeBackend_Config_t** config,
                                       Ume_BackendHandle_t* backend, bool otherClients);
  using TerminateFn = Ume_ErrorHandle_t (*)(Ume_BackendHandle_t backend, bool lastClient);

  static BackendLifecycle& instance();

  // Counts the client and runs init; a client whose init hands out no
  // backend is not counted. UME_COMMON_ERROR_OPERATION_NOT_PERMITTED when
  // refused from the log callback.
  Ume_ErrorHandle_t addClient(InitFn init, Ume_LogHandle_t logger, const UmeBackend_Config_t** config,
                              Ume_BackendHandle_t* backend);
  Ume_ErrorHandle_t terminateClient(TerminateFn terminate, Ume_BackendHandle_t backend);

  enum class CallStart { Counted, NoBackend, Refused };
  // A counted call begins: Counted when the handle names a registered
  // backend and the call was counted; Refused from the log callback.
  // endApiCall takes whether it was counted, so a call is uncounted exactly
  // when it was counted, even when its backend has been freed meanwhile.
  CallStart beginApiCall(Ume_BackendHandle_t backend);
  Ume_ErrorHandle_t endApiCall(bool counted);

  uint32_t clientCount() const;
  uint32_t callCount() const;

private:
  template <typename T>
  friend class ume::ExitSafeStatic;
  BackendLifecycle() = default;
  // True, logged, when the lock on m_mutex was refused from the log
  // callback.
  static bool refused(const CountedLock& lock, const char* what);

  mutable CountedMutex m_mutex;
  uint32_t m_clientCnt = 0;
  // Frees that found no other client and have not returned yet, on their
  // stacks: they let m_mutex go while they wait for the calls, and another
  // free of the same handle waits for them to return rather than free it a
  // second time.
  struct FreeInProgress {
    Ume_BackendHandle_t backend;
    FreeInProgress* next;
  };
  FreeInProgress* m_freesInProgress = nullptr;
  std::condition_variable m_freeReturned;
  bool beingFreed(Ume_BackendHandle_t backend) const;
  mutable std::mutex m_callMutex;
  std::condition_variable m_callsEnded;
  uint32_t m_callCnt = 0;
  // Terminations waiting for the count to reach zero: every one is woken
  // when it does.
  uint32_t m_terminateWaiters = 0;
};

// Counts one API call for its scope.
class CountedApiCall {
public:
  explicit CountedApiCall(Ume_BackendHandle_t backend) : m_start(BackendLifecycle::instance().beginApiCall(backend)) {}
  ~CountedApiCall() { BackendLifecycle::instance().endApiCall(counted()); }
  CountedApiCall(const CountedApiCall&) = delete;
  CountedApiCall& operator=(const CountedApiCall&) = delete;
  // False when the handle named no backend, or the call was refused.
  bool counted() const { return m_start == BackendLifecycle::CallStart::Counted; }
  // Called back from the log callback while this thread or a termination
  // holds the lifecycle: the entry answers
  // UME_COMMON_ERROR_OPERATION_NOT_PERMITTED.
  bool refused() const { return m_start == BackendLifecycle::CallStart::Refused; }

private:
  const BackendLifecycle::CallStart m_start;
};

}  // namespace ume::dsp
