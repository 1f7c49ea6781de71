// A plain (non-recursive) mutex held through a pointer, for code whose
// mutexes must exist before, and report errors independently of, any other
// object: the signal-processor backend and the accelerator stub. An empty
// holder (creation failed) answers every operation with kDspMutexUndefined.
#pragma once

#include <cstdint>
#include <mutex>

namespace ume {

constexpr uint32_t kDspMutexUndefined = 0x7FFFFFFF;

class DspMutex {
public:
  // How a library reports "undefined m_mutex handle object"; each library
  // that links this sets its own logger (none: nothing is written).
  using ErrorLog = void (*)(const char* format, uint32_t code);
  static void setErrorLog(ErrorLog log);

  DspMutex() = default;
  ~DspMutex() { destroy(); }
  DspMutex(const DspMutex&) = delete;
  DspMutex& operator=(const DspMutex&) = delete;

  // Allocates and constructs the mutex; the holder stays empty when the
  // allocation fails. A second create keeps the mutex already there.
  void create();
  // Destroys and frees the mutex; 0 (also for an empty holder).
  uint32_t destroy();
  // 0 when the mutex exists.
  uint32_t check() const;
  uint32_t lock();
  uint32_t unlock();
  // The mutex itself, for waits on a condition variable; null when empty.
  std::mutex* native() const { return m_mutex; }

private:
  std::mutex* m_mutex = nullptr;
};

}  // namespace ume
