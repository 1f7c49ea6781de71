/*
 * Wraps a heap-held condition_variable_any in status codes: each operation first checks the holder
 * and logs kDspMutexUndefined when it is empty, and wait blocks on the std::mutex inside a
 * DspMutex.
 */
#include "MOX/src/DspConditionVariable.hpp"

#include <new>

#include "common/rpcstub/StubLog.hpp"

namespace ume::moxstub {

using rpcstub::kLogError;
using rpcstub::stubLog;

namespace {

uint32_t refuseUndefined() {
  stubLog(kLogError, "UmeDsp <E> exits with %u, undefined condition variable object\n", kDspMutexUndefined);
  return kDspMutexUndefined;
}

}  // namespace

// A second call keeps the existing object, and a failed nothrow allocation leaves the holder
// empty.
void DspConditionVariable::create() {
  if (!m_condition) m_condition.reset(new (std::nothrow) std::condition_variable_any());
}

uint32_t DspConditionVariable::destroy() {
  if (!m_condition) return refuseUndefined();
  m_condition.reset();
  return 0;
}

uint32_t DspConditionVariable::check() const { return m_condition ? 0 : refuseUndefined(); }

uint32_t DspConditionVariable::signal() {
  if (!m_condition) return refuseUndefined();
  m_condition->notify_one();
  return 0;
}

uint32_t DspConditionVariable::wait(DspMutex& mutex) {
  if (!m_condition) return refuseUndefined();
  std::mutex* native = mutex.native();
  if (native == nullptr) {
    stubLog(kLogError, "UmeDsp <E> Failed to get mutex, skip wait()\n");
    return kWaitWithoutMutex;
  }
  // The caller must hold native; it is released while blocked and held again on return, possibly
  // after a spurious wake-up.
  m_condition->wait(*native);
  return 0;
}

}  // namespace ume::moxstub
