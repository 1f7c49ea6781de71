/*
 * Keeps one error-message slot per thread, keyed by a hash of the kernel thread id, in a map that
 * every call locks. An entry is created by registration, filled by storeMessage and erased by the
 * first successful take.
 */
#include "DSP/src/ThreadErrorState.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace ume::dsp {

uint64_t threadKeyOf(uint32_t threadId) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (int i = 0; i < 4; ++i) {
    hash ^= (threadId >> (8 * i)) & 0xFF;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

uint64_t currentThreadKey() {
  // The kernel's thread id: unique among live threads, and 32 bits wide.
  thread_local const uint32_t threadId = static_cast<uint32_t>(syscall(SYS_gettid));
  return threadKeyOf(threadId);
}

ThreadErrorState::ThreadErrorState() {
  m_entries.max_load_factor(1.0f);
  m_entries.reserve(8);
}

uint32_t ThreadErrorState::registerThread() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // operator[] adds the entry if it is absent. On an existing entry only reporting is set, so a
  // pending message survives re-registration.
  m_entries[currentThreadKey()].reporting = 1;
  return kErrorStateOk;
}

uint32_t ThreadErrorState::isRegistered() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_entries.find(currentThreadKey());
  return it == m_entries.end() ? 0 : it->second.reporting;
}

uint32_t ThreadErrorState::storeMessage(const char* text) {
  if (text == nullptr) return kErrorNullBuffer;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_entries.find(currentThreadKey());
  if (it == m_entries.end() || it->second.reporting != 1) return kErrorReportingNotRequested;
  // Always copies kErrorMessageBytes bytes, so text must point to that many readable bytes. A
  // newer message overwrites one not yet taken.
  std::memcpy(it->second.message, text, kErrorMessageBytes);
  it->second.pending = 1;
  return kErrorStateOk;
}

uint32_t ThreadErrorState::takeMessage(char* out) {
  if (out == nullptr) return kErrorNullBuffer;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_entries.find(currentThreadKey());
  if (it == m_entries.end() || it->second.reporting != 1) return kErrorReportingNotRequested;
  // A registered thread with nothing stored gets kErrorMessageRefused and keeps its entry.
  if (it->second.pending == 0) return kErrorMessageRefused;
  std::memcpy(out, it->second.message, kErrorMessageBytes);
  m_entries.erase(it);
  return kErrorStateOk;
}

}  // namespace ume::dsp
