#include "common/DspMutex.hpp"

#include <atomic>
#include <new>

namespace ume {
namespace {

std::atomic<DspMutex::ErrorLog> g_errorLog{nullptr};

uint32_t refuseUndefined() {
  if (const DspMutex::ErrorLog log = g_errorLog) {
    log("UmeDsp <E> exits with %u, undefined m_mutex handle object\n", kDspMutexUndefined);
  }
  return kDspMutexUndefined;
}

}  // namespace

void DspMutex::setErrorLog(ErrorLog log) { g_errorLog = log; }

void DspMutex::create() {
  if (m_mutex != nullptr) return;
  // Raw storage, then the mutex constructed in it: an allocation failure
  // leaves the holder empty instead of throwing, and the mutex's state is
  // only ever set by its own constructor (never by filling bytes).
  void* storage = ::operator new(sizeof(std::mutex), std::nothrow);
  if (storage == nullptr) return;
  m_mutex = new (storage) std::mutex();
}

uint32_t DspMutex::destroy() {
  if (m_mutex == nullptr) return 0;
  m_mutex->~mutex();
  ::operator delete(m_mutex);
  m_mutex = nullptr;
  return 0;
}

uint32_t DspMutex::check() const { return m_mutex != nullptr ? 0 : refuseUndefined(); }

uint32_t DspMutex::lock() {
  if (m_mutex == nullptr) return refuseUndefined();
  m_mutex->lock();
  return 0;
}

uint32_t DspMutex::unlock() {
  if (m_mutex == nullptr) return refuseUndefined();
  m_mutex->unlock();
  return 0;
}

}  // namespace ume
