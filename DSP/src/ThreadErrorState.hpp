// Per-thread hand-over of the skeleton's error text: a failed remote call
// leaves the text here and the API error guard of the same thread takes it.
// A thread is registered by the backend initialisation it ran and stays so
// until its first message is taken.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "DSP/src/ErrorManager.hpp"

namespace ume::dsp {

// 64-bit FNV-1a over the four bytes of a thread id, low byte first.
uint64_t threadKeyOf(uint32_t threadId);
// The calling thread's key.
uint64_t currentThreadKey();

class ThreadErrorState {
public:
  ThreadErrorState();

  uint32_t registerThread();
  // 1 when the calling thread may receive a message, 0 without an entry.
  uint32_t isRegistered() const;
  // Copies kErrorMessageBytes bytes for the calling thread.
  uint32_t storeMessage(const char* text);
  // Copies the pending message out (kErrorMessageBytes bytes) and removes the
  // calling thread's entry.
  uint32_t takeMessage(char* out);

private:
  struct Entry {
    uint32_t reporting = 0;
    uint32_t pending = 0;
    char message[kErrorMessageBytes] = {};
  };

  // Each thread touches only its own entry, but the map is shared, so every
  // access is serialised.
  mutable std::mutex m_mutex;
  std::unordered_map<uint64_t, Entry> m_entries;
};

}  // namespace ume::dsp
