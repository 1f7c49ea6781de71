// The transport's condition variable: waits with a DspMutex and keeps its
// own internal mutex, so signalling needs no lock of the caller's. An empty
// holder (creation failed) answers every operation with kDspMutexUndefined.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>

#include "common/DspMutex.hpp"

namespace ume::moxstub {

enum : uint32_t { kWaitWithoutMutex = 1 };

class DspConditionVariable {
public:
  // Empty when the allocation fails.
  void create();
  uint32_t destroy();
  uint32_t check() const;
  // Wakes one waiter; 0.
  uint32_t signal();
  // Releases mutex while waiting and holds it again on return; 0. The
  // caller holds mutex. An empty mutex: kWaitWithoutMutex, no wait.
  uint32_t wait(DspMutex& mutex);

private:
  // condition_variable_any keeps its internal mutex under shared ownership,
  // so a waiter woken during destruction still finds it.
  std::unique_ptr<std::condition_variable_any> m_condition;
};

}  // namespace ume::moxstub
